#!/usr/bin/env bash
# bench/profile.sh - where the time of a semester recalculation goes.
#
# Usage: bench/profile.sh [--tool callgrind|perf] [--seed S] [--from DATE] [--to DATE] N
#
# Profiles the run (c) of bench/run.sh, `srfs1 run --web` with tracing off,
# on a fresh copy of the company out/bench-N-sS.db (run bench/run.sh N first
# to generate it). The program is built in Release with debug symbols in its
# own folder build-bench-prof/, so the profile shows the optimised code with
# function names.
#
#   --tool callgrind  (default) valgrind's call-graph profiler, exact
#                     instruction counts; the report lists the functions by
#                     inclusive and by self cost. Needs the Debian package valgrind.
#   --tool perf       sampling with `perf record -g` on the cpu-clock event
#                     (works in virtual machines without hardware counters).
#                     Needs the Debian package linux-perf.
#
# Output: out/profile-N.<tool>.txt (the report) and the raw profile next to it.
set -euo pipefail
# The program's messages are read in English whatever the user's language.
export LC_ALL=C LANGUAGE=
cd "$(dirname "$0")/.."
ROOT=$(pwd)

TOOL=callgrind SEED=1 FROM=2016-01-01 TO=2016-06-30 N=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) TOOL=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    --from) FROM=$2; shift 2 ;;
    --to) TO=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "profile: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) N=$1; shift ;;
  esac
done
[[ "$N" =~ ^[0-9]+$ ]] || { echo "profile: give the number of employees, e.g. bench/profile.sh 1000" >&2; exit 2; }
case "$TOOL" in
  callgrind) command -v valgrind >/dev/null || { echo "profile: valgrind is missing (apt-get install valgrind)" >&2; exit 1; } ;;
  perf) command -v perf >/dev/null || { echo "profile: perf is missing (apt-get install linux-perf)" >&2; exit 1; } ;;
  *) echo "profile: --tool is callgrind or perf" >&2; exit 2 ;;
esac

DB=$ROOT/out/bench-$N-s$SEED.db
[ -s "$DB" ] || { echo "profile: $DB is missing; run bench/run.sh $N first" >&2; exit 1; }

BUILD_DIR=$ROOT/build-bench-prof
echo "profile: building srfs1 (Release with symbols) in build-bench-prof/" >&2
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer" \
  -DSRFS_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target srfs1 -j"$(nproc)" >/dev/null

WORK=$ROOT/out/profile-$N.work
rm -rf "$WORK"; mkdir -p "$WORK/files"
cp --reflink=auto "$DB" "$WORK/run.db"
RUN=("$BUILD_DIR/srfs1" run --web --from "$FROM" --to "$TO" --user bench --pathbase "$WORK/files/" "$WORK/run.db")
REPORT=$ROOT/out/profile-$N.$TOOL.txt

# The reports are written whole and cut afterwards (a reader that stops early
# would make the reporting tool fail).
if [ "$TOOL" = callgrind ]; then
  RAW=$ROOT/out/profile-$N.callgrind.out
  valgrind --tool=callgrind --callgrind-out-file="$RAW" "${RUN[@]}" >"$WORK/run.out" 2>"$WORK/run.err"
  callgrind_annotate --inclusive=yes --threshold=99 "$RAW" >"$WORK/inclusive.txt"
  callgrind_annotate --threshold=99 "$RAW" >"$WORK/self.txt"
else
  RAW=$ROOT/out/profile-$N.perf.data
  perf record -e cpu-clock -F 2000 -g -o "$RAW" "${RUN[@]}" >"$WORK/run.out" 2>"$WORK/run.err"
  perf report -i "$RAW" --children --stdio --percent-limit 2 -g none >"$WORK/inclusive.txt" 2>/dev/null
  perf report -i "$RAW" --no-children --stdio --percent-limit 0.5 -g none >"$WORK/self.txt" 2>/dev/null
fi
{
  echo "== inclusive cost"
  head -80 "$WORK/inclusive.txt"
  echo
  echo "== self cost"
  head -60 "$WORK/self.txt"
} >"$REPORT"
rm -rf "$WORK"
echo "profile: report in ${REPORT#$ROOT/}, raw profile in ${RAW#$ROOT/}" >&2
