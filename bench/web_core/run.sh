#!/usr/bin/env bash
# The shipped servers against nginx on loopback: starts `--public-web` and `--kavro-server` from the
# build folder given as the first argument, stores a live payload of about 53 KB on the venue
# server, copies every answer's bytes into an nginx root and drives both with wrk (4 threads;
# 8, 64 and 256 connections). Prints requests per second, p99 latency and the ratio to nginx.
# Then PUTs the live payload again and again beside plain SQLite's durable write rate on the same disk.
# Both servers and nginx (worker_processes N) run on the same N CPUs and wrk (N threads) on N others:
# `run.sh [--cpus N] [build folder]`, N 4 unless given.
# VYX_WEB_BENCH_SECONDS sets the length of each run (default 5); VYX_WEB_BENCH_CONNECTIONS the list;
# VYX_WEB_BENCH_READS=0 leaves out the read routes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/common/wrk_measure.sh"
parse_bench_args "$@"
build=$(cd "${bench_args[0]:-$root/build/default}" && pwd)
program="$build/bin/vyx-kavro-manager"
seconds=${VYX_WEB_BENCH_SECONDS:-5}
connections=${VYX_WEB_BENCH_CONNECTIONS:-"8 64 256"}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

for tool in wrk "$nginx_bin" python3 taskset; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "web_core: $tool is missing (scripts/install-deps.sh installs the benchmark tools)" >&2
        exit 1
    fi
done
[[ -x "$program" ]] || { echo "web_core: $program is not built" >&2; exit 1; }
pin_cpus

work=$(mktemp -d)
# nginx's workers drop to an unprivileged user: they must be able to read the folder.
chmod 755 "$work"
children=()
cleanup() {
    local pid
    for pid in "${children[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Waits for "<banner><port>" in a log file and prints the port.
port_from_banner() {
    local log=$1 banner=$2 pid=$3 waited=0
    while ((waited < 600)); do
        if port=$(grep -o "$banner[0-9]*" "$log" 2>/dev/null | head -1 | sed "s/.*://") && [[ -n "$port" ]]; then
            echo "$port"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
        waited=$((waited + 1))
    done
    echo "web_core: the server did not start:" >&2
    cat "$log" >&2
    return 1
}

mkdir -p "$work/web/data" "$work/web/output" "$work/venue/data" "$work/venue/output" "$work/venue/db"
venue_key=web-core-bench-key

(
    cd "$work"
    exec taskset -c "$server_cpus" env -u VYX_DATABASE_URL VYX_ADMIN_TOKEN=bench-admin-token-of-thirty-two-characters VYX_PUBLIC_WEB_PORT=0 \
        VYX_APP_DATA_DIR="$work/web/data" VYX_OUTPUT_DIR="$work/web/output" \
        VYX_PUBLIC_WEB_HOST=127.0.0.1 "$program" --public-web >"$work/web.log" 2>&1
) &
children+=($!)
web_port=$(port_from_banner "$work/web.log" "public web on 127.0.0.1:" "${children[-1]}")

(
    cd "$work"
    exec taskset -c "$server_cpus" env -u VYX_CLOUD_SYNC_URL VYX_VENUE_KEY="$venue_key" VYX_KAVRO_DISCOVERY_BIND=127.0.0.1:0 \
        VYX_APP_DATA_DIR="$work/venue/data" VYX_OUTPUT_DIR="$work/venue/output" \
        "$program" --kavro-server --host 127.0.0.1 --port 0 --database "$work/venue/db/kavro.db" \
        >"$work/venue.log" 2>&1
) &
children+=($!)
venue_port=$(port_from_banner "$work/venue.log" "Kavro server: http://127.0.0.1:" "${children[-1]}")

# The live payload a tower publishes for a 60-rider competition, then every answer's bytes for nginx.
mkdir -p "$work/html/static" "$work/html/api" "$work/logs"
python3 - "$venue_port" "$venue_key" "$web_port" "$work/html" <<'PY'
import http.client, json, sys
venue_port, key, web_port, html = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
headers = {"X-Kavro-Key": key, "X-Kavro-Role": "tower", "X-Kavro-Client": "web-core-bench",
           "Content-Type": "application/json"}

def call(port, method, path, body=None, extra=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request(method, path, body=body, headers=extra or {})
    answer = connection.getresponse()
    data = answer.read()
    if answer.status != 200:
        sys.exit(f"web_core: {method} {path} answered {answer.status}: {data[:300]!r}")
    return data

rows, results, startlist, upcoming = [], [], [], []
for i in range(60):
    values = {"start_order": i + 1, "license_no": f"HU{100000 + i}", "rider_name": f"Versenyző Ágnes {i}",
              "horse_name": f"Villám {i}", "club": "Lovasklub Kecskemét",
              "category": "Amatőr" if i % 3 else "Junior", "faults": 4 if i == 0 else 0,
              "time_seconds": 61.23 + i * 0.01}
    for field in range(25):
        values[f"field_{field}"] = None if field % 3 == 0 else field * 1.5
    rows.append({"row": i, "values": values})
    results.append({"rank": i + 1, "start_order": i + 1, "rider": values["rider_name"],
                    "horse": values["horse_name"], "club": values["club"], "category": values["category"],
                    "faults": values["faults"], "time": values["time_seconds"]})
    startlist.append({"start_order": i + 1, "rider_name": values["rider_name"],
                      "horse_name": values["horse_name"], "club": values["club"]})
    if i < 3:
        upcoming.append({"order": i + 2, "rider": values["rider_name"], "horse": values["horse_name"],
                         "status": "Felkészül"})
payload = {"payload": {"competition_id": "C1", "competition": "Nyitott kategória 120 cm", "current_order": 1,
                       "timer_running": True, "time_seconds": 0.2, "protocol_rows": rows,
                       "protocol_base_version": 0, "results": results, "startlist": startlist,
                       "upcoming": upcoming}}
body = json.dumps(payload, ensure_ascii=False).encode()
with open(f"{html}/../live_body.json", "wb") as out:
    out.write(body)
call(venue_port, "POST", "/api/events/E1/protocol-lock", json.dumps({"competition_id": "C1"}), headers)
call(venue_port, "PUT", "/api/events/E1/live", body, headers)

copies = {"live.json": (venue_port, "/api/live?event_id=E1"), "live-newest.json": (venue_port, "/api/live"),
          "live-trimmed.json": (venue_port, "/api/live?event_id=E1&view=ledwall"),
          "health.json": (web_port, "/api/health"),
          "openapi.json": (web_port, "/openapi.json"), "static/index.html": (web_port, "/static/index.html")}
for name, (port, path) in copies.items():
    with open(f"{html}/{name}", "wb") as out:
        out.write(call(port, "GET", path))
print(f"live payload written: {len(body):,} bytes; live answer {len(open(html + '/live.json', 'rb').read()):,} bytes")
PY
chmod -R a+rX "$work/html"

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes $bench_cpus;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    keepalive_requests 100000000;
    types { text/html html; application/json json; }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/html;
        location = /api/live { default_type "application/json; charset=utf-8"; alias $work/html/live.json; }
        location = /api/live-newest { default_type "application/json; charset=utf-8"; alias $work/html/live-newest.json; }
        location = /api/live-trimmed { default_type "application/json; charset=utf-8"; alias $work/html/live-trimmed.json; }
        location = /api/health { default_type "application/json; charset=utf-8"; alias $work/html/health.json; }
    }
}
CONF
taskset -c "$server_cpus" "$nginx_bin" -e "$work/logs/error.log" -c "$work/nginx.conf" -p "$work" -g 'daemon off;' &
children+=($!)
for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/api/health" && break
    sleep 0.05
done

# The goals: at least 0.9 of nginx's rate (0.7 for health, which asks the database) and a p99 within
# twice nginx's plus 1 ms.
printf '%-36s %5s %12s %9s %12s %9s %7s %8s %s\n' route conns "vyx req/s" "vyx p99" "nginx req/s" "ngx p99" ratio \
    "p99 goal" errors
read_routes=("web /api/health /api/health" "web /static/index.html /static/index.html"
    "web /openapi.json /openapi.json" "venue /api/live?event_id=E1 /api/live" "venue /api/live /api/live-newest"
    "venue /api/live?event_id=E1&view=ledwall /api/live-trimmed")
[[ ${VYX_WEB_BENCH_READS:-1} == 0 ]] && read_routes=()
for route in ${read_routes[@]+"${read_routes[@]}"}; do
    read -r server path nginx_path <<<"$route"
    port=$web_port
    [[ $server == venue ]] && port=$venue_port
    for count in $connections; do
        read -r vyx_rate vyx_p99 vyx_errors <<<"$(measure "http://127.0.0.1:$port$path" "$count")"
        read -r nginx_rate nginx_p99 _ <<<"$(measure "http://127.0.0.1:$nginx_port$nginx_path" "$count")"
        ratio=$(python3 -c "print(f'{$vyx_rate / max($nginx_rate, 1):.2f}')")
        goal=$(python3 -c "print('met' if $vyx_p99 <= 2 * $nginx_p99 + 1 else 'missed')")
        printf '%-36s %5s %12s %7sms %12s %7sms %7s %8s %s\n' "$path" "$count" "$vyx_rate" "$vyx_p99" \
            "$nginx_rate" "$nginx_p99" "$ratio" "$goal" "$vyx_errors"
    done
done

# Live writes: the same payload PUT again and again (unchanged rows, so every write is a new version
# and none conflicts), against the durable floor of plain SQLite on the same disk: WAL,
# synchronous=FULL, the same upsert and outbox insert, one commit per write.
cat >"$work/put_live.lua" <<LUA
wrk.method = "PUT"
local file = io.open("$work/live_body.json", "rb")
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Kavro-Key"] = "$venue_key"
wrk.headers["X-Kavro-Role"] = "tower"
wrk.headers["X-Kavro-Client"] = "web-core-bench"
LUA
floor_rate=$(taskset -c "$server_cpus" python3 - "$work/venue/db/floor.db" "$work/live_body.json" "$seconds" <<'PY'
import sqlite3, sys, time
path, body_path, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
payload = open(body_path, encoding="utf-8").read()
db = sqlite3.connect(path, isolation_level=None)
db.execute("PRAGMA journal_mode=WAL")
db.execute("PRAGMA synchronous=FULL")
db.execute("CREATE TABLE live_state (event_id TEXT PRIMARY KEY, payload TEXT NOT NULL, version INTEGER NOT NULL,"
           " updated_at TEXT NOT NULL, updated_by TEXT NOT NULL)")
db.execute("CREATE TABLE outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, operation_id TEXT UNIQUE, payload TEXT)")
writes, start = 0, time.monotonic()
while time.monotonic() - start < seconds:
    writes += 1
    db.execute("BEGIN IMMEDIATE")
    db.execute("INSERT INTO live_state VALUES (?, ?, ?, ?, ?) ON CONFLICT(event_id) DO UPDATE SET "
               "payload = excluded.payload, version = excluded.version, updated_at = excluded.updated_at, "
               "updated_by = excluded.updated_by", ("E1", payload, writes, str(time.time()), "bench"))
    db.execute("INSERT INTO outbox (operation_id, payload) VALUES (?, ?)", (f"op-{writes}", payload))
    db.execute("COMMIT")
print(f"{writes / (time.monotonic() - start):.0f}")
PY
)
# The tower renews its protocol lease while it writes, as the desktop does; the lease lapses otherwise.
renew_lease() {
    curl -sf -o /dev/null -X POST -H "X-Kavro-Key: $venue_key" -H "X-Kavro-Role: tower" \
        -H "X-Kavro-Client: web-core-bench" -H "Content-Type: application/json" \
        -d '{"competition_id": "C1"}' "http://127.0.0.1:$venue_port/api/events/E1/protocol-lock"
}
renew_lease
(
    while :; do
        sleep 2
        renew_lease || true
    done
) &
children+=($!)
for count in $connections; do
    read -r vyx_rate vyx_p99 vyx_errors <<<"$(measure "http://127.0.0.1:$venue_port/api/events/E1/live" "$count" \
        -s "$work/put_live.lua")"
    ratio=$(python3 -c "print(f'{$vyx_rate / max($floor_rate, 1):.2f}')")
    printf '%-36s %5s %12s %7sms %12s %9s %7s %8s %s\n' "PUT /api/events/E1/live" "$count" "$vyx_rate" "$vyx_p99" \
        "$floor_rate" "(sqlite)" "$ratio" "" "$vyx_errors"
done
