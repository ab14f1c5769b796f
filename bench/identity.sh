#!/usr/bin/env bash
# bench/identity.sh - the outputs of one run with tracing on, kept for bench/compare.sh.
#
# Usage: bench/identity.sh SRFS1 DB OUT [run options]
#
#   SRFS1  the srfs1 program to run (for example a build of the commit before a change)
#   DB     a company (srfs1 demo DB, or srfs1 demo DB --employees N); it is not changed
#   OUT    folder that receives text.txt, EMP.txt, EMV.txt and RRU.txt (emptied first)
#
# Runs `srfs1 run --web` for the first semester of 2016 on a copy of DB with the
# tracing switch RetDebug on for every employee, and keeps the text file, the
# EMP and EMV tables and every trace row. The text file is written to the fixed
# folder out/identity.files/ so that its name, which the trace shows, is the same
# for every run. Two folders made by two builds are compared with
# bench/compare.sh BEFORE AFTER. Extra options (for example --history-readers 0)
# are passed to the run.
set -euo pipefail
# The program's messages are read in English whatever the user's language.
export LC_ALL=C LANGUAGE=
[ $# -ge 3 ] || { echo "usage: bench/identity.sh SRFS1 DB OUT [run options]" >&2; exit 2; }
SRFS1=$1 DB=$2 OUT=$3; shift 3
command -v sqlite3 >/dev/null || { echo "identity: the sqlite3 program is needed; install it (scripts/install-deps.sh)" >&2; exit 2; }
[ -x "$SRFS1" ] || { echo "identity: $SRFS1 is not an executable program; build it first" >&2; exit 2; }
[ -f "$DB" ] || { echo "identity: there is no database $DB; make one with 'srfs1 demo $DB'" >&2; exit 2; }
cd "$(dirname "$0")/.."
FILES=$(pwd)/out/identity.files/
sql() { sqlite3 -init /dev/null -batch "$@"; }
rm -rf "$OUT" "$FILES"; mkdir -p "$OUT" "$FILES"
cp "$DB" "$OUT/run.db"
CONCEPT=$(sql "$OUT/run.db" "SELECT CONCEPTO FROM CPT ORDER BY CONCEPTO LIMIT 1;")
sql "$OUT/run.db" "DELETE FROM PAR WHERE upper(rtrim(NOMBRE)) IN ('RETDEBUG','RETDEBUGEMP');
  INSERT INTO PAR (CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES ('$CONCEPT', 'RetDebug', '', '1');"
# Status 3 (some employee could not be calculated or stored because of his
# data) is a finished run like 0; any other status is a failed run.
status=0
"$SRFS1" run --web --from 2016-01-01 --to 2016-06-30 --user identity --pathbase "$FILES" "$@" "$OUT/run.db" \
  >"$OUT/run.out" 2>&1 || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
  echo "identity: the run failed (status $status); see $OUT/run.out" >&2; exit 1
fi
cp "$FILES"/*.txt "$OUT/text.txt"
sql "$OUT/run.db" "SELECT * FROM EMP ORDER BY EMPLEADO;" >"$OUT/EMP.txt"
sql "$OUT/run.db" "SELECT * FROM EMV ORDER BY EMPLEADO, VARIABLE;" >"$OUT/EMV.txt"
sql "$OUT/run.db" "SELECT * FROM RRU ORDER BY ID;" >"$OUT/RRU.txt"
rm -f "$OUT/run.db"
echo "identity: kept in $OUT: text.txt ($(wc -l <"$OUT/text.txt") lines), EMP.txt, EMV.txt, RRU.txt ($(wc -l <"$OUT/RRU.txt") trace rows)" >&2
