#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the tests: initdb into a folder of the build, served on
# a Unix socket there only (no TCP), run as an unprivileged user when started as root.
# Sourced by test.sh:
#   tovik_pg_start DIR   starts it and exports TOVIK_PG_URI (an admin URI) and TOVIK_PG_BIN
#   tovik_pg_stop        stops it and removes DIR (safe to call twice)

TOVIK_PG_BIN=/usr/lib/postgresql/15/bin
TOVIK_PG_PORT=54329
tovik_pg_dir=

# Runs a command as the cluster's owner.
tovik_pg_as() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

tovik_pg_start() {
    local dir home
    dir=$(realpath -m "$1")
    home=$dir
    tovik_pg_stop_dir "$dir"  # one left over from a run that was killed
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    # A checkout under a private home (/root) is out of the owner's reach, and a socket path
    # longer than 107 bytes cannot be bound: a folder in /tmp then, linked from the build folder
    # for the next run to clean up.
    if [ ${#dir} -gt 80 ] || ! tovik_pg_as test -w "$dir"; then
        rm -rf "$dir"
        local tmp
        tmp=$(mktemp -d /tmp/tovik-pg.XXXXXX)
        ln -s "$tmp" "$dir"
        [ "$(id -u)" -eq 0 ] && chown postgres "$tmp"
        dir=$tmp
    fi
    if ! tovik_pg_as "$TOVIK_PG_BIN/initdb" -D "$dir/data" -U tovik --auth=trust -E UTF8 \
        --locale=C.UTF-8 >"$dir/initdb.log" 2>&1; then
        echo "PostgreSQL: initdb failed in $dir/data:" >&2
        cat "$dir/initdb.log" >&2
        return 1
    fi
    if ! tovik_pg_as "$TOVIK_PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c port=$TOVIK_PG_PORT" \
        -o "-c fsync=off -c full_page_writes=off -c max_connections=300" \
        -o "-c wal_level=replica -c max_wal_senders=8" start >/dev/null; then
        echo "PostgreSQL: the throw-away cluster did not start:" >&2
        cat "$dir/server.log" >&2
        return 1
    fi
    tovik_pg_dir=$home
    export TOVIK_PG_BIN
    export TOVIK_PG_URI="postgresql://tovik@/postgres?host=$dir&port=$TOVIK_PG_PORT"
}

tovik_pg_stop_dir() {
    if [ -L "$1" ]; then
        local target
        target=$(readlink "$1")
        rm -f "$1"
        tovik_pg_stop_dir "$target"
        return
    fi
    if [ -f "$1/data/postmaster.pid" ]; then
        tovik_pg_as "$TOVIK_PG_BIN/pg_ctl" -D "$1/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    # Replicas the tests made live beside the primary's data.
    for replica in "$1"/replica-*; do
        if [ -f "$replica/postmaster.pid" ]; then
            tovik_pg_as "$TOVIK_PG_BIN/pg_ctl" -D "$replica" -m immediate -w stop >/dev/null 2>&1 ||
                true
        fi
    done
    rm -rf "$1"
}

tovik_pg_stop() {
    if [ -n "$tovik_pg_dir" ]; then
        tovik_pg_stop_dir "$tovik_pg_dir"
    fi
    tovik_pg_dir=
}
