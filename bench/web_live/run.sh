#!/usr/bin/env bash
# The public web's live path on loopback: starts `--public-web` from the build folder given as the
# first argument and
#   1. keeps 10,000 WebSocket listeners on one event while a desktop intake arrives every second, and
#      prints the p99 and the maximum of intake-to-frame latency, first with every listener reading,
#      then with one more listener that never reads;
#   2. fills an event with 40 competitions of 120 starts, copies the cached GET /api/live answer into
#      an nginx root and drives both with wrk (4 threads; 8, 64 and 256 connections).
# The web and nginx (worker_processes N) run on the same N CPUs, the listeners and wrk (N threads) on
# N others: `run.sh [--cpus N] [build folder [reference build folder]]`, N 4 unless given. With a
# reference build, step 1 runs on both programs in turn (reference first) and prints the ratios of
# their latencies beside them.
# VYX_LIVE_BENCH_LISTENERS (default 10000), VYX_LIVE_BENCH_INTAKES (default 20) and
# VYX_WEB_BENCH_SECONDS (default 5) change the sizes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/common/wrk_measure.sh"
parse_bench_args "$@"
build=$(cd "${bench_args[0]:-$root/build/default}" && pwd)
program="$build/bin/vyx-kavro-manager"
reference=""
if [[ -n "${bench_args[1]:-}" ]]; then
    reference="$(cd "${bench_args[1]}" && pwd)/bin/vyx-kavro-manager"
    [[ -x "$reference" ]] || { echo "web_live: $reference is not built" >&2; exit 1; }
fi
listeners=${VYX_LIVE_BENCH_LISTENERS:-10000}
intakes=${VYX_LIVE_BENCH_INTAKES:-20}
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
pin_cpus
# Every listener is a descriptor here and one in the server.
ulimit -n "$(ulimit -Hn)"

bench_name=web_live
source "$root/bench/common/public_web.sh"

mkdir -p "$work/html" "$work/logs"
# step: "listeners" (1., also written to the results file as "label<TAB>p50<TAB>p99<TAB>max" lines)
# or "answer" (2.).
cat >"$work/live.py" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[7])
from live_load import call, intake_body, measure_intakes, handshake
import socket

port, listener_count, intake_count, html = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
step, results_file = sys.argv[5], sys.argv[6]

if step == "listeners":
    # 1. Listeners and intake-to-frame latency.
    call(port, "PUT", "/api/admin/sync/events/L1/live", intake_body(1, 60, 0.0), what="web_live")
    measure_intakes(port, "L1", listener_count, intake_count, f"{listener_count} reading listeners", results_file,
                    what="web_live")
    # A listener that never reads: its receive buffer kept small so that it fills at once.
    stalled = socket.socket()
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.connect(("127.0.0.1", port))
    handshake(stalled, "L1")
    measure_intakes(port, "L1", listener_count, intake_count, f"{listener_count} reading + 1 that never reads",
                    results_file, what="web_live")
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
        "$root/bench/common"
}

if [[ -n "$reference" ]]; then
    echo "reference: $reference"
    start_web "$reference" "$work/reference"
    run_live listeners "$work/reference.tsv"
    stop_web
    echo "candidate: $program"
fi
start_web "$program" "$work/candidate"
run_live listeners "$work/candidate.tsv"
if [[ -n "$reference" ]]; then
    printf '%-44s %12s %12s %12s %12s %9s\n' "intake to frame" "ref p50" "ref p99" "p50" "p99" "p99 ratio"
    paste "$work/reference.tsv" "$work/candidate.tsv" | while IFS=$'\t' read -r label rp50 rp99 _ _ p50 p99 _; do
        ratio=$(python3 -c "print(f'{$p99 / max($rp99, 0.001):.2f}')")
        printf '%-44s %9s ms %9s ms %9s ms %9s ms %9s\n' "$label" "$rp50" "$rp99" "$p50" "$p99" "$ratio"
    done
fi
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
