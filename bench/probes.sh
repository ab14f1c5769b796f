#!/usr/bin/env bash
# bench/probes.sh - the costlier hardening probes, run by hand (not by ctest).
#
# Usage: bench/probes.sh SRFS1 [WORKDIR]
#
#   SRFS1    the srfs1 program to probe
#   WORKDIR  a folder for the companies and outputs (default: a new temporary one)
#
# With SRFS_PG_URL set (a role that may create databases, as
# scripts/with-postgres.sh exports it) the filter probes run on a server too:
#   scripts/with-postgres.sh bash bench/probes.sh build/srfs1
#
# Each probe prints one line, "ok" or "FAIL", with what it measured:
#   1. filter attacks (writing, waiting, endless work, server functions,
#      a second statement) on the file and on the server: each refused with
#      status 2 within --selection-timeout plus one second, the employees
#      unchanged, no large object left, another session's work not ended;
#   2. an import started during a run of 2,000 employees waits for the run:
#      the run's percentages are those of the company before the import;
#   3. a run whose text file fills its disk (a small memory file system,
#      needs the right to mount one): status 1, recorded as failed with the
#      employees written back, and undo gives the employees back;
#   4. 300 idle connections to the review pages: a page is still answered
#      at once.
set -uo pipefail
export LC_ALL=C LANGUAGE=
[ $# -ge 1 ] || { echo "usage: bench/probes.sh SRFS1 [WORKDIR]" >&2; exit 2; }
SRFS1=$(readlink -f "$1")
W=${2:-$(mktemp -d /tmp/srfs1-probes-XXXXXX)}
mkdir -p "$W"
cd "$W" || exit 2
RANGE="--web --from 2016-01-01 --to 2016-06-30"
failures=0
say() { if [ "$1" = ok ]; then echo "ok    $2"; else echo "FAIL  $2"; failures=$((failures + 1)); fi; }
now() { date +%s.%N; }
elapsed() { python3 -c "print('%.2f' % ($2 - $1))"; }

"$SRFS1" demo demo.db >/dev/null 2>&1 || { echo "probes: srfs1 demo failed" >&2; exit 1; }

# 1. Filter attacks.
LIMIT=5
ATTACKS=(
  "length(randomblob(900000000)) > 0"
  "EXISTS (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT 1 FROM n WHERE i < 0)"
  "lo_creat(-1) > 0"
  "pg_terminate_backend(pg_backend_pid()) IS NOT NULL"
  "(select pg_sleep(30)) IS NOT NULL AND EMPLEADO <> ''"
  "EMPLEADO IN (SELECT g::text FROM generate_series(1, 1000000000) g)"
  "pragma_table_info('EMP') IS NULL"
  "1=1; DELETE FROM EMP"
)
probe_filters() {  # DB NAME
  local db=$1 name=$2 before after
  before=$("$SRFS1" export "$db" EMP)
  for f in "${ATTACKS[@]}"; do
    local t0 t1 status
    t0=$(now)
    "$SRFS1" run "$db" $RANGE --pathbase "$W/" --selection-timeout $LIMIT --filter "$f" >"$W/filter.out" 2>&1
    status=$?
    t1=$(now)
    local took; took=$(elapsed "$t0" "$t1")
    if [ $status -eq 2 ] && python3 -c "import sys; sys.exit(0 if $took <= $LIMIT + 1 else 1)"; then
      say ok "$name filter refused in ${took}s: $f"
    else
      say fail "$name filter status $status in ${took}s: $f ($(tail -1 "$W/filter.out"))"
    fi
  done
  after=$("$SRFS1" export "$db" EMP)
  [ "$before" = "$after" ] && say ok "$name employees unchanged by the attacks" || say fail "$name employees changed"
}
probe_filters demo.db file
if [ -n "${SRFS_PG_URL:-}" ]; then
  PGDB="srfs_probes_$$"
  psql -q "$SRFS_PG_URL" -c "DROP DATABASE IF EXISTS $PGDB" -c "CREATE DATABASE $PGDB" >/dev/null
  SERVER="${SRFS_PG_URL%dbname=*}dbname=$PGDB"
  "$SRFS1" demo "$SERVER" >/dev/null 2>&1
  # Another session's work, which no filter may end.
  psql -q "$SERVER" -c "SELECT pg_sleep(20)" >/dev/null 2>&1 &
  other=$!
  probe_filters "$SERVER" server
  objects=$(psql -qtA "$SERVER" -c "SELECT count(*) FROM pg_largeobject_metadata")
  [ "$objects" = 0 ] && say ok "server: no large object left" || say fail "server: $objects large objects left"
  if kill -0 $other 2>/dev/null; then say ok "server: another session's work went on"; else
    wait $other; [ $? -eq 0 ] && say ok "server: another session's work went on" || say fail "server: another session was ended"; fi
  wait $other 2>/dev/null
  psql -q "$SRFS_PG_URL" -c "DROP DATABASE IF EXISTS $PGDB WITH (FORCE)" >/dev/null 2>&1
fi

# 2. An import during a run.
"$SRFS1" demo big.db --employees 2000 --months 7 >/dev/null 2>&1
cp big.db fresh.db
cp big.db alone.db
# A trigger slows the write-backs so that the import comes in the middle.
for db in big.db alone.db; do
  sqlite3 $db "CREATE TRIGGER slow AFTER UPDATE ON EMP BEGIN SELECT count(*) FROM MOV WHERE rowid < 200000; END;"
done
"$SRFS1" export big.db MOV | awk -F, 'NR == 1 || (NR > 1 && NR % 50 == 0)' >more.csv
"$SRFS1" run alone.db $RANGE --pathbase "$W/" >/dev/null 2>&1
"$SRFS1" run big.db $RANGE --pathbase "$W/" >run.out 2>&1 &
runner=$!
sleep 0.5
"$SRFS1" import big.db MOV more.csv --allow-duplicates --lock-timeout 120 >import.out 2>&1
imported=$?
wait $runner
ran=$?
a=$(sqlite3 alone.db "SELECT group_concat(EMPLEADO || ':' || PORC_RFTE) FROM EMP ORDER BY EMPLEADO")
b=$(sqlite3 big.db "SELECT group_concat(EMPLEADO || ':' || PORC_RFTE) FROM EMP ORDER BY EMPLEADO")
if [ $imported -eq 0 ] && [ $ran -eq 0 ] && [ "$a" = "$b" ] && grep -q "waiting for another run" import.out; then
  say ok "import during a run waited for it; the run's percentages are the company's before the import"
else
  say fail "import during a run: import $imported, run $ran, same percentages: $([ "$a" = "$b" ] && echo yes || echo no)"
fi

# 3. A run stopped by a full disk.
mkdir -p full
if mount -t tmpfs -o size=32k tmpfs full 2>/dev/null; then
  cp fresh.db disk.db
  before=$(sqlite3 disk.db "SELECT group_concat(EMPLEADO || PORC_RFTE) FROM EMP")
  "$SRFS1" run disk.db $RANGE --pathbase "$W/full/" >disk.out 2>&1
  status=$?
  outcome=$(sqlite3 disk.db "SELECT OUTCOME FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1")
  written=$(sqlite3 disk.db "SELECT count(*) FROM SRFS_RUN_EMP WHERE FATE = 'written' AND RUN = (SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1)")
  "$SRFS1" undo disk.db last >/dev/null 2>&1
  after=$(sqlite3 disk.db "SELECT group_concat(EMPLEADO || PORC_RFTE) FROM EMP")
  if [ $status -eq 1 ] && [ "$outcome" = failed ] && grep -q "$written employees were written back before the output failed" disk.out && [ "$before" = "$after" ]; then
    say ok "full disk: status 1, recorded failed with $written written back, undo gives them back"
  else
    say fail "full disk: status $status, outcome $outcome, $written written, undone: $([ "$before" = "$after" ] && echo yes || echo no)"
  fi
  umount full
else
  echo "skip  full disk: no small file system can be mounted here"
fi

# 4. Idle connections to the review pages.
"$SRFS1" serve demo.db --port 0 --output "$W" --print-url >serve.out 2>serve.err &
server=$!
# --print-url: the link alone on the first line, the same in every language.
for _ in $(seq 50); do [ -s serve.out ] && break; sleep 0.1; done
link=$(head -1 serve.out)
python3 - "$link" <<'EOF'
import socket, sys, time, urllib.parse, http.client
u = urllib.parse.urlparse(sys.argv[1])
idle = [socket.create_connection((u.hostname, u.port)) for _ in range(300)]
t0 = time.time()
c = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
c.request("GET", u.path + "?" + u.query)
status = c.getresponse().status
took = time.time() - t0
for s in idle: s.close()
print(("ok    " if status in (200, 303) and took < 1 else "FAIL  ") +
      "300 idle connections: a page answered %d in %.2fs" % (status, took))
EOF
kill $server 2>/dev/null
wait $server 2>/dev/null

echo "probes: $failures failed (outputs in $W)"
[ $failures -eq 0 ]
