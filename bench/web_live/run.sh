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

work=$(mktemp -d)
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

# Starts the given program as the public web on a fresh database folder; sets web_port.
start_web() {
    local binary=$1 folder=$2
    mkdir -p "$folder/data" "$folder/output"
    (
        cd "$folder"
        exec taskset -c "$server_cpus" env VYX_DATABASE_URL="sqlite:///$folder/data/web.db" VYX_ADMIN_TOKEN=bench-admin-token-of-thirty-two-characters VYX_PUBLIC_WEB_PORT=0 \
            VYX_APP_DATA_DIR="$folder/data" VYX_OUTPUT_DIR="$folder/output" \
            VYX_PUBLIC_WEB_HOST=127.0.0.1 "$binary" --public-web >"$folder/web.log" 2>&1
    ) &
    children+=($!)
    web_port=""
    for _ in $(seq 600); do
        web_port=$(grep -o "public web on 127.0.0.1:[0-9]*" "$folder/web.log" 2>/dev/null | head -1 | sed "s/.*://") || true
        [[ -n "$web_port" ]] && break
        kill -0 "${children[-1]}" 2>/dev/null || break
        sleep 0.05
    done
    [[ -n "$web_port" ]] || { echo "web_live: the public web did not start:" >&2; cat "$folder/web.log" >&2; exit 1; }
}

# Ends the web started last.
stop_web() {
    kill "${children[-1]}" 2>/dev/null || true
    wait "${children[-1]}" 2>/dev/null || true
    unset 'children[-1]'
}

mkdir -p "$work/html" "$work/logs"
# step: "listeners" (1., also written to the results file as "label<TAB>p50<TAB>p99<TAB>max" lines)
# or "answer" (2.).
cat >"$work/live.py" <<'PY'
import base64, http.client, json, multiprocessing, os, selectors, socket, struct, sys, time

port, listener_count, intake_count, html = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
step, results_file = sys.argv[5], sys.argv[6]
admin = {"X-Admin-Token": "bench-admin-token-of-thirty-two-characters", "Content-Type": "application/json"}

def call(method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request(method, path, body=body, headers=admin)
    answer = connection.getresponse()
    data = answer.read()
    if answer.status != 200:
        sys.exit(f"web_live: {method} {path} answered {answer.status}: {data[:300]!r}")
    return data

def intake_body(event, number, starts, clock, running=True):
    startlist = [{"start_order": i + 1, "license_no": f"HU{number:02d}{i:04d}", "rider_name": f"Versenyző Ágnes {i}",
                  "horse_no": f"L{number:02d}{i:04d}", "horse_name": f"Villám {i}", "club": "Lovasklub Kecskemét",
                  "category": "Amatőr" if i % 3 else "Junior", "planned_start_time": f"{8 + i // 20}:{(i % 20) * 3:02d}"}
                 for i in range(starts)]
    results = [{"rank": i + 1, "start_order": i + 1, "rider": f"Versenyző Ágnes {i}", "horse": f"Villám {i}",
                "club": "Lovasklub Kecskemét", "status": "FINISHED", "faults": 4 if i % 5 == 0 else 0,
                "time": 61.23 + i * 0.01} for i in range(starts // 2)]
    payload = {"competition": f"{number}.) 120 cm", "competition_id": f"C{number}", "protocol_session_active": True,
               "timer_running": running, "time_seconds": clock, "time_display": f"{clock:.2f}",
               "current_order": str(starts // 2 + 1), "current_rider": f"Versenyző Ágnes {starts // 2}",
               "current_horse": f"Villám {starts // 2}", "results": results,
               "upcoming": [{"order": starts // 2 + 2, "rider": "Következő", "status": "Felkészül"}],
               "startlist": startlist}
    return json.dumps({"event_name": "Live bench", "competition": payload["competition"],
                       "competition_external_id": f"C{number}", "payload": payload,
                       "startlist": startlist}, ensure_ascii=False).encode()

# 1. Listeners and intake-to-frame latency.

def handshake(sock):
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /ws/events/L1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: {key}\r\n\r\n").encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            sys.exit("web_live: a listener was refused")
        data += chunk
    if b" 101 " not in data.split(b"\r\n", 1)[0]:
        sys.exit(f"web_live: upgrade refused: {data[:200]!r}")
    return data.split(b"\r\n\r\n", 1)[1]

# The listeners are spread over several processes so that reading 10,000 frames is not what gets
# measured; every process stamps arrivals with the same monotonic clock.
workers = min(8, len(os.sched_getaffinity(0)))

def listen(count, ready, results, stop, worker=0):
    selector = selectors.DefaultSelector()
    buffers = {}
    for i in range(count):
        # The web holds at most 64 listeners per client address: the crowd comes from many loopback
        # addresses, 32 listeners each.
        group = worker * 1000 + i // 32
        sock = socket.create_connection(("127.0.0.1", port),
                                        source_address=(f"127.3.{group // 256}.{group % 256}", 0))
        buffers[sock.fileno()] = handshake(sock)
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ)
    ready.put(count)
    arrivals = []
    while not stop.is_set():
        for key, _ in selector.select(timeout=0.05):
            fd = key.fileobj.fileno()
            try:
                chunk = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            if not chunk:
                selector.unregister(key.fileobj)
                continue
            now = time.monotonic()
            got, buffers[fd] = frames(buffers[fd] + chunk)
            for frame in got:
                marker = frame.find(b'"version":')
                arrivals.append((int(frame[marker + 10:].rstrip(b"}")), now))
    results.put(arrivals)

def frames(data):
    out = []
    while len(data) >= 2:
        length = data[1] & 0x7f
        offset = 2
        if length == 126:
            if len(data) < 4:
                break
            length = struct.unpack(">H", data[2:4])[0]
            offset = 4
        if len(data) < offset + length:
            break
        out.append(data[offset:offset + length])
        data = data[offset + length:]
    return out, data

def measure(label):
    ready, results, stop = multiprocessing.Queue(), multiprocessing.Queue(), multiprocessing.Event()
    share = [listener_count // workers + (1 if i < listener_count % workers else 0) for i in range(workers)]
    processes = [multiprocessing.Process(target=listen, args=(n, ready, results, stop, w))
                 for w, n in enumerate(share)]
    for process in processes:
        process.start()
    for _ in processes:
        ready.get()
    sent = {}
    answered = []
    for round_ in range(intake_count):
        begin = time.monotonic()
        answer = json.loads(call("PUT", "/api/admin/sync/events/L1/live", intake_body("L1", 1, 60, round_ + 0.5)))
        sent[answer["version"]] = begin
        answered.append((time.monotonic() - begin) * 1000)
        time.sleep(max(0.0, 1.0 - (time.monotonic() - begin)))
    time.sleep(1.0)
    stop.set()
    arrivals = []
    for _ in processes:
        arrivals.extend(results.get())
    for process in processes:
        process.join()
    latencies = sorted((at - sent[version]) * 1000 for version, at in arrivals if version in sent)
    missing = listener_count * len(sent) - len(latencies)
    p99 = latencies[int(len(latencies) * 0.99) - 1]
    print(f"{label:<44} intakes {len(sent):3d}  frames {len(latencies):7d}  missing {missing:5d}  "
          f"p50 {latencies[len(latencies) // 2]:7.2f} ms  p99 {p99:7.2f} ms  max {latencies[-1]:7.2f} ms  "
          f"(intake answer p50 {sorted(answered)[len(answered) // 2]:.2f} ms)", flush=True)
    with open(results_file, "a") as out:
        out.write(f"{label}\t{latencies[len(latencies) // 2]:.2f}\t{p99:.2f}\t{latencies[-1]:.2f}\n")

if step == "listeners":
    call("PUT", "/api/admin/sync/events/L1/live", intake_body("L1", 1, 60, 0.0))
    measure(f"{listener_count} reading listeners")
    # A listener that never reads: its receive buffer kept small so that it fills at once.
    stalled = socket.socket()
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.connect(("127.0.0.1", port))
    handshake(stalled)
    measure(f"{listener_count} reading + 1 that never reads")
else:
    # 2. An event of 40 competitions x 120 starts for the cached live answer.
    for number in range(1, 41):
        call("PUT", "/api/admin/sync/events/B1/live", intake_body("B1", number, 120, 1.0, running=False))
    with open(f"{html}/live.json", "wb") as out:
        out.write(call("GET", "/api/live?event_id=B1"))
    print(f"live answer of B1: {os.path.getsize(html + '/live.json'):,} bytes")
PY

run_live() {
    taskset -c "$client_cpus" python3 "$work/live.py" "$web_port" "$listeners" "$intakes" "$work/html" "$@"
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
