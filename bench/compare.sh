#!/usr/bin/env bash
# bench/compare.sh - proves that a change left every figure of a run as it was.
#
# Usage: bench/compare.sh BEFORE AFTER
#
# BEFORE and AFTER are result folders kept by bench/run.sh (out/bench-N-sS.result/,
# copied aside before the change is built) or by bench/identity.sh: the text
# file of the run and the EMP and EMV tables after it, and the trace rows (RRU)
# when the folders hold them. Prints "identical" and exits 0 when every file is
# byte for byte the same, the trace rows with their run id and time stamp
# (the second and third columns) masked; otherwise shows the first differences
# and exits 1. The trace is compared when both folders hold RRU.txt, and a
# trace in only one of them is an error.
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
# Trace rows as 'ID|RUN|CREATED|RECORD': the run id and the time stamp differ
# from run to run and are blanked; the order (ID) and the records must agree.
masked() { awk -F'|' -v OFS='|' '{ $2 = ""; $3 = ""; print }' "$1"; }
if [ -f "$1/RRU.txt" ] && [ -f "$2/RRU.txt" ]; then
  if cmp -s <(masked "$1/RRU.txt") <(masked "$2/RRU.txt"); then
    echo "RRU.txt: identical ($(wc -l <"$1/RRU.txt") rows, run ids and time stamps masked)"
  else
    echo "RRU.txt: DIFFERS (run ids and time stamps masked)"
    diff <(masked "$1/RRU.txt") <(masked "$2/RRU.txt") | head -20 || true
    status=1
  fi
elif [ -f "$1/RRU.txt" ] || [ -f "$2/RRU.txt" ]; then
  echo "compare: RRU.txt is missing in one of the folders" >&2; status=1
fi
exit $status
