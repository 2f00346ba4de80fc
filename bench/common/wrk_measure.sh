# Sourced by the benchmark harnesses that drive the real binaries with wrk; the caller sets $seconds.
# A harness pins the server under test and nginx to the same CPUs and wrk to others (pin_cpus), so
# that both servers get the same share of the machine and wrk takes none of it.

# Reads "--cpus N" (default 4) from the harness's arguments; the rest stay in bench_args.
bench_cpus=4
bench_args=()
parse_bench_args() {
    while (($#)); do
        case $1 in
        --cpus)
            bench_cpus=$2
            shift 2
            ;;
        --cpus=*)
            bench_cpus=${1#--cpus=}
            shift
            ;;
        *)
            bench_args+=("$1")
            shift
            ;;
        esac
    done
    [[ $bench_cpus =~ ^[1-9][0-9]*$ ]] || { echo "bench: --cpus takes a whole number" >&2; return 1; }
}

# Splits the CPUs this shell may use: the first $bench_cpus for the servers (server_cpus), the next
# $bench_cpus for wrk and other clients (client_cpus), both as taskset lists.
pin_cpus() {
    local allowed
    read -r -a allowed <<<"$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
    if ((${#allowed[@]} < 2 * bench_cpus)); then
        echo "bench: --cpus $bench_cpus needs $((2 * bench_cpus)) CPUs, this shell may use ${#allowed[@]}" >&2
        return 1
    fi
    server_cpus=$(IFS=,; echo "${allowed[*]:0:bench_cpus}")
    client_cpus=$(IFS=,; echo "${allowed[*]:bench_cpus:bench_cpus}")
    echo "servers and nginx on CPUs $server_cpus (nginx worker_processes $bench_cpus), wrk on CPUs $client_cpus;" \
        "load:$(uptime | sed 's/.*load average//')" >&2
}

# One wrk run on the clients' CPUs: prints "<requests/s> <p99 ms> <errors>"; more arguments go to wrk
# (a script).
measure() {
    local url=$1 count=$2 output
    shift 2
    output=$(taskset -c "$client_cpus" wrk -t"$bench_cpus" -c"$count" -d"${seconds}s" --latency "$@" "$url")
    python3 - "$output" <<'PY'
import re, sys
text = sys.argv[1]
rate = float(re.search(r"Requests/sec:\s*([0-9.]+)", text).group(1))
p99 = re.search(r"99%\s+([0-9.]+)(us|ms|s)\b", text)
scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}
p99_ms = float(p99.group(1)) * scale[p99.group(2)] if p99 else float("nan")
errors = 0
if m := re.search(r"Non-2xx or 3xx responses:\s*([0-9]+)", text):
    errors += int(m.group(1))
if m := re.search(r"Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+)", text):
    errors += sum(int(n) for n in m.groups())
print(f"{rate:.0f} {p99_ms:.2f} {errors}")
PY
}
