#!/usr/bin/env bash
# Runs clang-tidy 16 (the checks of .clang-tidy) over the program's sources, not
# the tests, using the compile commands of build/ (or $SRFS_BUILD_DIR), which
# scripts/build.sh makes. Exit status 1 when a check reports something.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${SRFS_BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/compile_commands.json" ]; then
  echo "tidy: $BUILD_DIR/compile_commands.json is missing; run 'bash scripts/build.sh' first." >&2
  exit 2
fi
mapfile -t files < <(git ls-files '*.cpp' | grep -v '^tests/')
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! run-clang-tidy-16 -quiet -clang-tidy-binary clang-tidy-16 -j "$(nproc)" -p "$BUILD_DIR" "${files[@]}" >"$log" 2>&1 || grep -q "warning:\|error:" "$log"; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" |
    grep -v "^clang-tidy-[0-9]* \|^\[ *[0-9]*/[0-9]*\]\|warnings generated\|^Suppressed \|^Use -header-filter\|^Running clang-tidy\|^\$" >&2 || true
  echo "tidy: clang-tidy reported the findings above; fix them (or, for a check that does not fit, say why in .clang-tidy)." >&2
  exit 1
fi
echo "tidy: ${#files[@]} files, no findings"
