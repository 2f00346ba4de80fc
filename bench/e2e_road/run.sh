#!/usr/bin/env bash
# The road of one timed finish under load, on the programs of the road tests: the desktop driver with
# the venue server it starts and the receiver on a pseudo-terminal, and the real `--public-web`.
#   1. reference: plain desktop intakes, one a second, to a fresh public web with 10,000 listeners on
#      the event, as bench/web_live drives it (first without, then with the GET load): intake to frame;
#   2. the road: one start list of 200 riders, every one timed (200 finishes), while 10,000 WebSocket
#      listeners hold the event and 1,000 GET /api/live a second ask for it: pty write to a listener's
#      frame (p50, p99, max) and each hop's share from the stored times (venue updated_at, web
#      updated_at), with the replica's replicated_at beside the road, printed beside step 1; and the
#      round's time at 10, 100 and 200 finished.
# The programs under test (with the driving side's reads and the road's headless page) run on N CPUs,
# the listeners and the GET load on N others: `run.sh [--cpus N] [build folder]`, N 4 unless given;
# the build needs the tests and the benchmarks (-DVYX_BUILD_BENCH=ON). VYX_ROAD_BENCH_LISTENERS
# (default 10000), VYX_ROAD_BENCH_FINISHES (the start list's riders, all timed; default 200),
# VYX_ROAD_BENCH_GETS (GET a second, default 1000) and VYX_LIVE_BENCH_INTAKES (default 20) change the
# sizes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/common/wrk_measure.sh"
parse_bench_args "$@"
build=$(cd "${bench_args[0]:-$root/build/default}" && pwd)
program="$build/bin/vyx-kavro-manager"
driving="$build/bench/bench_e2e_road"
listeners=${VYX_ROAD_BENCH_LISTENERS:-10000}
finishes=${VYX_ROAD_BENCH_FINISHES:-200}
gets=${VYX_ROAD_BENCH_GETS:-1000}
intakes=${VYX_LIVE_BENCH_INTAKES:-20}

for tool in python3 taskset; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "e2e_road: $tool is missing (scripts/install-deps.sh installs the benchmark tools)" >&2; exit 1; }
done
[[ -x "$program" ]] || { echo "e2e_road: $program is not built" >&2; exit 1; }
[[ -x "$driving" ]] ||
    { echo "e2e_road: $driving is not built (configure with the tests and -DVYX_BUILD_BENCH=ON)" >&2; exit 1; }
pin_cpus
# Every listener is a descriptor here and one in the web.
ulimit -n "$(ulimit -Hn)"

bench_name=e2e_road
source "$root/bench/common/public_web.sh"

echo "1. reference: plain intakes to a fresh public web"
start_web "$program" "$work/reference"
taskset -c "$client_cpus" python3 "$root/bench/e2e_road/road_load.py" reference "$web_port" "$listeners" \
    "$intakes" "$gets" "$work/reference.json"
stop_web

echo "2. the road: desktop, venue server and public web"
taskset -c "$client_cpus" python3 "$root/bench/e2e_road/road_load.py" road "$listeners" "$gets" \
    "$work/reference.json" taskset -c "$server_cpus" "$driving" "$finishes"
