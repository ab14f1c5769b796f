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
#   --srfs1 PATH      measure this srfs1 program instead of building one (for
#                     example a build of the commit before a change)
#   --quick           leave out (b) and (d), the slowest measurements, which
#                     the floors and ratios of the run do not need
#
# What it does:
#   1. Builds srfs1 in Release in its own folder build-bench/.
#   2. Generates the company once into out/bench-N-sS.db (the months appear in
#      the name when they are not 12) and keeps it; --regen makes it again.
#      It is made again when the generator (cli/demo/*.cpp) changed; one
#      made with an older schema is upgraded by each run on its copy.
#      Tracing is switched off in the cached database (no RetDebug, no
#      RetDebugEmp rows in PAR), so every measured run starts from it.
#   3. Measures, in one session, in rounds of the ones below ((c) and (d)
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
#            middle one by code), inserted into the copy of that run only;
#        C1: bench/reader.c, a minimal C program that makes the run's own
#            read (every employee in code order, his rows of the window
#            through MOV_EMPLEADO_FECHA, four columns, summed per concept),
#            on one thread;
#        C4: the same on four threads, each with its own connection;
#        (c2), C1 (2): (c) and C1 on two processors (taskset -c 0,1).
#      The size of the write-ahead log is sampled every 20 ms during (c) and
#      (c2); its peak is shown. Once, after the rounds, a dry run (--dry-run)
#      gives its peak memory.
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

SEED=1 MONTHS=12 FROM=2016-01-01 TO=2016-06-30 REPEAT="" REGEN=0 BUILD=1 N="" PROGRAM="" QUICK=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) SEED=$2; shift 2 ;;
    --months) MONTHS=$2; shift 2 ;;
    --from) FROM=$2; shift 2 ;;
    --to) TO=$2; shift 2 ;;
    --repeat) REPEAT=$2; shift 2 ;;
    --regen) REGEN=1; shift ;;
    --no-build) BUILD=0; shift ;;
    --srfs1) PROGRAM=$2; BUILD=0; shift 2 ;;
    --quick) QUICK=1; shift ;;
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
if [ -n "$PROGRAM" ]; then
  SRFS1=$(realpath "$PROGRAM")
  # The commit the program says it was built from.
  REV="$("$SRFS1" --version 2>/dev/null | head -1 | sed 's/^srfs1 //') (given)"
  DIRTY=0
fi
[ -x "$SRFS1" ] || { echo "bench: $SRFS1 is missing; build it first" >&2; exit 1; }
# The C reader of the floors C1 and C4.
READER=$BUILD_DIR/bench-reader
mkdir -p "$BUILD_DIR"
if [ ! -x "$READER" ] || [ bench/reader.c -nt "$READER" ]; then
  cc -O2 -o "$READER" bench/reader.c -lsqlite3 -lpthread \
    || { echo "bench: the reader (bench/reader.c) does not build; is libsqlite3-dev installed?" >&2; exit 1; }
fi

mkdir -p out
KEY="bench-$N-s$SEED"
[ "$MONTHS" = 12 ] || KEY="$KEY-m$MONTHS"
DB=$ROOT/out/$KEY.db
WORK=$ROOT/out/$KEY.work
RESULT=$ROOT/out/$KEY.result
mkdir -p "$WORK" "$RESULT"

sql() { sqlite3 -init /dev/null -batch "$@"; }

# ---- the company, generated once
# The cached company is made again when the generator changed. A company
# made before a change of the schema is upgraded by the run, on its copy, as
# a user's would be.
GENSRC=$(cat cli/demo/*.cpp 2>/dev/null | sha1sum | cut -c1-12)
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
  local t0 t1 t best="" sampler="" wal=0
  # The write-ahead log of the database in WATCH_DB, sampled while the
  # command runs; its peak in bytes is the fifth field.
  if [ -n "${WATCH_DB:-}" ]; then
    rm -f "$WORK/$name.walstop" "$WORK/$name.walmax"
    (
      max=0
      while [ ! -e "$WORK/$name.walstop" ]; do
        size=$(stat -c %s "$WATCH_DB-wal" 2>/dev/null || echo 0)
        ((size > max)) && max=$size
        sleep 0.02
      done
      echo "$max" >"$WORK/$name.walmax"
    ) &
    sampler=$!
  fi
  t0=$(date +%s%N)
  if ! /usr/bin/time -f '%U %S %M' -o "$WORK/$name.time" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err"; then
    [ -z "$sampler" ] || { touch "$WORK/$name.walstop"; wait "$sampler"; }
    echo "bench: ($name) failed:" >&2; tail -20 "$WORK/$name.err" >&2; tail -5 "$WORK/$name.time" >&2; exit 1
  fi
  t1=$(date +%s%N)
  if [ -n "$sampler" ]; then touch "$WORK/$name.walstop"; wait "$sampler"; wal=$(cat "$WORK/$name.walmax"); fi
  # Wall time to the millisecond from the clock; CPU and memory from time(1).
  t="$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", (b - a) / 1e9}') $(tail -1 "$WORK/$name.time") $wal"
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
prep_c2() { fresh_copy "$WORK/c2.db"; rm -rf "$WORK/c2.files"; mkdir -p "$WORK/c2.files"; }
prep_y() { fresh_copy "$WORK/y.db"; rm -rf "$WORK/y.files"; mkdir -p "$WORK/y.files"; }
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
# Rounds of all the measurements, so that a slow spell of the machine
# touches every measurement alike; the fastest of each is kept.
TWO=(taskset -c 0,1)
for ((round = 1; round <= REPEAT; round++)); do
  echo "bench: round $round of $REPEAT (load $(cut -d' ' -f1-3 /proc/loadavg)): (a) floor, (i) indexed read,$([ "$QUICK" = 1 ] || echo " (b) aggregate,") C1, C4, (c) run,$([ "$QUICK" = 1 ] || echo " (d) run with RetDebugEmp = $TRACED,") (c2) and C1 on two processors" >&2
  run_once a sqlite3 -init /dev/null -batch -readonly "$DB" "$FLOOR_SQL"
  run_once i sqlite3 -init /dev/null -batch -readonly "$DB" "$INDEXED_SQL"
  [ "$QUICK" = 1 ] || run_once b sqlite3 -init /dev/null -batch -readonly "$DB" "$AGG_SQL"
  run_once r1 "$READER" "$DB" "$FROM" "$TO" 1
  run_once r4 "$READER" "$DB" "$FROM" "$TO" 4
  # (c) and (d) take turns going first, so that neither always follows the other.
  if [ "$QUICK" = 1 ]; then order=(c); elif ((round % 2)); then order=(c d); else order=(d c); fi
  for k in "${order[@]}"; do
    WATCH_DB=$WORK/$k.db run_once "$k" "$SRFS1" "${RUN_ARGS[@]}" --pathbase "$WORK/$k.files/" "$WORK/$k.db"
  done
  WATCH_DB=$WORK/c2.db run_once c2 "${TWO[@]}" "$SRFS1" "${RUN_ARGS[@]}" --pathbase "$WORK/c2.files/" "$WORK/c2.db"
  run_once r1two "${TWO[@]}" "$READER" "$DB" "$FROM" "$TO" 1
done
# Once: a dry run, for its memory.
WATCH_DB=$WORK/y.db run_once y "$SRFS1" "${RUN_ARGS[@]}" --dry-run --pathbase "$WORK/y.files/" "$WORK/y.db"

# ---- checks and kept results
TEXT_C=$(find "$WORK/c.kept/files" -type f | head -1)
TEXT_D=""
[ "$QUICK" = 1 ] || TEXT_D=$(find "$WORK/d.kept/files" -type f | head -1)
LINES=0
[ -n "$TEXT_C" ] && LINES=$(($(wc -l <"$TEXT_C") - 1))
SAME="text file and EMP identical"
if [ "$QUICK" = 1 ]; then SAME="not compared (--quick)"
elif [ -z "$TEXT_C" ] || [ -z "$TEXT_D" ]; then SAME="text file MISSING"
elif ! cmp -s "$TEXT_C" "$TEXT_D"; then SAME="text files DIFFER"
elif ! cmp -s "$WORK/c.kept/EMP.txt" "$WORK/d.kept/EMP.txt"; then SAME="EMP tables DIFFER"
fi
rm -rf "$RESULT"; mkdir -p "$RESULT"
[ -n "$TEXT_C" ] && cp "$TEXT_C" "$RESULT/text.txt"
cp "$WORK/c.kept/EMP.txt" "$WORK/c.kept/EMV.txt" "$RESULT/"
RRU_C=$(cat "$WORK/c.kept/RRU.count") RRU_D=0
if [ "$QUICK" = 0 ]; then
  cp "$WORK/d.kept/RRU.txt" "$RESULT/RRU.txt"  # the trace of (d), for bench/compare.sh
  RRU_D=$(cat "$WORK/d.kept/RRU.count")
fi
rm -f "$WORK"/c.db* "$WORK"/d.db* "$WORK"/c2.db* "$WORK"/y.db*

# ---- the table
# best NAME: "wall user sys maxrss_kb wal_bytes" of the fastest round, zeros
# for a measurement left out.
best() { if [ -f "$WORK/$1.best" ]; then cat "$WORK/$1.best"; else echo "0 0 0 0 0"; fi; }
# median NAME: the median wall time of the rounds (the lower middle one for
# an even count).
median() { if [ -f "$WORK/$1.all" ]; then sort -n "$WORK/$1.all" | awk '{ w[NR] = $1 } END { print w[int((NR + 1) / 2)] }'; else echo 0; fi; }
# walpeak NAME: the largest write-ahead log of all its rounds, in bytes.
walpeak() { awk '$5 > m { m = $5 } END { print m + 0 }' "$WORK/$1.all"; }
TABLE=$(awk -v n="$N" -v emp="$EMPLOYEES" -v rows="$ROWS" -v wrows="$WROWS" -v lines="$LINES" \
  -v A="$(best a)" -v I="$(best i)" -v B="$(best b)" -v C="$(best c)" -v D="$(best d)" \
  -v R1="$(best r1)" -v R4="$(best r4)" -v C2="$(best c2)" -v R1T="$(best r1two)" -v Y="$(best y)" \
  -v amed="$(median a)" -v imed="$(median i)" -v bmed="$(median b)" -v cmed="$(median c)" -v dmed="$(median d)" \
  -v r1med="$(median r1)" -v r4med="$(median r4)" -v c2med="$(median c2)" -v r1tmed="$(median r1two)" \
  -v cwal="$(walpeak c)" -v c2wal="$(walpeak c2)" -v ywal="$(walpeak y)" -v quick="$QUICK" \
  -v rruc="$RRU_C" -v rrud="$RRU_D" -v same="$SAME" -v rep="$REPEAT" -v from="$FROM" -v to="$TO" \
  -v rev="$REV" -v dirty="$DIRTY" -v date="$(date -u '+%Y-%m-%d %H:%M UTC')" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
function r(x, y) { return y > 0 ? sprintf("%.2f", x / y) : "-" }
function split5(s, v) { split(s, v, " "); v["cpu"] = v[2] + v[3] }
function row(label, v, med) {
  if (v[1] == 0) return
  printf "| %s | %.3f | %.3f | %.2f | %.1f |\n", label, v[1], med, v["cpu"], v[4] / 1024
}
BEGIN {
  split5(A, a); split5(I, i); split5(B, b); split5(C, c); split5(D, d)
  split5(R1, r1); split5(R4, r4); split5(C2, c2); split5(R1T, r1t); split5(Y, y)
  printf "N = %d (%d employees, %d movement rows, %d in %s..%s, %d text lines), %s, load %s at the end, commit %s%s, best of %d\n\n", \
    n, emp, rows, wrows, from, to, lines, date, load, rev, (dirty > 0 ? " + local changes" : ""), rep
  printf "| measurement | wall s, best | wall s, median | CPU s (best run) | peak RSS MB (best run) |\n|---|---:|---:|---:|---:|\n"
  row("(a) floor: sum of MOV over the window", a, amed)
  row("(i) indexed read of each employee'"'"'s window rows", i, imed)
  row("(b) aggregate by employee and grouping", b, bmed)
  row("C1: the run'"'"'s read in C, one thread", r1, r1med)
  row("C4: the same, four threads", r4, r4med)
  row("(c) srfs1 run --web, tracing off", c, cmed)
  row("(d) the same, RetDebugEmp = one employee", d, dmed)
  row("(c2) the run on two processors", c2, c2med)
  row("C1 on two processors", r1t, r1tmed)
  row("(y) dry run, once", y, y[1])
  printf "\n"
  printf "best: c/a = %s (CPU %s), c/i = %s, c/C4 = %s, c/C1 = %s (CPU %s)", \
    r(c[1], a[1]), r(c["cpu"], a["cpu"]), r(c[1], i[1]), r(c[1], r4[1]), r(c[1], r1[1]), r(c["cpu"], r1["cpu"])
  if (!quick) printf ", c/b = %s (CPU %s), d/c = %s (CPU %s)", r(c[1], b[1]), r(c["cpu"], b["cpu"]), r(d[1], c[1]), r(d["cpu"], c["cpu"])
  printf "; (c) per employee: %.1f us wall, %.1f us CPU\n", c[1] * 1e6 / emp, c["cpu"] * 1e6 / emp
  printf "median: c/a = %s, c/i = %s, c/C4 = %s, c/C1 = %s", r(cmed, amed), r(cmed, imed), r(cmed, r4med), r(cmed, r1med)
  if (!quick) printf ", c/b = %s, d/c = %s", r(cmed, bmed), r(dmed, cmed)
  printf "; (c) per employee: %.1f us wall\n", cmed * 1e6 / emp
  printf "two processors: c2/C1 = %s best, %s median; c2 CPU / C1 CPU = %s\n", \
    r(c2[1], r1t[1]), r(c2med, r1tmed), r(c2["cpu"], r1t["cpu"])
  printf "peak memory: (c) %.1f MB, (c2) %.1f MB, dry run %.1f MB; write-ahead log at its peak: (c) %.1f MB, (c2) %.1f MB, dry run %.1f MB\n", \
    c[4] / 1024, c2[4] / 1024, y[4] / 1024, cwal / 1048576, c2wal / 1048576, ywal / 1048576
  printf "trace rows: (c) %d", rruc
  if (!quick) printf ", (d) %d", rrud
  printf "; (c) against (d): %s\n", same
}')
echo
echo "$TABLE"
{ echo; echo "$TABLE"; } >>out/bench-results.md
echo
echo "bench: results kept in out/$KEY.result/ (text.txt, EMP.txt, EMV.txt$([ "$QUICK" = 1 ] || echo ", RRU.txt of (d)")); table appended to out/bench-results.md" >&2
