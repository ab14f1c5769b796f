#!/usr/bin/env bash
# Runs a command with a throwaway PostgreSQL server: a new cluster in a
# temporary folder (initdb + pg_ctl), listening on a Unix socket there and on
# 127.0.0.1, stopped and removed after the command, whatever its outcome.
# The command sees:
#   SRFS_PG_URL    connection of the test role (not a superuser, may create
#                  databases), e.g. "host=/tmp/... port=... user=srfs dbname=postgres"
#   SRFS_PG_HOST   the socket folder, SRFS_PG_PORT the port
#   SRFS_PG_ADMIN  connection of the cluster's superuser
#   SRFS_PG_PASSWORD  the test role's password (for connections over TCP)
#   SRFS_PG_DATA   the cluster's data folder
#   SRFS_PG_CTL    a command that runs pg_ctl on this cluster as its owner,
#                  e.g. "$SRFS_PG_CTL restart -m fast" (the folder and the log
#                  are given; the server keeps its port and socket folder)
# A test that stops or restarts the server gets a server of its own: its
# ctest entry runs it through this script again (a nested call makes a new
# cluster and exports its own values), so the tests sharing the outer server
# are not disturbed.
# Without Debian's postgresql package it runs the command without a server
# (the tests that need one then say how to get it).
# Usage: scripts/with-postgres.sh COMMAND [ARGS...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

bindir=""
for d in /usr/lib/postgresql/*/bin; do [ -x "$d/initdb" ] && bindir="$d"; done
if [ -z "$bindir" ]; then
  echo "with-postgres: no PostgreSQL server installed (scripts/install-deps.sh --tests installs it); running without one" >&2
  exec "$@"
fi

base="$(mktemp -d /tmp/srfs-pg.XXXXXX)"
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  # The server refuses to run as root: the cluster belongs to nobody.
  chown nobody "$base"
  as_owner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
chmod 755 "$base"
data="$base/data"
log="$base/server.log"
password="srfs-test-$$-$RANDOM"

stop() {
  "${as_owner[@]}" "$bindir/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$base"
}
trap stop EXIT

"${as_owner[@]}" "$bindir/initdb" -D "$data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
  -E UTF8 --locale=C.UTF-8 >"$base/initdb.log" 2>&1 || { cat "$base/initdb.log" >&2; exit 1; }

port=""
for attempt in 1 2 3 4 5 6 7 8; do
  try=$(( 20000 + RANDOM % 40000 ))
  if "${as_owner[@]}" "$bindir/pg_ctl" -D "$data" -l "$log" -w -t 30 \
       -o "-p $try -k $base -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=100" \
       start >/dev/null 2>&1; then
    port="$try"
    break
  fi
done
[ -n "$port" ] || { echo "with-postgres: the server did not start; its log:" >&2; cat "$log" >&2; exit 1; }

"${as_owner[@]}" "$bindir/psql" -q -h "$base" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 \
  -c "CREATE ROLE srfs LOGIN CREATEDB PASSWORD '$password'" >/dev/null

# pg_ctl on this cluster, as the cluster's owner.
ctl="$base/pg_ctl"
{
  echo '#!/bin/sh'
  printf 'exec %s %q -D %q -l %q "$@"\n' "${as_owner[*]:-}" "$bindir/pg_ctl" "$data" "$log"
} >"$ctl"
chmod 755 "$ctl"

export SRFS_PG_HOST="$base" SRFS_PG_PORT="$port" SRFS_PG_PASSWORD="$password"
export SRFS_PG_DATA="$data" SRFS_PG_CTL="$ctl"
export SRFS_PG_URL="host=$base port=$port user=srfs dbname=postgres"
export SRFS_PG_ADMIN="host=$base port=$port user=postgres dbname=postgres"
export PATH="$bindir:$PATH"
set +e
"$@"
status=$?
set -e
exit $status
