#!/usr/bin/env bash
# Two service instances on one PostgreSQL database behind nginx, as docs/deploy.md sets them up:
# one instance is killed in the middle of a 50-page search made with the tool's own HTTP client,
# and all 50 pages must arrive. Before that, a third process's import is served by both, and a
# search goes through nginx over TLS. Needs the throw-away cluster of scripts/test.sh (TOVIK_PG_URI).
#   nginx_failover.sh TOVIKBT_INDEX FETCH_PAGES
set -euo pipefail
index=$1
fetch=$2
: "${TOVIK_PG_URI:?is not set: run the PostgreSQL tests through scripts/test.sh}"

work=$(mktemp -d)
db=tovik_failover_$$
pids=()
cleanup() {
    # TERM, so that nginx's master stops its workers rather than leaving them behind.
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    psql -q "$TOVIK_PG_URI" -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

psql -q "$TOVIK_PG_URI" -c "CREATE DATABASE $db"
uri=${TOVIK_PG_URI/\/postgres\?//$db?}

# 1,200 entries with the keyword, 60 pages of hits.
for i in $(seq 1 1200); do
    printf 'Failover Item %d\t%d\t2020-01-%02d\t1\t%040x\n' "$i" "$i" $((i % 28 + 1)) "$i"
done >"$work/catalog.tsv"

# Both instances start at once on the empty database: one of them creates the schema.
start_instance() {  # name, then more arguments for the service
    local name=$1
    shift
    "$index" --db "$uri" --listen 127.0.0.1:0 "$@" 2>"$work/$name.log" &
    pids+=($!)
}
start_instance a --import "$work/catalog.tsv"
pid_a=${pids[-1]}
start_instance b
port_of() {  # waits for the instance's "serving on" line, 30 s at most
    for _ in $(seq 300); do
        local line
        line=$(grep -o 'serving on http://127.0.0.1:[0-9]*' "$work/$1.log" || true)
        if [ -n "$line" ]; then
            echo "${line##*:}"
            return 0
        fi
        sleep 0.1
    done
    echo "instance $1 did not start:" >&2
    cat "$work/$1.log" >&2
    return 1
}
port_a=$(port_of a)
port_b=$(port_of b)

# Both instances give the same replies; b sees what a imported.
"$fetch" same "http://127.0.0.1:$port_a/search" "http://127.0.0.1:$port_b/search" failover

# A third process imports a title that ranks first: both instances, whose rankings of the
# keyword are cached now, serve it on their next search.
newcomer=0000000000000000000000000000000000c0ffee
printf 'Failover Newcomer\t1\t2021-01-01\t1\t%s\n' "$newcomer" >"$work/newcomer.tsv"
start_instance c --import "$work/newcomer.tsv"
port_of c >/dev/null
kill -TERM "${pids[-1]}"
for port in "$port_a" "$port_b"; do
    if ! curl -sf -d 'target=failover&currentPage=1' "http://127.0.0.1:$port/search" |
        grep -q "$newcomer"; then
        echo "the instance on port $port did not serve the entry another process imported" >&2
        exit 1
    fi
done

# nginx also terminates TLS, with a certificate made here for 127.0.0.1.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
port_t=$("$fetch" free-port)

port_n=$("$fetch" free-port)
mkdir -p "$work/nginx"
user=
[ "$(id -u)" -eq 0 ] && user="user root;"
cat >"$work/nginx.conf" <<CONF
$user
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    upstream tovik {
        server 127.0.0.1:$port_a max_fails=1 fail_timeout=30s;
        server 127.0.0.1:$port_b max_fails=1 fail_timeout=30s;
        keepalive 8;
    }
    server {
        listen 127.0.0.1:$port_n;
        listen 127.0.0.1:$port_t ssl;
        ssl_certificate $work/cert.pem;
        ssl_certificate_key $work/key.pem;
        location / {
            proxy_pass http://tovik;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_next_upstream error timeout non_idempotent;
            proxy_connect_timeout 2s;
        }
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" -g 'daemon off;' &
pids+=($!)
"$fetch" wait "http://127.0.0.1:$port_n/"
hits=$(curl -sf --cacert "$work/cert.pem" -d 'target=failover&currentPage=1' \
    "https://127.0.0.1:$port_t/search" | grep -o 'magnet:?xt=urn:btih:[0-9a-f]*' | sort -u | wc -l)
if [ "$hits" -ne 20 ]; then
    echo "a search over TLS through nginx found $hits hits" >&2
    exit 1
fi

"$fetch" pages "http://127.0.0.1:$port_n/search" failover 50 25 "$pid_a"
