#!/usr/bin/env bash
# Runs every benchmark program of the build folder given as the first argument, then the harnesses
# that drive the shipped binaries (bench/*/run.sh, given the build folder).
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
for harness in "$(dirname "$0")"/../bench/*/run.sh; do
    found=1
    echo "== $(basename "$(dirname "$harness")")"
    "$harness" "$build_dir"
done
if [[ $found -eq 0 ]]; then
    echo "run-benchmarks: no benchmark programs in $build_dir/bench"
fi
