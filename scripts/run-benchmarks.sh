#!/usr/bin/env bash
# Runs every benchmark program of the build folder given as the first argument.
set -euo pipefail
build_dir=${1:-build/default}
shopt -s nullglob
found=0
for program in "$build_dir"/bench/bench_*; do
    [[ -x "$program" ]] || continue
    found=1
    echo "== $(basename "$program")"
    "$program" --benchmark_min_time=0.2 "${@:2}"
done
if [[ $found -eq 0 ]]; then
    echo "run-benchmarks: no benchmark programs in $build_dir/bench"
fi
