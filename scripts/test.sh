#!/usr/bin/env bash
# Installs what is missing, builds and runs every test, with a throwaway
# PostgreSQL server for the tests that need one.
set -euo pipefail
# The program's messages are read in English whatever the user's language.
export LC_ALL=C LANGUAGE=
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
bash scripts/build.sh
BUILD_DIR="${SRFS_BUILD_DIR:-build}"
bash scripts/with-postgres.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
