#!/usr/bin/env bash
# bench/explain.sh - the derivation of every calculated employee of many
# synthetic companies, checked against the runs it is told from.
#
# Usage: bench/explain.sh SRFS1 [COMPANIES [EMPLOYEES [WORK]]]
#
#   SRFS1      the srfs1 program
#   COMPANIES  synthetic companies to make (default 50), seeds 1, 2, ...
#   EMPLOYEES  employees of each (default 110)
#   WORK       folder for the companies and the outputs (default out/explain/)
#
# Each company is `srfs1 demo DB --employees N --seed S` with one of four
# variants, by seed: as made; the bonus divisor RetTipDivTik "3" (the health
# divisor the previous employee left); the profile's overrides PRF:Vrb_Sld_A
# and PRF:N_Var_Trab_A set for two employees (kept by the employees after
# them); both. A web dry run of the first semester of 2016 is recorded, then
# for every employee it calculated `srfs1 explain` (the default, which must
# find that run, and --run with its id) is checked by bench/explain_check.py:
# the run named, every figure against the employee's line of the run's text
# file, and every calculation of every step within the rounding it shows.
# Ends with the counts and status 0 when nothing failed.
set -euo pipefail
export LC_ALL=C LANGUAGE=
[ $# -ge 1 ] || { echo "usage: bench/explain.sh SRFS1 [COMPANIES [EMPLOYEES [WORK]]]" >&2; exit 2; }
SRFS1=$(realpath "$1") COMPANIES=${2:-50} EMPLOYEES=${3:-110}
cd "$(dirname "$0")/.."
WORK=$(realpath -m "${4:-out/explain}")
command -v sqlite3 >/dev/null || { echo "explain: the sqlite3 program is needed; install it (scripts/install-deps.sh)" >&2; exit 2; }
sql() { sqlite3 -init /dev/null -batch "$@"; }
rm -rf "$WORK"; mkdir -p "$WORK"
list="$WORK/checks.txt"; : > "$list"
employees=0 calculated=0
for seed in $(seq 1 "$COMPANIES"); do
  db="$WORK/c$seed.db" dir="$WORK/c$seed"; mkdir -p "$dir"
  "$SRFS1" demo "$db" --employees "$EMPLOYEES" --seed "$seed" >/dev/null 2>&1
  variant=$(( seed % 4 ))
  if [ $variant = 1 ] || [ $variant = 3 ]; then
    sql "$db" "UPDATE PAR SET VALOR = '3' WHERE NOMBRE = 'RetTipDivTik';"
  fi
  if [ $variant = 2 ] || [ $variant = 3 ]; then
    # Work variable 3 for prepaid health from the 5th employee on, 2 for
    # the housing interest from the 20th on.
    sql "$db" "INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR)
               SELECT CONCEPTO, 'PRF:Vrb_Sld_A', (SELECT EMPLEADO FROM EMP ORDER BY rowid LIMIT 1 OFFSET 4), '3'
               FROM CPT ORDER BY CONCEPTO LIMIT 1;
               INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR)
               SELECT CONCEPTO, 'PRF:N_Var_Trab_A', (SELECT EMPLEADO FROM EMP ORDER BY rowid LIMIT 1 OFFSET 19), '2'
               FROM CPT ORDER BY CONCEPTO LIMIT 1;"
  fi
  "$SRFS1" run "$db" --web --dry-run --from 2016-01-01 --to 2016-06-30 --pathbase "$dir/" >/dev/null 2>&1 || true
  run=$(sql "$db" "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1;")
  cp "$dir/SRFS1.txt" "$dir/text.txt"
  employees=$(( employees + $(sql "$db" "SELECT count(*) FROM EMP;") ))
  for emp in $(sql "$db" "SELECT rtrim(EMPLEADO) FROM SRFS_RUN_EMP WHERE RUN = '$run' AND NEW_PORC_RFTE IS NOT NULL ORDER BY SEQ;"); do
    "$SRFS1" explain "$db" "$emp" --from 2016-01-01 --to 2016-06-30 > "$dir/$emp.default" 2>&1 || true
    "$SRFS1" explain "$db" "$emp" --run "$run" > "$dir/$emp.run" 2>&1 || true
    echo "$dir/$emp.default $dir/text.txt $run" >> "$list"
    echo "$dir/$emp.run $dir/text.txt $run" >> "$list"
    calculated=$(( calculated + 1 ))
  done
done
echo "companies $COMPANIES, employees $employees, calculated $calculated"
python3 bench/explain_check.py --list "$list"
