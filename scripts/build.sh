#!/usr/bin/env bash
# Configures and builds the project into build/ (or $SRFS_BUILD_DIR).
#
#   bash scripts/build.sh [--quiet] [TARGET...]
#
# Without targets it builds everything (the program, its libraries, the tests).
# --quiet shows the build's output only when it fails.
# SRFS_WERROR=OFF builds without treating warnings as errors (default ON);
# SRFS_TESTS=ON|OFF configures with or without the tests (default: ON when the
# test framework is installed, else OFF); any other -D settings go in $SRFS_CMAKE_ARGS;
# SRFS_JOBS=N builds with N jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."

quiet=0 targets=()
for arg in "$@"; do
  case "$arg" in
    --quiet) quiet=1 ;;
    -h|--help) sed -n '2,11s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "build: unknown option $arg; see 'bash scripts/build.sh --help'." >&2; exit 2 ;;
    *) targets+=(--target "$arg") ;;
  esac
done

bash scripts/install-deps.sh
BUILD_DIR="${SRFS_BUILD_DIR:-build}"
config=(-DSRFS_WERROR="${SRFS_WERROR:-ON}")
# Without the test framework (installed by install-deps.sh --tests) the tests
# are left out, unless they are asked for.
if [ -z "${SRFS_TESTS:-}" ]; then
  SRFS_TESTS=OFF
  dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "install ok installed" && SRFS_TESTS=ON
fi
config+=(-DSRFS_TESTS="$SRFS_TESTS")
# shellcheck disable=SC2206
[ -n "${SRFS_CMAKE_ARGS:-}" ] && config+=($SRFS_CMAKE_ARGS)

if [ "$quiet" -eq 1 ]; then
  mkdir -p "$BUILD_DIR"
  log="$BUILD_DIR/build.log"
  if ! { cmake -S . -B "$BUILD_DIR" "${config[@]}" && cmake --build "$BUILD_DIR" -j"${SRFS_JOBS:-$(nproc)}" "${targets[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "build: the build failed (its output is above and in $log); fix the error and run this again." >&2
    exit 1
  fi
else
  cmake -S . -B "$BUILD_DIR" "${config[@]}" >/dev/null
  cmake --build "$BUILD_DIR" -j"${SRFS_JOBS:-$(nproc)}" "${targets[@]}"
fi
