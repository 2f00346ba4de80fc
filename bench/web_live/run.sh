#!/usr/bin/env bash
# The public web's live path on loopback: starts `--public-web` from the build folder given as the
# first argument and
#   1. keeps 10,000 WebSocket listeners on one event while a desktop intake arrives every second, and
#      prints the p50, p99 and the maximum of intake-to-frame latency, first with every listener
#      reading, then with one more listener that never reads. The same runs go, alternated, against
#      bench/web_live_reference of the same build: a bare Beast server that takes the same listeners
#      and writes the same frame (the public web's own, taken from it first) to each on every PUT, the
#      floor of the kernel's sends and the listeners' reads on these CPUs. Every figure comes also as
#      "kernel": up to the moment the kernel had the frame on the listener's socket, which leaves out
#      the python pool's own delay (also printed). A summary gives the medians and ranges of the rounds
#      and the ratio of the public web's p99 to the floor's.
#   2. fills an event with 40 competitions of 120 starts, copies the cached GET /api/live answer into
#      an nginx root and drives both with wrk (4 threads; 8, 64 and 256 connections).
# The web and nginx (worker_processes N) run on the same N CPUs, the listeners and wrk (N threads) on
# N others: `run.sh [--cpus N] [build folder [base build folder]]`, N 4 unless given. With a base
# build, step 1 runs its web too, in the same rotation, and its p99 ratio is printed beside.
# VYX_LIVE_BENCH_LISTENERS (default 10000), VYX_LIVE_BENCH_INTAKES (default 20),
# VYX_LIVE_BENCH_ROUNDS (rounds of step 1, default 3), VYX_LIVE_BENCH_WORKERS (listener processes,
# default one per client CPU up to 8) and VYX_WEB_BENCH_SECONDS (default 5) change the sizes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/common/wrk_measure.sh"
parse_bench_args "$@"
build=$(cd "${bench_args[0]:-$root/build/default}" && pwd)
program="$build/bin/vyx-kavro-manager"
floor="$build/bench/web_live_reference"
base=""
if [[ -n "${bench_args[1]:-}" ]]; then
    base="$(cd "${bench_args[1]}" && pwd)/bin/vyx-kavro-manager"
    [[ -x "$base" ]] || { echo "web_live: $base is not built" >&2; exit 1; }
fi
listeners=${VYX_LIVE_BENCH_LISTENERS:-10000}
intakes=${VYX_LIVE_BENCH_INTAKES:-20}
rounds=${VYX_LIVE_BENCH_ROUNDS:-3}
workers=${VYX_LIVE_BENCH_WORKERS:-0}
seconds=${VYX_WEB_BENCH_SECONDS:-5}
connections=${VYX_WEB_BENCH_CONNECTIONS:-"8 64 256"}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

for tool in wrk "$nginx_bin" python3 taskset; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "web_live: $tool is missing (scripts/install-deps.sh installs the benchmark tools)" >&2
        exit 1
    fi
done
[[ -x "$program" ]] || { echo "web_live: $program is not built" >&2; exit 1; }
[[ -x "$floor" ]] || { echo "web_live: $floor is not built (configure with -DVYX_BUILD_BENCH=ON)" >&2; exit 1; }
pin_cpus
# Every listener is a descriptor here and one in the server.
ulimit -n "$(ulimit -Hn)"

bench_name=web_live
source "$root/bench/common/public_web.sh"

mkdir -p "$work/html" "$work/logs"
# step: "frame" (the text of the live frame an intake brings, written to the results file),
# "listeners" (1., also written to the results file as "label<TAB>p50<TAB>p99<TAB>max<TAB>kernel p50
# <TAB>kernel p99<TAB>pool's delay p50<TAB>pool's delay p99" lines) or "answer" (2.).
cat >"$work/live.py" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[7])
from live_load import call, frames, intake_body, measure_intakes, handshake
import socket

port, listener_count, intake_count, html = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
step, results_file, workers = sys.argv[5], sys.argv[6], int(sys.argv[8]) or None

if step == "frame":
    call(port, "PUT", "/api/admin/sync/events/L1/live", intake_body(1, 60, 0.0), what="web_live")
    listener = socket.create_connection(("127.0.0.1", port))
    data = handshake(listener, "L1")
    call(port, "PUT", "/api/admin/sync/events/L1/live", intake_body(1, 60, 0.5), what="web_live")
    while True:
        got, data = frames(data)
        live = [frame for frame in got if b'"type":"live"' in frame]
        if live:
            break
        chunk = listener.recv(65536)
        if not chunk:
            sys.exit("web_live: the listener was closed before a live frame came")
        data += chunk
    with open(results_file, "wb") as out:
        out.write(live[0])
    print(f"live frame: {len(live[0]):,} bytes of text")
elif step == "listeners":
    # 1. Listeners and intake-to-frame latency.
    call(port, "PUT", "/api/admin/sync/events/L1/live", intake_body(1, 60, 0.0), what="web_live")
    measure_intakes(port, "L1", listener_count, intake_count, f"{listener_count} reading listeners", results_file,
                    what="web_live", kernel_stamps=True, workers=workers)
    # A listener that never reads: its receive buffer kept small so that it fills at once.
    stalled = socket.socket()
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.connect(("127.0.0.1", port))
    handshake(stalled, "L1")
    measure_intakes(port, "L1", listener_count, intake_count, f"{listener_count} reading + 1 that never reads",
                    results_file, what="web_live", kernel_stamps=True, workers=workers)
else:
    # 2. An event of 40 competitions x 120 starts for the cached live answer.
    for number in range(1, 41):
        call(port, "PUT", "/api/admin/sync/events/B1/live", intake_body(number, 120, 1.0, running=False),
             what="web_live")
    with open(f"{html}/live.json", "wb") as out:
        out.write(call(port, "GET", "/api/live?event_id=B1", what="web_live"))
    print(f"live answer of B1: {os.path.getsize(html + '/live.json'):,} bytes")
PY

run_live() {
    taskset -c "$client_cpus" python3 "$work/live.py" "$web_port" "$listeners" "$intakes" "$work/html" "$@" \
        "$root/bench/common" "$workers"
}

# The floor on the servers' CPUs, with as many io threads as it has CPUs there; sets web_port.
start_floor() {
    local folder=$1
    mkdir -p "$folder"
    taskset -c "$server_cpus" "$floor" "$work/frame.json" >"$folder/floor.log" 2>&1 &
    children+=($!)
    web_port=""
    for _ in $(seq 200); do
        web_port=$(grep -o "reference on 127.0.0.1:[0-9]*" "$folder/floor.log" 2>/dev/null | sed "s/.*://") || true
        [[ -n "$web_port" ]] && break
        sleep 0.05
    done
    [[ -n "$web_port" ]] || { echo "web_live: the floor did not start:" >&2; cat "$folder/floor.log" >&2; exit 1; }
}

# The frame the floor sends: the public web's own answer to the same intake.
start_web "$program" "$work/frame"
run_live frame "$work/frame.json"
stop_web

# 1. Round after round, each program in turn, the first one moving on by one every round.
names=(floor candidate)
[[ -n "$base" ]] && names=(floor base candidate)
for ((round = 0; round < rounds; ++round)); do
    for ((turn = 0; turn < ${#names[@]}; ++turn)); do
        name=${names[(round + turn) % ${#names[@]}]}
        echo "round $((round + 1)): $name"
        case $name in
        floor) start_floor "$work/$name-$round" ;;
        base) start_web "$base" "$work/$name-$round" ;;
        candidate) start_web "$program" "$work/$name-$round" ;;
        esac
        run_live listeners "$work/$name-$round.tsv"
        stop_web
        sed "s/^/$name\t$round\t/" "$work/$name-$round.tsv" >>"$work/rounds.tsv"
    done
done
python3 - "$work/rounds.tsv" <<'PY'
import statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
names = list(dict.fromkeys(row[0] for row in rows))
labels = list(dict.fromkeys(row[2] for row in rows))
columns = {"p50": 3, "p99": 4, "kernel p50": 6, "kernel p99": 7, "pool's delay p99": 9}
def values(name, label, column):
    return [float(row[columns[column]]) for row in rows if row[0] == name and row[2] == label]
def shown(numbers):
    return f"{statistics.median(numbers):7.2f} ({min(numbers):.1f}-{max(numbers):.1f})"
print(f"\nintake to frame, {len(set(row[1] for row in rows))} rounds: median (range) in ms")
for label in labels:
    print(label)
    print(f"  {'':<10}" + "".join(f"{column:>22}" for column in columns))
    for name in names:
        print(f"  {name:<10}" + "".join(f"{shown(values(name, label, column)):>22}" for column in columns))
    floor = values("floor", label, "p99")
    kernel_floor = values("floor", label, "kernel p99")
    for name in names[1:]:
        ratio = statistics.median(values(name, label, "p99")) / max(statistics.median(floor), 0.001)
        kernel = statistics.median(values(name, label, "kernel p99")) / max(statistics.median(kernel_floor), 0.001)
        per_round = [ours / max(ref, 0.001) for ours, ref in zip(values(name, label, "p99"), floor)]
        print(f"  {name} p99 / floor p99: {ratio:.2f} (rounds {min(per_round):.2f}-{max(per_round):.2f}); "
              f"kernel p99 / floor's: {kernel:.2f}")
PY
start_web "$program" "$work/candidate"
run_live answer "$work/candidate.tsv"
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
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/html;
        location = /api/live { default_type "application/json; charset=utf-8"; alias $work/html/live.json; }
    }
}
CONF
taskset -c "$server_cpus" "$nginx_bin" -e "$work/logs/error.log" -c "$work/nginx.conf" -p "$work" -g 'daemon off;' &
children+=($!)
for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/api/live" && break
    sleep 0.05
done


printf '%-24s %5s %12s %9s %12s %9s %7s %s\n' route conns "vyx req/s" "vyx p99" "nginx req/s" "ngx p99" ratio errors
for count in $connections; do
    read -r vyx_rate vyx_p99 vyx_errors <<<"$(measure "http://127.0.0.1:$web_port/api/live?event_id=B1" "$count")"
    read -r nginx_rate nginx_p99 _ <<<"$(measure "http://127.0.0.1:$nginx_port/api/live" "$count")"
    ratio=$(python3 -c "print(f'{$vyx_rate / max($nginx_rate, 1):.2f}')")
    printf '%-24s %5s %12s %7sms %12s %7sms %7s %s\n' "/api/live?event_id=B1" "$count" "$vyx_rate" "$vyx_p99" \
        "$nginx_rate" "$nginx_p99" "$ratio" "$vyx_errors"
done
