#!/usr/bin/env bash
# Runs a command against a throwaway PostgreSQL 15 cluster on a free loopback port.
# The cluster lives in a temporary folder and is stopped and removed whatever the command does;
# the script exits with the command's code. VYX_TEST_POSTGRES_URL names the cluster's database.
#
#   scripts/with-postgres.sh make test
set -euo pipefail

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [args...]" >&2
    exit 2
fi

PG_BIN="${PG_BIN:-/usr/lib/postgresql/15/bin}"
if [ ! -x "$PG_BIN/initdb" ]; then
    echo "with-postgres: no PostgreSQL 15 in $PG_BIN" >&2
    exit 2
fi

# As root the cluster runs as the postgres user; otherwise as the caller.
if [ "$(id -u)" -eq 0 ]; then
    PG_USER=postgres
    as_pg() { runuser -u postgres -- "$@"; }
else
    PG_USER="$(id -un)"
    as_pg() { "$@"; }
fi

# A port nobody answers on; the start below retries when the guess is taken meanwhile.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
}

PG_ROOT="$(mktemp -d /tmp/vyx-pg.XXXXXX)"
PG_DATA="$PG_ROOT/data"
PG_LOG="$PG_ROOT/server.log"
PG_DB=vyx_test
started=0

cleanup() {
    if [ "$started" -eq 1 ]; then
        as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$PG_ROOT"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$PG_USER" = postgres ]; then
    chown postgres: "$PG_ROOT"
fi
chmod 700 "$PG_ROOT"

as_pg "$PG_BIN/initdb" -D "$PG_DATA" -U "$PG_USER" -A trust -E UTF8 --locale=C.UTF-8 >"$PG_ROOT/initdb.log" 2>&1 || {
    cat "$PG_ROOT/initdb.log" >&2
    exit 1
}

for attempt in 1 2 3 4 5; do
    PG_PORT="$(free_port)"
    if as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" -l "$PG_LOG" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $PG_PORT -k $PG_ROOT -c fsync=off -c max_connections=300 -c max_locks_per_transaction=1024" \
        start >/dev/null 2>&1; then
        started=1
        break
    fi
done
if [ "$started" -ne 1 ]; then
    echo "with-postgres: the server did not start" >&2
    cat "$PG_LOG" >&2 || true
    exit 1
fi

as_pg "$PG_BIN/createdb" -h 127.0.0.1 -p "$PG_PORT" -U "$PG_USER" "$PG_DB"

export VYX_TEST_POSTGRES_URL="postgresql://$PG_USER@127.0.0.1:$PG_PORT/$PG_DB"
echo "with-postgres: $VYX_TEST_POSTGRES_URL" >&2

set +e
"$@"
status=$?
set -e
exit "$status"
