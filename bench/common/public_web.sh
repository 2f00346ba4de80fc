# Sourced by the harnesses that start the real `--public-web` on loopback; the caller sets bench_name
# (the prefix of its messages) and has run pin_cpus (bench/common/wrk_measure.sh).

# A fresh work folder ($work) and the children started here, all ended when the harness exits.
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

# Starts the given program as the public web on a fresh database folder, on the servers' CPUs, with
# the developer administrator token of bench/common/live_load.py; sets web_port.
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
    [[ -n "$web_port" ]] || { echo "$bench_name: the public web did not start:" >&2; cat "$folder/web.log" >&2; exit 1; }
}

# Ends the web started last.
stop_web() {
    kill "${children[-1]}" 2>/dev/null || true
    wait "${children[-1]}" 2>/dev/null || true
    unset 'children[-1]'
}
