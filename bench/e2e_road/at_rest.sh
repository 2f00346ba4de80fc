#!/usr/bin/env bash
# The desktop at rest (bench_at_rest.cpp) of two builds side by side: 200 and 30 riders, the runs of the
# two builds interleaved on the same CPUs, one JSON line a run after the build's label.
#   `at_rest.sh BEFORE_BUILD AFTER_BUILD [rounds (2)]`; VYX_REST_BENCH_CPUS (default 12-14) and
#   VYX_REST_BENCH_SECONDS (default 60) change where and how long; VYX_REST_BENCH_RUNNING=1 sets the clock
#   running first (and adds the GUI thread's figure).
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: at_rest.sh BEFORE_BUILD AFTER_BUILD [rounds]" >&2; exit 2; }
cpus=${VYX_REST_BENCH_CPUS:-12-14}
seconds=${VYX_REST_BENCH_SECONDS:-60}
extra=()
[[ ${VYX_REST_BENCH_RUNNING:-} == 1 ]] && extra=(15 running)
for _ in $(seq "${3:-2}"); do
    for riders in 200 30; do
        for label in before after; do
            build=$1
            [[ $label == after ]] && build=$2
            echo "$label $(taskset -c "$cpus" "$build/bench/bench_e2e_at_rest" "$riders" "$seconds" "${extra[@]}" | tail -1)"
        done
    done
done
