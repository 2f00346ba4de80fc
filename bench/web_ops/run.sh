#!/bin/sh
# An update package upload through the real server on loopback: MB/s and the growth of peak resident
# memory (client and server share the process; both stream, so it stays flat). VYX_BENCH_UPLOAD_MB
# sets the package size (default 250).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VYX_BUILD_DIR:-$root/build/default}
cmake --build "$build" --target bench_web_ops -j 5 >/dev/null
"$build/bench/bench_web_ops" --benchmark_counters_tabular=true
