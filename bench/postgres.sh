#!/usr/bin/env bash
# bench/postgres.sh - the semester recalculation on a PostgreSQL server, at
# scale, side by side with the server's own floor. Called as
#   bench/run.sh --postgres [options] N
#
#   N                 employees of the synthetic company (srfs1 demo --employees N)
#   --seed S          seed of the synthetic company (default 1)
#   --repeat R        rounds; the fastest and the median are shown (default 3)
#   --no-build        use build-bench/srfs1 as it is
#
# The server is SRFS_PG_URL when set (a role that may create databases),
# else a throwaway one from scripts/with-postgres.sh.
# What it does:
#   1. Builds srfs1 in Release in build-bench/.
#   2. Loads the company with `srfs1 demo` (COPY) into a new database and
#      switches tracing off in it (timed: the load).
#   3. In each round, on a fresh copy of that database (CREATE DATABASE ...
#      TEMPLATE), measures
#        (f) the floor: COPY (SELECT EMPLEADO, CONCEPTO, FECHA, VALOR,
#            CANTIDAD FROM MOV WHERE FECHA BETWEEN the period ends) TO STDOUT,
#            read to the end by psql;
#        (r) srfs1 run --web over the period, tracing off;
#      wall time from the clock, CPU time and peak memory of srfs1 from
#      /usr/bin/time.
#   4. Prints the table (ratio r/f, milliseconds per employee, peak memory)
#      and appends it to out/bench-results.md.
set -euo pipefail
# The program's messages are read in English whatever the user's language.
export LC_ALL=C LANGUAGE=
cd "$(dirname "$0")/.."
ROOT=$(pwd)

SEED=1 REPEAT=3 BUILD=1 N="" FROM=2016-01-01 TO=2016-06-30
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) SEED=$2; shift 2 ;;
    --repeat) REPEAT=$2; shift 2 ;;
    --no-build) BUILD=0; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) N=$1; shift ;;
  esac
done
[[ "$N" =~ ^[0-9]+$ ]] && [ "$N" -gt 0 ] || { echo "bench: give the number of employees, e.g. bench/run.sh --postgres 1000" >&2; exit 2; }
[[ "$REPEAT" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --repeat takes a positive whole number" >&2; exit 2; }

if [ -z "${SRFS_PG_URL:-}" ]; then
  exec bash scripts/with-postgres.sh bash "$0" --seed "$SEED" --repeat "$REPEAT" \
    $([ "$BUILD" = 1 ] || echo --no-build) "$N"
fi

BUILD_DIR=$ROOT/build-bench
SRFS1=$BUILD_DIR/srfs1
if [ "$BUILD" = 1 ]; then
  echo "bench: building srfs1 (Release) in build-bench/" >&2
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DSRFS_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target srfs1 -j8 >/dev/null
fi

WORK=$ROOT/out/bench-pg-$N-s$SEED.work
mkdir -p "$WORK"
SRC="srfs_bench_${N}_s${SEED}_$$"
RUNDB="${SRC}_run"
admin() { psql -X -q -v ON_ERROR_STOP=1 "$SRFS_PG_URL" "$@"; }
on() { local db=$1; shift; psql -X -q -At -v ON_ERROR_STOP=1 "$SRFS_PG_URL dbname=$db" "$@"; }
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
ROWS=$(on "$SRC" -c "SELECT count(*) FROM MOV")
WROWS=$(on "$SRC" -c "SELECT count(*) FROM MOV WHERE FECHA BETWEEN '$FROM' AND '$TO'")
echo "bench: $N employees loaded with COPY in $LOAD s, $ROWS movement rows ($WROWS in $FROM..$TO)" >&2

FLOOR_SQL="COPY (SELECT EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD FROM MOV WHERE FECHA BETWEEN '$FROM' AND '$TO') TO STDOUT"
floors=() runs=() cpu="" mem=""
for round in $(seq "$REPEAT"); do
  admin -c "DROP DATABASE IF EXISTS $RUNDB WITH (FORCE)" -c "CREATE DATABASE $RUNDB TEMPLATE $SRC" >/dev/null
  t0=$(now)
  on "$RUNDB" -c "$FLOOR_SQL" >/dev/null
  floors+=("$(awk -v a="$t0" -v b="$(now)" 'BEGIN{printf "%.3f", b-a}')")
  rm -rf "$WORK/out"; mkdir -p "$WORK/out"
  t0=$(now)
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/run.time" "$SRFS1" run "$SRFS_PG_URL dbname=$RUNDB" --web \
    --from "$FROM" --to "$TO" --pathbase "$WORK/out/" >"$WORK/run.out" 2>&1 || { cat "$WORK/run.out" >&2; exit 1; }
  w=$(awk -v a="$t0" -v b="$(now)" 'BEGIN{printf "%.3f", b-a}')
  runs+=("$w")
  read -r _ u s m <"$WORK/run.time"
  best=$(printf '%s\n' "${runs[@]}" | sort -n | head -1)
  if [ "$w" = "$best" ]; then cpu=$(awk -v u="$u" -v s="$s" 'BEGIN{printf "%.2f", u+s}'); mem=$((m / 1024)); fi
  echo "bench: round $round: floor ${floors[-1]} s, run $w s" >&2
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
fbest=$(printf '%s\n' "${floors[@]}" | sort -n | head -1); rbest=$(printf '%s\n' "${runs[@]}" | sort -n | head -1)
fmed=$(median "${floors[@]}"); rmed=$(median "${runs[@]}")
table=$(cat <<TABLE

PostgreSQL, $N employees (seed $SEED), $(git rev-parse --short HEAD 2>/dev/null), $(date -u +%Y-%m-%dT%H:%MZ), $REPEAT rounds
| employees | load (COPY) s | floor best / median s | run best / median s | run / floor | ms per employee | srfs1 CPU s | srfs1 peak MB |
|---|---|---|---|---|---|---|---|
| $N | $LOAD | $fbest / $fmed | $rbest / $rmed | $(awk -v r="$rbest" -v f="$fbest" 'BEGIN{printf "%.1f", r/f}') | $(awk -v r="$rbest" -v n="$N" 'BEGIN{printf "%.3f", r*1000/n}') | $cpu | $mem |
TABLE
)
echo "$table"
mkdir -p out
echo "$table" >>out/bench-results.md
