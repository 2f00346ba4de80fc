# Sourced by the benchmark harnesses that drive the real binaries with wrk; the caller sets $seconds.

# One wrk run: prints "<requests/s> <p99 ms> <errors>"; more arguments go to wrk (a script).
measure() {
    local url=$1 count=$2 output
    shift 2
    output=$(wrk -t4 -c"$count" -d"${seconds}s" --latency "$@" "$url")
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
