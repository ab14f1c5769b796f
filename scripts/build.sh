#!/usr/bin/env bash
# Configures and builds the project into build/ (or $SRFS_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR="${SRFS_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DSRFS_WERROR="${SRFS_WERROR:-ON}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
