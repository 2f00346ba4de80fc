#!/bin/sh
# Cached public GETs per second with 8 client threads: the public web against nginx serving the
# same bytes from a file, both on 127.0.0.1. Installs nginx with apt when it is missing.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VYX_BUILD_DIR:-$root/build/bench-web-core}
work=$(mktemp -d)
nginx_pid=""
# nginx's workers drop to an unprivileged user: they must be able to read the folder.
chmod 755 "$work"
cleanup() {
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nginx-light >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYX_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_web_core -j 6 >/dev/null
bench="$build/bench/bench_web_core"

mkdir -p "$work/html/api" "$work/logs"
echo "== public web (response cache, router, middleware)"
VYX_BENCH_DUMP="$work/html/api/live" "$bench" --benchmark_counters_tabular=true | tee "$work/vyx.txt"

chmod -R a+rX "$work/html"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 100000000;
    types { }
    default_type "application/json; charset=utf-8";
    server {
        listen 127.0.0.1:$port;
        root $work/html;
        location /api/ { add_header Cache-Control "no-store"; add_header Pragma "no-cache"; add_header Expires "0"; }
    }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work" -g 'daemon off;' &
nginx_pid=$!
sleep 1
echo "== nginx (same bytes from a file, 4 workers)"
VYX_BENCH_TARGET_PORT=$port "$bench" --benchmark_counters_tabular=true | tee "$work/nginx.txt"

python3 - "$work/vyx.txt" "$work/nginx.txt" <<'PY'
import re, sys
def rate(path):
    text = open(path).read()
    m = re.search(r'items_per_second=([0-9.]+)([kM]?)/s', text) or re.search(r'([0-9.]+)([kM]?)/s\s*$', text, re.M)
    value = float(m.group(1)) * {'': 1, 'k': 1e3, 'M': 1e6}[m.group(2)]
    return value
vyx, nginx = rate(sys.argv[1]), rate(sys.argv[2])
print(f"public web {vyx:,.0f} req/s, nginx {nginx:,.0f} req/s, ratio {vyx / nginx:.2f}")
PY
