#!/usr/bin/env bash
# Kills the real venue server with SIGKILL while 20 writers keep it busy (and its WAL checkpoints run),
# starts it again on the same database, and checks each time that the restarted server stays up and
# still holds every live state it acknowledged. While the restarted server writes again, another program
# reads its database (sqlite3, as an operator's look or a backup would): a server that lost its claim on
# the file saw its log index rebuilt and cut short under it and ended with SIGBUS. Usage:
#   bench/replication/kill_loop.sh [rounds] [program]
# rounds defaults to 100; program to build/default/bin/vyx-kavro-manager (an asan build's binary works too).
# Everything listens on 127.0.0.1 and lives in a temporary folder, kept when a round fails.
set -u

rounds=${1:-100}
program=${2:-build/default/bin/vyx-kavro-manager}
writers=20
key=kill-loop-venue-key
work=$(mktemp -d /tmp/vyx-kill-loop.XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port
server=
round=0

start_server() {
    VYX_VENUE_KEY=$key VYX_APP_DATA_DIR=$work/data VYX_OUTPUT_DIR=$work/output \
        VYX_KAVRO_DISCOVERY_BIND=127.0.0.1:0 ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1} \
        "$program" --kavro-server --host 127.0.0.1 --port "$port" --database "$work/kavro.db" \
        >>"$work/server.log" 2>&1 &
    server=$!
    for _ in $(seq 1 200); do
        curl -fs "$base/api/health" >/dev/null 2>&1 && return 0
        kill -0 "$server" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

# One writer: live states of its own event, each acknowledged version noted as it is answered.
writer() {
    local n=$1 seq=0 answer version
    while [ -e "$work/writing" ]; do
        seq=$((seq + 1))
        answer=$(curl -s -m 5 -X PUT "$base/api/events/kill$n/live" -H "Content-Type: application/json" \
            -H "X-Kavro-Key: $key" -H "X-Kavro-Client: tower-$n" -H "X-Kavro-Role: tower" \
            -d "{\"payload\":{\"competition_id\":\"c1\",\"seq\":$seq,\"pad\":\"$(head -c 3000 /dev/zero | tr '\0' x)\"}}" \
            -w '\n%{http_code}' 2>/dev/null) || continue
        [ "${answer##*$'\n'}" = 200 ] || continue
        version=$(printf '%s' "${answer%$'\n'*}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["version"])' 2>/dev/null) || continue
        echo "$version" >"$work/acked.$n"
    done
}

writer_pids=()
start_writers() {
    touch "$work/writing"
    writer_pids=()
    for n in $(seq 1 $writers); do
        writer "$n" &
        writer_pids+=($!)
    done
}
wait_writers() {
    rm -f "$work/writing"
    for pid in "${writer_pids[@]}"; do wait "$pid" 2>/dev/null; done
    writer_pids=()
}

fail() {
    echo "round $round: $*"
    echo "kept: $work"
    exit 1
}

start_server || fail "the server did not start"
survived=0
for round in $(seq 1 "$rounds"); do
    start_writers
    # Long enough for the WAL to pass its checkpoint size under 20 writers, at a time that varies.
    sleep "$(python3 -c 'import random; print(round(random.uniform(0.8, 2.5), 2))')"
    kill -9 "$server"
    wait "$server" 2>/dev/null
    rm -f "$work/writing"
    wait_writers
    start_server || fail "the restarted server did not start"
    # The fault seen once: the restarted server vanished two seconds later.
    start_writers
    sleep 0.5
    sqlite3 -cmd ".timeout 5000" "file:$work/kavro.db?mode=ro" "SELECT count(*) FROM live_state" >/dev/null 2>&1
    sleep 2.5
    rm -f "$work/writing"
    wait_writers
    if ! kill -0 "$server" 2>/dev/null; then
        wait "$server"
        fail "the restarted server ended by itself (exit status $?)"
    fi
    for n in $(seq 1 $writers); do
        [ -e "$work/acked.$n" ] || continue
        acked=$(cat "$work/acked.$n")
        stored=$(curl -fs "$base/api/live?event_id=kill$n&view=full" -H "X-Kavro-Key: $key" |
            python3 -c 'import json,sys; print(json.load(sys.stdin)["version"])') || fail "live state of kill$n unreadable"
        [ "$stored" -ge "$acked" ] || fail "kill$n acknowledged version $acked, holds $stored"
    done
    survived=$round
    [ $((round % 10)) -ne 0 ] || echo "$round kills survived"
done
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
echo "survived $survived kills under $writers writers"
rm -rf "$work"
