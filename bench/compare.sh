#!/usr/bin/env bash
# bench/compare.sh - proves that a change left every figure of a run as it was.
#
# Usage: bench/compare.sh BEFORE AFTER
#
# BEFORE and AFTER are result folders kept by bench/run.sh (out/bench-N-sS.result/,
# copied aside before the change is built): the text file of the run and the
# EMP and EMV tables after it. Prints "identical" and exits 0 when the three
# files are byte for byte the same; otherwise shows the first differences and
# exits 1.
set -euo pipefail
# The program's messages are read in English whatever the user's language.
export LC_ALL=C LANGUAGE=
[ $# -eq 2 ] || { echo "usage: bench/compare.sh BEFORE AFTER" >&2; exit 2; }
status=0
for f in text.txt EMP.txt EMV.txt; do
  if [ ! -f "$1/$f" ] || [ ! -f "$2/$f" ]; then
    echo "compare: $f is missing in one of the folders" >&2; status=1; continue
  fi
  if cmp -s "$1/$f" "$2/$f"; then
    echo "$f: identical ($(wc -l <"$1/$f") lines)"
  else
    echo "$f: DIFFERS"; diff "$1/$f" "$2/$f" | head -20; status=1
  fi
done
exit $status
