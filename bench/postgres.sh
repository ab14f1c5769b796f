#!/usr/bin/env bash
# bench/postgres.sh - the semester recalculation on a PostgreSQL server, at
# scale, side by side with the server's own floor. Called as
#   bench/run.sh --postgres [options] N
#
#   N                 employees of the synthetic company (srfs1 demo --employees N)
#   --seed S          seed of the synthetic company (default 1)
#   --repeat R        rounds; the fastest and the median are shown (default 3)
#   --no-build        use build-bench/srfs1 as it is
#   --srfs1 PATH      measure this srfs1 program instead of building one
#   --service-periods every employee asks for his service periods (Ret:VerEMR
#                     "S" for all): the rules' service-period statement is
#                     then sent for each employee, not for the re-hired only
#
# The server is SRFS_PG_URL when set (a role that may create databases),
# else a throwaway one from scripts/with-postgres.sh.
# What it does:
#   1. Builds srfs1 in Release in build-bench/.
#   2. Loads the company with `srfs1 demo` (COPY) into a new database and
#      switches tracing off in it (timed: the load).
#   3. Finds the run's history window: the days its movement reads ask for,
#      from the server's statement log of one run made before the rounds
#      (needs SRFS_PG_ADMIN and the log of scripts/with-postgres.sh; else
#      the window is taken to be the period, and the script says so).
#   4. In each round, on a fresh copy of that database (CREATE DATABASE ...
#      TEMPLATE), measures
#        (f) the period floor: COPY (SELECT EMPLEADO, CONCEPTO, FECHA, VALOR,
#            CANTIDAD FROM MOV WHERE FECHA BETWEEN the period ends) TO STDOUT,
#            read to the end by psql;
#        (w) the window floor: the same COPY over the run's history window
#            (the rows the run has to read);
#        P-a: COPY of the four columns the run reads (CONCEPTO, FECHA, VALOR,
#            CANTIDAD) over the period, read to the end by psql;
#        (r) srfs1 run --web over the period, tracing off;
#      wall time from the clock, CPU time and peak memory of srfs1 from
#      /usr/bin/time.
#   5. Prints the table (ratios r/P-a, r/w and r/f, milliseconds per employee, peak memory)
#      and appends it to out/bench-results.md.
set -euo pipefail
# The program's messages are read in English whatever the user's language.
export LC_ALL=C LANGUAGE=
cd "$(dirname "$0")/.."
ROOT=$(pwd)

SEED=1 REPEAT=3 BUILD=1 N="" FROM=2016-01-01 TO=2016-06-30 SERVICE=0 PROGRAM=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) SEED=$2; shift 2 ;;
    --repeat) REPEAT=$2; shift 2 ;;
    --no-build) BUILD=0; shift ;;
    --srfs1) PROGRAM=$(realpath "$2"); BUILD=0; shift 2 ;;
    --service-periods) SERVICE=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) N=$1; shift ;;
  esac
done
[[ "$N" =~ ^[0-9]+$ ]] && [ "$N" -gt 0 ] || { echo "bench: give the number of employees, e.g. bench/run.sh --postgres 1000" >&2; exit 2; }
[[ "$REPEAT" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --repeat takes a positive whole number" >&2; exit 2; }

if [ -z "${SRFS_PG_URL:-}" ]; then
  exec bash scripts/with-postgres.sh bash "$0" --seed "$SEED" --repeat "$REPEAT" \
    $([ "$BUILD" = 1 ] || echo --no-build) $([ "$SERVICE" = 0 ] || echo --service-periods) \
    ${PROGRAM:+--srfs1 "$PROGRAM"} "$N"
fi

BUILD_DIR=$ROOT/build-bench
SRFS1=$BUILD_DIR/srfs1
if [ "$BUILD" = 1 ]; then
  echo "bench: building srfs1 (Release) in build-bench/" >&2
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DSRFS_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target srfs1 -j8 >/dev/null
fi
REV=$(git rev-parse --short HEAD 2>/dev/null)
if [ -n "$PROGRAM" ]; then
  SRFS1=$PROGRAM
  REV="$("$SRFS1" --version 2>/dev/null | head -1 | sed 's/^srfs1 //') (given)"
fi

WORK=$ROOT/out/bench-pg-$N-s$SEED.work
mkdir -p "$WORK"
SRC="srfs_bench_${N}_s${SEED}_$$"
RUNDB="${SRC}_run"
admin() { psql -X -q -v ON_ERROR_STOP=1 "$SRFS_PG_URL" "$@"; }
on() { local db=$1; shift; psql -X -q -At -v ON_ERROR_STOP=1 "$SRFS_PG_URL dbname=$db" "$@"; }
# A fresh copy of the company for a run. The copy before, or the company
# just loaded, may still be worked on by the server's autovacuum (the load
# and the run's writes start it), which only the cluster's superuser may end
# and which can make the copy fail: the drop is made as the superuser when
# there is one, and drop and copy are tried again for a few seconds.
fresh_run_db() {
  local as=${SRFS_PG_ADMIN:-$SRFS_PG_URL}
  for _ in $(seq 20); do
    psql -X -q -v ON_ERROR_STOP=1 "$as" -c "DROP DATABASE IF EXISTS $RUNDB WITH (FORCE)" >/dev/null 2>&1 &&
      admin -c "CREATE DATABASE $RUNDB TEMPLATE $SRC" >/dev/null 2>&1 && return 0
    sleep 1
  done
  admin -c "DROP DATABASE IF EXISTS $RUNDB WITH (FORCE)" -c "CREATE DATABASE $RUNDB TEMPLATE $SRC" >/dev/null
}
cleanup() { admin -c "DROP DATABASE IF EXISTS $RUNDB WITH (FORCE)" -c "DROP DATABASE IF EXISTS $SRC WITH (FORCE)" >/dev/null 2>&1 || true; }
trap cleanup EXIT

admin -c "CREATE DATABASE $SRC" >/dev/null
"$SRFS1" init "$SRFS_PG_URL dbname=$SRC" 2>/dev/null
now() { date +%s.%N; }
t0=$(now)
/usr/bin/time -f '%e %U %S %M' -o "$WORK/load.time" "$SRFS1" demo "$SRFS_PG_URL dbname=$SRC" --employees "$N" --seed "$SEED" >"$WORK/load.out" 2>&1 \
  || { cat "$WORK/load.out" >&2; exit 1; }
LOAD=$(awk -v a="$t0" -v b="$(now)" 'BEGIN{printf "%.2f", b-a}')
on "$SRC" -c "DELETE FROM PAR WHERE upper(rtrim(NOMBRE)) IN ('RETDEBUG','RETDEBUGEMP')" >/dev/null
[ "$SERVICE" = 0 ] || on "$SRC" -c "UPDATE PAR SET VALOR = 'S' WHERE NOMBRE = 'Ret:VerEMR'" >/dev/null
ROWS=$(on "$SRC" -c "SELECT count(*) FROM MOV")
WROWS=$(on "$SRC" -c "SELECT count(*) FROM MOV WHERE FECHA BETWEEN '$FROM' AND '$TO'")
echo "bench: $N employees loaded with COPY in $LOAD s, $ROWS movement rows ($WROWS in $FROM..$TO)" >&2

# The run's history window, from the dates of its movement reads in the
# server's statement log.
WFROM=$FROM WTO=$TO WSOURCE="taken to be the period (no statement log to read)"
LOG=${SRFS_PG_HOST:-}/server.log
if [ -n "${SRFS_PG_ADMIN:-}" ] && [ -f "$LOG" ]; then
  fresh_run_db
  psql -X -q -v ON_ERROR_STOP=1 "$SRFS_PG_ADMIN" -c "ALTER DATABASE $RUNDB SET log_statement = 'all'" >/dev/null
  from_line=$(($(wc -l <"$LOG") + 1))
  rm -rf "$WORK/out"; mkdir -p "$WORK/out"
  "$SRFS1" run "$SRFS_PG_URL dbname=$RUNDB" --web --from "$FROM" --to "$TO" --pathbase "$WORK/out/" >"$WORK/run.out" 2>&1 \
    || { cat "$WORK/run.out" >&2; exit 1; }
  # The days are parameters of the statement ($2, $3) or, in the COPY of a
  # batch's movements, written in it.
  days=$(tail -n +"$from_line" "$LOG" | grep -A1 'FROM MOV WHERE EMPLEADO' \
    | grep -o -e "\$2 = '[0-9-]*', \$3 = '[0-9-]*'" -e "FECHA BETWEEN '[0-9-]*' AND '[0-9-]*'" \
    | sed -E "s/.*'([0-9-]+)'.*'([0-9-]+)'/\1 \2/" | sort -u)
  if [ -n "$days" ]; then
    WFROM=$(echo "$days" | awk '{print $1}' | sort | head -1); WTO=$(echo "$days" | awk '{print $2}' | sort | tail -1)
    WSOURCE="the days the run's movement reads ask for ($(echo "$days" | wc -l) distinct spans)"
  fi
fi
WWROWS=$(on "$SRC" -c "SELECT count(*) FROM MOV WHERE FECHA BETWEEN '$WFROM' AND '$WTO'")
echo "bench: the run's history window $WFROM..$WTO, $WWROWS movement rows: $WSOURCE" >&2

FLOOR_SQL="COPY (SELECT EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD FROM MOV WHERE FECHA BETWEEN '$FROM' AND '$TO') TO STDOUT"
WFLOOR_SQL="COPY (SELECT EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD FROM MOV WHERE FECHA BETWEEN '$WFROM' AND '$WTO') TO STDOUT"
PA_SQL="COPY (SELECT CONCEPTO, FECHA, VALOR, CANTIDAD FROM MOV WHERE FECHA BETWEEN '$FROM' AND '$TO') TO STDOUT"
floors=() wfloors=() pas=() runs=() cpu="" mem=""
for round in $(seq "$REPEAT"); do
  fresh_run_db
  t0=$(now)
  on "$RUNDB" -c "$FLOOR_SQL" >/dev/null
  floors+=("$(awk -v a="$t0" -v b="$(now)" 'BEGIN{printf "%.3f", b-a}')")
  t0=$(now)
  on "$RUNDB" -c "$WFLOOR_SQL" >/dev/null
  wfloors+=("$(awk -v a="$t0" -v b="$(now)" 'BEGIN{printf "%.3f", b-a}')")
  t0=$(now)
  on "$RUNDB" -c "$PA_SQL" >/dev/null
  pas+=("$(awk -v a="$t0" -v b="$(now)" 'BEGIN{printf "%.3f", b-a}')")
  rm -rf "$WORK/out"; mkdir -p "$WORK/out"
  t0=$(now)
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/run.time" "$SRFS1" run "$SRFS_PG_URL dbname=$RUNDB" --web \
    --from "$FROM" --to "$TO" --pathbase "$WORK/out/" >"$WORK/run.out" 2>&1 || { cat "$WORK/run.out" >&2; exit 1; }
  w=$(awk -v a="$t0" -v b="$(now)" 'BEGIN{printf "%.3f", b-a}')
  runs+=("$w")
  read -r _ u s m <"$WORK/run.time"
  best=$(printf '%s\n' "${runs[@]}" | sort -n | head -1)
  if [ "$w" = "$best" ]; then cpu=$(awk -v u="$u" -v s="$s" 'BEGIN{printf "%.2f", u+s}'); mem=$((m / 1024)); fi
  echo "bench: round $round (load $(cut -d' ' -f1-3 /proc/loadavg)): period floor ${floors[-1]} s, window floor ${wfloors[-1]} s, P-a ${pas[-1]} s, run $w s" >&2
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
fbest=$(printf '%s\n' "${floors[@]}" | sort -n | head -1); rbest=$(printf '%s\n' "${runs[@]}" | sort -n | head -1)
fmed=$(median "${floors[@]}"); rmed=$(median "${runs[@]}")
wbest=$(printf '%s\n' "${wfloors[@]}" | sort -n | head -1); wmed=$(median "${wfloors[@]}")
pbest=$(printf '%s\n' "${pas[@]}" | sort -n | head -1); pmed=$(median "${pas[@]}")
table=$(cat <<TABLE

PostgreSQL, $N employees (seed $SEED$([ "$SERVICE" = 0 ] || echo ", every employee asking for his service periods")), $REV, $(date -u +%Y-%m-%dT%H:%MZ), load $(cut -d' ' -f1-3 /proc/loadavg) at the end, $REPEAT rounds; period $FROM..$TO ($WROWS rows), run's window $WFROM..$WTO ($WWROWS rows)
| employees | load (COPY) s | period floor best / median s | window floor best / median s | P-a best / median s | run best / median s | run / P-a (best, median) | run / window floor (best, median) | run / period floor (best, median) | ms per employee | srfs1 CPU s | srfs1 peak MB |
|---|---|---|---|---|---|---|---|---|---|---|---|
| $N | $LOAD | $fbest / $fmed | $wbest / $wmed | $pbest / $pmed | $rbest / $rmed | $(awk -v r="$rbest" -v f="$pbest" -v R="$rmed" -v F="$pmed" 'BEGIN{printf "%.2f, %.2f", r/f, R/F}') | $(awk -v r="$rbest" -v f="$wbest" -v R="$rmed" -v F="$wmed" 'BEGIN{printf "%.2f, %.2f", r/f, R/F}') | $(awk -v r="$rbest" -v f="$fbest" -v R="$rmed" -v F="$fmed" 'BEGIN{printf "%.2f, %.2f", r/f, R/F}') | $(awk -v r="$rbest" -v n="$N" 'BEGIN{printf "%.3f", r*1000/n}') | $cpu | $mem |
TABLE
)
echo "$table"
mkdir -p out
echo "$table" >>out/bench-results.md
