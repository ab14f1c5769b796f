#!/usr/bin/env bash
# Installs what is missing (with the test packages), builds everything and
# runs every test, with a throwaway PostgreSQL server for the tests that need one.
#
#   bash scripts/test.sh [--sanitize] [--in-process] [CTEST-ARGUMENTS...]
#
# --sanitize builds into build-sanitize/ (or $SRFS_BUILD_DIR) with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the suite there: a
# memory error, a leak or undefined behaviour fails the test that shows it.
# --in-process builds and runs only the test programs that test the code in
# their own process: not the program, its command tests (cli.1, cli.2, ...)
# or the browser test, which start the program.
# Other arguments go to ctest (e.g. -R cli, --output-on-failure is always on).
set -euo pipefail
# The program's messages are read in English whatever the user's language.
export LC_ALL=C LANGUAGE=
cd "$(dirname "$0")/.."

args=() targets=() in_process=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) export SRFS_SANITIZE=1 ;;
    --in-process) in_process=1 ;;
    -h|--help) sed -n '2,14s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) args+=("$arg") ;;
  esac
done
if [ "$in_process" -eq 1 ]; then
  # One test program per folder of tests/ with C++ sources in it.
  for dir in tests/*/; do
    name="$(basename "$dir")"
    case "$name" in support|cli) continue ;; esac
    compgen -G "$dir*.cpp" >/dev/null && targets+=("test_$name")
  done
  # The command tests (cli.1, cli.2, ..., postgres_restart) and the browser
  # test carry the labels cli and browser.
  args+=(-LE '^(cli|browser)$')
fi

bash scripts/install-deps.sh --tests
if [ -n "${SRFS_SANITIZE:-}" ]; then
  export SRFS_BUILD_DIR="${SRFS_BUILD_DIR:-build-sanitize}"
  export SRFS_CMAKE_ARGS="-DSRFS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug ${SRFS_CMAKE_ARGS:-}"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  # A sanitizer's report ends the process at once: keep every test's standard
  # error in the output rather than held back until the test ends.
  export SRFS_TEST_STDERR=1
fi
SRFS_TESTS=ON bash scripts/build.sh ${targets[@]+"${targets[@]}"}
BUILD_DIR="${SRFS_BUILD_DIR:-build}"
# The tests that need a PostgreSQL server get a throwaway one around the ctest call.
bash scripts/with-postgres.sh ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j"${SRFS_JOBS:-$(nproc)}" ${args[@]+"${args[@]}"}
