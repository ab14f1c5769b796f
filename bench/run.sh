#!/usr/bin/env bash
# bench/run.sh - speed and memory of a semester recalculation at scale.
#
# Usage: bench/run.sh [options] N
#        bench/run.sh --postgres [options] N   (on a PostgreSQL server: bench/postgres.sh)
#
#   N                 employees of the synthetic company (srfs1 demo --employees N)
#   --seed S          seed of the synthetic company (default 1)
#   --months M        months of payroll history (default 12)
#   --from DATE       first day of the recalculation period (default 2016-01-01)
#   --to DATE         last day of the recalculation period (default 2016-06-30)
#   --repeat R        rounds of measurements; the fastest and the median are shown
#                     (default 5 up to 10,000 employees, else 2)
#   --regen           generate the company again even when it is cached
#   --no-build        use build-bench/srfs1 as it is
#
# What it does:
#   1. Builds srfs1 in Release in its own folder build-bench/.
#   2. Generates the company once into out/bench-N-sS.db (the months appear in
#      the name when they are not 12) and keeps it; --regen makes it again.
#      It is made again when the generator (cli/demo/*.cpp) or the schema
#      (host/sqlite/schema.cpp) changed.
#      Tracing is switched off in the cached database (no RetDebug, no
#      RetDebugEmp rows in PAR), so every measured run starts from it.
#   3. Measures, in one session, in rounds of the five below ((c) and (d)
#      taking turns going first; the fastest and the median of each are kept,
#      so a slow spell of the machine touches all alike):
#        (a) floor: one sqlite3 statement that reads every movement row of
#            the window once (sum of MOV.VALOR, FECHA between the period ends);
#        (i) indexed read: one sqlite3 statement that reads every employee's
#            rows of the window through the index MOV_EMPLEADO_FECHA, the
#            way the host reads one employee's history (reference only);
#        (b) aggregate: one sqlite3 statement that sums every employee's totals
#            by grouping over the window (MOV joined with AGR, GROUP BY
#            EMPLEADO, AGRUPACION);
#        (c) srfs1 run --web over the period, tracing off;
#        (d) the same with the parameter RetDebugEmp naming one employee (the
#            middle one by code), inserted into the copy of that run only.
#      (c) and (d) each run on a fresh copy of the cached database, made
#      before every repetition, so that write-backs never change a later run.
#      Wall time comes from the clock (to the millisecond), CPU time (user+sys)
#      and peak resident memory from /usr/bin/time.
#   4. Prints a table (best and median wall time of the rounds, CPU time and
#      peak memory of the best round) with the ratios c/a, c/i, c/b, d/c and
#      the wall time per employee of (c), from the best runs and from the
#      medians, and appends it to out/bench-results.md.
#      The text file and the EMP and EMV tables after (c), and the trace rows
#      of (d), are kept in out/bench-N-sS.result/ so that two builds can be
#      compared with diff
#      (bench/compare.sh); the script also checks that (c) and (d) give the
#      same text file and the same EMP table.
#
# Run it by hand on a quiet machine; the figures are noisy when other work
# shares the cores. Nothing here is a pass/fail test.
set -euo pipefail
# The program's messages are read in English whatever the user's language.
export LC_ALL=C LANGUAGE=
cd "$(dirname "$0")/.."
ROOT=$(pwd)
if [ "${1:-}" = "--postgres" ]; then shift; exec bash bench/postgres.sh "$@"; fi

SEED=1 MONTHS=12 FROM=2016-01-01 TO=2016-06-30 REPEAT="" REGEN=0 BUILD=1 N=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) SEED=$2; shift 2 ;;
    --months) MONTHS=$2; shift 2 ;;
    --from) FROM=$2; shift 2 ;;
    --to) TO=$2; shift 2 ;;
    --repeat) REPEAT=$2; shift 2 ;;
    --regen) REGEN=1; shift ;;
    --no-build) BUILD=0; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) [ -z "$N" ] || { echo "bench: one employee count only" >&2; exit 2; }; N=$1; shift ;;
  esac
done
[[ "$N" =~ ^[0-9]+$ ]] && [ "$N" -gt 0 ] || { echo "bench: give the number of employees, e.g. bench/run.sh 1000" >&2; exit 2; }
# Small companies run in a moment: more rounds there to tame the noise.
[ -n "$REPEAT" ] || { [ "$N" -le 10000 ] && REPEAT=5 || REPEAT=2; }
[[ "$REPEAT" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --repeat takes a positive whole number" >&2; exit 2; }

if [ ! -x /usr/bin/time ] || ! command -v sqlite3 >/dev/null; then
  bash scripts/install-deps.sh
fi

# The commit the program is built from, and whether its sources had changes.
REV=$(git rev-parse --short HEAD 2>/dev/null || echo "?")
DIRTY=$(git status --porcelain -- host run income deductions denominators withholding trace output cli 2>/dev/null | grep -c . || true)
BUILD_DIR=$ROOT/build-bench
SRFS1=$BUILD_DIR/srfs1
if [ "$BUILD" = 1 ]; then
  echo "bench: building srfs1 (Release) in build-bench/" >&2
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DSRFS_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target srfs1 -j"$(nproc)" >/dev/null
fi
[ -x "$SRFS1" ] || { echo "bench: $SRFS1 is missing; build it first" >&2; exit 1; }

mkdir -p out
KEY="bench-$N-s$SEED"
[ "$MONTHS" = 12 ] || KEY="$KEY-m$MONTHS"
DB=$ROOT/out/$KEY.db
WORK=$ROOT/out/$KEY.work
RESULT=$ROOT/out/$KEY.result
mkdir -p "$WORK" "$RESULT"

sql() { sqlite3 -init /dev/null -batch "$@"; }

# ---- the company, generated once
# The cached company is made again when the generator or the schema changed.
GENSRC=$(cat cli/demo/*.cpp host/sqlite/schema.cpp 2>/dev/null | sha1sum | cut -c1-12)
if [ -s "$DB" ] && [ "$(cat "$DB.gen" 2>/dev/null)" != "$GENSRC" ]; then
  echo "bench: the generator changed since out/$KEY.db was made; generating it again" >&2
  REGEN=1
fi
if [ "$REGEN" = 1 ] || [ ! -s "$DB" ]; then
  rm -f "$DB" "$DB-wal" "$DB-shm" "$DB.tmp" "$DB.tmp-wal" "$DB.tmp-shm"
  echo "bench: generating $N employees ($MONTHS months, seed $SEED) into out/$KEY.db" >&2
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/gen.time" \
    "$SRFS1" demo "$DB.tmp" --employees "$N" --months "$MONTHS" --seed "$SEED" >"$WORK/gen.out" 2>&1 \
    || { cat "$WORK/gen.out" >&2; echo "bench: generation failed" >&2; exit 1; }
  # Tracing off in the benchmark's company; one file without its WAL.
  sql "$DB.tmp" "DELETE FROM PAR WHERE upper(rtrim(NOMBRE)) IN ('RETDEBUG','RETDEBUGEMP');
                 PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;" >/dev/null
  mv "$DB.tmp" "$DB"
  read -r gw gu gs gm <"$WORK/gen.time"
  echo "bench: generated in ${gw} s wall ($(awk -v u="$gu" -v s="$gs" 'BEGIN{printf "%.2f", u+s}') s CPU, $((gm / 1024)) MB peak), $(du -m "$DB" | cut -f1) MB" >&2
  echo "$gw $gu $gs $gm" >"$DB.gentime"
  echo "$GENSRC" >"$DB.gen"
fi

EMPLOYEES=$(sql "$DB" "SELECT count(*) FROM EMP;")
ROWS=$(sql "$DB" "SELECT count(*) FROM MOV;")
WROWS=$(sql "$DB" "SELECT count(*) FROM MOV WHERE FECHA BETWEEN '$FROM' AND '$TO';")
CONCEPT=$(sql "$DB" "SELECT CONCEPTO FROM CPT ORDER BY CONCEPTO LIMIT 1;")
TRACED=$(sql "$DB" "SELECT EMPLEADO FROM EMP ORDER BY EMPLEADO LIMIT 1 OFFSET $((EMPLOYEES / 2));")
echo "bench: $EMPLOYEES employees, $ROWS movement rows ($WROWS in $FROM..$TO), policy concept '$CONCEPT', traced employee '$TRACED'" >&2

# ---- measuring
# run_once NAME CMD...: runs CMD once under /usr/bin/time (after the
# preparation function prep_NAME when there is one) and keeps the fastest
# run so far as "wall user sys maxrss_kb" in $WORK/NAME.best, calling
# keep_NAME when this run is the fastest.
run_once() {
  local name=$1; shift
  if declare -F "prep_$name" >/dev/null; then "prep_$name"; fi
  local t0 t1 t best=""
  t0=$(date +%s%N)
  if ! /usr/bin/time -f '%U %S %M' -o "$WORK/$name.time" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err"; then
    echo "bench: ($name) failed:" >&2; tail -20 "$WORK/$name.err" >&2; tail -5 "$WORK/$name.time" >&2; exit 1
  fi
  t1=$(date +%s%N)
  # Wall time to the millisecond from the clock; CPU and memory from time(1).
  t="$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", (b - a) / 1e9}') $(tail -1 "$WORK/$name.time")"
  echo "bench:   ($name) $t" >&2
  echo "$t" >>"$WORK/$name.all"
  [ -f "$WORK/$name.best" ] && best=$(cat "$WORK/$name.best")
  if [ -z "$best" ] || awk -v a="${t%% *}" -v b="${best%% *}" 'BEGIN{exit !(a < b)}'; then
    echo "$t" >"$WORK/$name.best"
    if declare -F "keep_$name" >/dev/null; then "keep_$name"; fi
  fi
}

fresh_copy() {  # fresh_copy FILE: the cached company copied to FILE, on disk
  rm -f "$1" "$1-wal" "$1-shm"
  cp --reflink=auto "$DB" "$1"
  sync "$1"
}

FLOOR_SQL="SELECT sum(VALOR) FROM MOV WHERE FECHA BETWEEN '$FROM' AND '$TO';"
INDEXED_SQL="SELECT count(*), sum(MOV.VALOR) FROM EMP CROSS JOIN MOV
  ON MOV.EMPLEADO = EMP.EMPLEADO AND MOV.FECHA BETWEEN '$FROM' AND '$TO';"
AGG_SQL="SELECT count(*), sum(t), sum(d) FROM (
  SELECT MOV.EMPLEADO, AGR.AGRUPACION, sum(MOV.VALOR * AGR.FACTOR) AS t, sum(MOV.CANTIDAD) AS d
  FROM MOV JOIN AGR ON AGR.CONCEPTO = MOV.CONCEPTO
  WHERE MOV.FECHA BETWEEN '$FROM' AND '$TO'
  GROUP BY MOV.EMPLEADO, AGR.AGRUPACION);"
RUN_ARGS=(run --web --from "$FROM" --to "$TO" --user bench)

prep_c() { fresh_copy "$WORK/c.db"; rm -rf "$WORK/c.files"; mkdir -p "$WORK/c.files"; }
keep_c() {
  rm -rf "$WORK/c.kept"; mkdir -p "$WORK/c.kept"
  cp -r "$WORK/c.files" "$WORK/c.kept/files"
  sql "$WORK/c.db" "SELECT * FROM EMP ORDER BY EMPLEADO;" >"$WORK/c.kept/EMP.txt"
  sql "$WORK/c.db" "SELECT * FROM EMV ORDER BY EMPLEADO, VARIABLE;" >"$WORK/c.kept/EMV.txt"
  sql "$WORK/c.db" "SELECT count(*) FROM RRU;" >"$WORK/c.kept/RRU.count"
}
prep_d() {
  fresh_copy "$WORK/d.db"; rm -rf "$WORK/d.files"; mkdir -p "$WORK/d.files"
  sql "$WORK/d.db" "INSERT INTO PAR (CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES ('$CONCEPT', 'RetDebugEmp', '', '$TRACED');"
}
keep_d() {
  rm -rf "$WORK/d.kept"; mkdir -p "$WORK/d.kept"
  cp -r "$WORK/d.files" "$WORK/d.kept/files"
  sql "$WORK/d.db" "SELECT * FROM EMP ORDER BY EMPLEADO;" >"$WORK/d.kept/EMP.txt"
  sql "$WORK/d.db" "SELECT count(*) FROM RRU;" >"$WORK/d.kept/RRU.count"
  sql "$WORK/d.db" "SELECT * FROM RRU ORDER BY ID;" >"$WORK/d.kept/RRU.txt"
}

# Warm the page cache once so that no measurement pays the first read alone.
cat "$DB" >/dev/null
rm -f "$WORK"/*.best "$WORK"/*.all
# Rounds of all five measurements, so that a slow spell of the machine
# touches every measurement alike; the fastest of each is kept.
for ((round = 1; round <= REPEAT; round++)); do
  echo "bench: round $round of $REPEAT: (a) floor, (i) indexed read, (b) aggregate, (c) run, (d) run with RetDebugEmp = $TRACED" >&2
  run_once a sqlite3 -init /dev/null -batch -readonly "$DB" "$FLOOR_SQL"
  run_once i sqlite3 -init /dev/null -batch -readonly "$DB" "$INDEXED_SQL"
  run_once b sqlite3 -init /dev/null -batch -readonly "$DB" "$AGG_SQL"
  # (c) and (d) take turns going first, so that neither always follows the other.
  if ((round % 2)); then order=(c d); else order=(d c); fi
  for k in "${order[@]}"; do
    run_once "$k" "$SRFS1" "${RUN_ARGS[@]}" --pathbase "$WORK/$k.files/" "$WORK/$k.db"
  done
done

# ---- checks and kept results
TEXT_C=$(find "$WORK/c.kept/files" -type f | head -1)
TEXT_D=$(find "$WORK/d.kept/files" -type f | head -1)
LINES=0
[ -n "$TEXT_C" ] && LINES=$(($(wc -l <"$TEXT_C") - 1))
SAME="text file and EMP identical"
if [ -z "$TEXT_C" ] || [ -z "$TEXT_D" ]; then SAME="text file MISSING"
elif ! cmp -s "$TEXT_C" "$TEXT_D"; then SAME="text files DIFFER"
elif ! cmp -s "$WORK/c.kept/EMP.txt" "$WORK/d.kept/EMP.txt"; then SAME="EMP tables DIFFER"
fi
rm -rf "$RESULT"; mkdir -p "$RESULT"
[ -n "$TEXT_C" ] && cp "$TEXT_C" "$RESULT/text.txt"
cp "$WORK/c.kept/EMP.txt" "$WORK/c.kept/EMV.txt" "$RESULT/"
cp "$WORK/d.kept/RRU.txt" "$RESULT/RRU.txt"  # the trace of (d), for bench/compare.sh
RRU_C=$(cat "$WORK/c.kept/RRU.count") RRU_D=$(cat "$WORK/d.kept/RRU.count")
rm -f "$WORK"/c.db* "$WORK"/d.db*

# ---- the table
read -r aw au as am <"$WORK/a.best"
read -r iw iu is im <"$WORK/i.best"
read -r bw bu bs bm <"$WORK/b.best"
read -r cw cu cs cm <"$WORK/c.best"
read -r dw du ds dm <"$WORK/d.best"
# median NAME: the median wall time of the rounds (the lower middle one for
# an even count).
median() { sort -n "$WORK/$1.all" | awk '{ w[NR] = $1 } END { print w[int((NR + 1) / 2)] }'; }
am_=$(median a) im_=$(median i) bm_=$(median b) cm_=$(median c) dm_=$(median d)
TABLE=$(awk -v n="$N" -v emp="$EMPLOYEES" -v rows="$ROWS" -v wrows="$WROWS" -v lines="$LINES" \
  -v aw="$aw" -v au="$au" -v as="$as" -v am="$am" -v iw="$iw" -v iu="$iu" -v is="$is" -v im="$im" -v bw="$bw" -v bu="$bu" -v bs="$bs" -v bm="$bm" \
  -v cw="$cw" -v cu="$cu" -v cs="$cs" -v cm="$cm" -v dw="$dw" -v du="$du" -v ds="$ds" -v dm="$dm" \
  -v amed="$am_" -v imed="$im_" -v bmed="$bm_" -v cmed="$cm_" -v dmed="$dm_" \
  -v rruc="$RRU_C" -v rrud="$RRU_D" -v same="$SAME" -v rep="$REPEAT" -v from="$FROM" -v to="$TO" \
  -v rev="$REV" -v dirty="$DIRTY" -v date="$(date '+%Y-%m-%d %H:%M')" '
function r(x, y) { return y > 0 ? sprintf("%.2f", x / y) : "-" }
BEGIN {
  ac = au + as; ic = iu + is; bc = bu + bs; cc = cu + cs; dc = du + ds
  printf "N = %d (%d employees, %d movement rows, %d in %s..%s, %d text lines), %s, commit %s%s, best of %d\n\n", \
    n, emp, rows, wrows, from, to, lines, date, rev, (dirty > 0 ? " + local changes" : ""), rep
  printf "| measurement | wall s, best | wall s, median | CPU s (best run) | peak RSS MB (best run) |\n|---|---:|---:|---:|---:|\n"
  printf "| (a) floor: sum of MOV over the window | %.3f | %.3f | %.2f | %.1f |\n", aw, amed, ac, am / 1024
  printf "| (i) indexed read of each employee'"'"'s window rows | %.3f | %.3f | %.2f | %.1f |\n", iw, imed, ic, im / 1024
  printf "| (b) aggregate by employee and grouping | %.3f | %.3f | %.2f | %.1f |\n", bw, bmed, bc, bm / 1024
  printf "| (c) srfs1 run --web, tracing off | %.3f | %.3f | %.2f | %.1f |\n", cw, cmed, cc, cm / 1024
  printf "| (d) the same, RetDebugEmp = one employee | %.3f | %.3f | %.2f | %.1f |\n\n", dw, dmed, dc, dm / 1024
  printf "best: c/a = %s (CPU %s), c/i = %s, c/b = %s (CPU %s), d/c = %s (CPU %s); (c) per employee: %.1f us wall, %.1f us CPU\n", \
    r(cw, aw), r(cc, ac), r(cw, iw), r(cw, bw), r(cc, bc), r(dw, cw), r(dc, cc), cw * 1e6 / emp, cc * 1e6 / emp
  printf "median: c/a = %s, c/i = %s, c/b = %s, d/c = %s; (c) per employee: %.1f us wall\n", \
    r(cmed, amed), r(cmed, imed), r(cmed, bmed), r(dmed, cmed), cmed * 1e6 / emp
  printf "trace rows: (c) %d, (d) %d; (c) against (d): %s\n", rruc, rrud, same
}')
echo
echo "$TABLE"
{ echo; echo "$TABLE"; } >>out/bench-results.md
echo
echo "bench: results kept in out/$KEY.result/ (text.txt, EMP.txt, EMV.txt, RRU.txt of (d)); table appended to out/bench-results.md" >&2
