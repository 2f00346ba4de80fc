#!/bin/sh
# The desktop synchronisation guard on an organiser credential: p50/p99 per call, beside the shared
# token path; and a failed sign-in for a known and for an unknown account, side by side. Pass VYX_BENCH_POSTGRES_URL to measure on PostgreSQL.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VYX_BUILD_DIR:-$root/build/bench-web-access}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYX_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_web_access -j 5 >/dev/null
"$build/bench/bench_web_access" --benchmark_counters_tabular=true
