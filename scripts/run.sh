#!/usr/bin/env bash
# Builds the tool and the local index service, starts the service unless it already answers, and
# opens the window. It needs a desktop session.
#
# For tests only (tests/scripts/run_sh_test.sh), these stand in for parts of a real run:
#   TOVIK_RUN_NO_BUILD=1         install no packages and build nothing
#   TOVIK_RUN_TOOL=PATH          program started as the window
#   TOVIK_RUN_SERVICE=PATH       index service program
#   TOVIK_RUN_PORT=N             port of the service (the tool itself is built against 18089)
#   TOVIK_RUN_DISPLAY_CHECK=CMD  command that succeeds when the X display opens (xdpyinfo)
#   TOVIK_RUN_DIR=DIR            runtime folder: locks, the service's pid file and log, the
#                                opener wrapper, the window's XDG_RUNTIME_DIR when none is set
#                                (default $XDG_RUNTIME_DIR/tovikbt or /tmp/tovikbt-UID)
set -euo pipefail

usage() {
    echo "usage: bash scripts/run.sh [--db FILE|URI] [--db-replica URI]... [--import PATH...]..."
    echo
    echo "  --db FILE         the service keeps its index in FILE (default: in memory)"
    echo "  --db URI          ... or in PostgreSQL: postgresql://USER[:PASSWORD]@HOST[:PORT]/DB"
    echo "  --db-replica URI  the service sends searches to this PostgreSQL read replica"
    echo "  --import PATH...  the service adds the entries of these catalog files, .torrent"
    echo "                    files and folders (every .torrent file in them)"
    echo
    echo "They apply when this run starts the service; one already running is used as it is."
}
bad_usage() {
    echo "tovikbt: $1" >&2
    usage >&2
    exit 2
}

# Options for the service, with paths made absolute: the service starts in the repository.
svc_args=()
given=()
absolute() { if [[ $1 == /* ]]; then echo "$1"; else echo "$PWD/$1"; fi; }
postgres_address() { [[ $1 == postgresql://* || $1 == postgres://* ]]; }
while [ $# -gt 0 ]; do
    case $1 in
        --import)
            shift
            if [ $# -eq 0 ] || [[ $1 == --* ]]; then
                bad_usage "--import wants at least one file or folder"
            fi
            while [ $# -gt 0 ] && [[ $1 != --* ]]; do
                if { [ ! -f "$1" ] && [ ! -d "$1" ]; } || [ ! -r "$1" ] ||
                    { [ -d "$1" ] && [ ! -x "$1" ]; }; then
                    echo "tovikbt: cannot read $1 (--import takes catalog files, .torrent" \
                        "files and folders)" >&2
                    exit 1
                fi
                svc_args+=(--import "$(absolute "$1")")
                shift
            done
            [[ " ${given[*]-} " == *" --import "* ]] || given+=(--import)
            ;;
        --db)
            [ $# -ge 2 ] || bad_usage "--db wants a file or a postgresql:// address"
            if postgres_address "$2"; then
                svc_args+=(--db "$2")
            else
                svc_args+=(--db "$(absolute "$2")")
            fi
            [[ " ${given[*]-} " == *" --db "* ]] || given+=(--db)
            shift 2
            ;;
        --db-replica)
            [ $# -ge 2 ] || bad_usage "--db-replica wants a postgresql:// address"
            svc_args+=(--db-replica "$2")
            [[ " ${given[*]-} " == *" --db "* ]] || given+=(--db)
            shift 2
            ;;
        -h | --help)
            usage
            exit 0
            ;;
        *) bad_usage "unknown option: $1" ;;
    esac
done

cd "$(dirname "$0")/.."

port=${TOVIK_RUN_PORT:-18089}

# Qt aborts with a misleading "reinstalling may fix this" when the display does not open, so
# look first and say what is wrong. Platforms that need no display (offscreen, vnc) pass.
# With "named", only whether a display is named at all: that needs no packages.
check_display() {
    local platform=${QT_QPA_PLATFORM:-} x=1 wayland=1
    if [ -n "$platform" ]; then
        [[ $platform == *xcb* ]] || x=
        [[ $platform == *wayland* ]] || wayland=
        [ -n "$x$wayland" ] || return 0
    fi
    [ -n "$x" ] && [ -n "${DISPLAY:-}" ] || x=
    [ -n "$wayland" ] && [ -n "${WAYLAND_DISPLAY:-}" ] || wayland=
    if [ -z "$x$wayland" ]; then
        echo "No display: tovikbt is a desktop window and needs an X11 or Wayland session" >&2
        echo "(neither DISPLAY nor WAYLAND_DISPLAY is set). Run this from a desktop terminal." >&2
        return 1
    fi
    [ "${1-}" != named ] || return 0
    if [ -n "$wayland" ]; then
        local socket=$WAYLAND_DISPLAY
        [[ $socket == /* ]] || socket=${XDG_RUNTIME_DIR:-/nonexistent}/$socket
        [ -S "$socket" ] && return 0
    fi
    if [ -n "$x" ] &&
        timeout 10 bash -c "${TOVIK_RUN_DISPLAY_CHECK:-xdpyinfo}" >/dev/null 2>&1 </dev/null; then
        return 0
    fi
    [ -n "$x" ] && echo "tovikbt: cannot open the display DISPLAY=$DISPLAY: no X server" \
        "answers there, or this user may not use it." >&2
    [ -n "$wayland" ] && echo "tovikbt: cannot open the Wayland display" \
        "WAYLAND_DISPLAY=$WAYLAND_DISPLAY: there is no socket $socket." >&2
    return 1
}

check_display named || exit 1
if [ -z "${TOVIK_RUN_NO_BUILD:-}" ]; then
    . scripts/deps.sh
    tovik_install_deps "${TOVIK_RUN_PACKAGES[@]}"
fi
check_display || exit 1

build=build/release
if [ -z "${TOVIK_RUN_NO_BUILD:-}" ]; then
    # One build at a time when two runs start together.
    mkdir -p build
    (
        flock 7
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_TESTS=OFF >/dev/null
        cmake --build "$build" -j"$(nproc)"
    ) 7>build/.release.lock
fi
tool=${TOVIK_RUN_TOOL:-$build/app/tovikbt}
service=${TOVIK_RUN_SERVICE:-$build/service/tovikbt-index}

if [ ! -x "$tool" ]; then
    echo "The build did not produce $tool." >&2
    exit 1
fi

# The local index service the tool is built against. Several runs share one: the run that finds
# none answering starts it in a session of its own, so that it outlives that run, and records it
# in the pid file. Each run holds the window lock (shared) while its window is open; the run whose
# window closes last stops the service, if a run of this script started it. The state lock keeps
# those decisions and a start from crossing.
rundir=${TOVIK_RUN_DIR:-${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/tovikbt}}
rundir=${rundir:-/tmp/tovikbt-$(id -u)}
mkdir -p "$rundir"
if [ ! -O "$rundir" ]; then
    echo "tovikbt: $rundir belongs to another user." >&2
    exit 1
fi
chmod 700 "$rundir"
rundir=$(cd "$rundir" && pwd -P)
pidfile=$rundir/service-$port.pid
svc_log=$rundir/service-$port.log
exec 8>>"$rundir/service-$port.lock" 9>>"$rundir/windows-$port.lock"

answering() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

# Start time of a process (clock ticks after boot), which tells it from a later one of that pid.
started_at() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    local fields
    read -ra fields <<<"${stat##*) }"
    [ "${fields[0]}" != Z ] && echo "${fields[19]}"
}

# Prints the pid of the service a run of this script started, if it still runs.
our_service() {
    local pid start
    read -r pid start 2>/dev/null <"$pidfile" || return 1
    [ -n "$pid" ] && [ -n "$start" ] && [ "$(started_at "$pid")" = "$start" ] && echo "$pid"
}

svc_child=
stop_service() {
    local pid
    if ! pid=$(our_service); then
        rm -f "$pidfile"  # it has ended already
        return 0
    fi
    kill "$pid" 2>/dev/null || true
    if [ "$pid" = "$svc_child" ]; then
        wait "$pid" 2>/dev/null || true
    else
        local deadline=$((SECONDS + 10))
        while started_at "$pid" >/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
        ! started_at "$pid" >/dev/null || kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
}

start_service() {
    # setsid execs in place here (a background job never leads its process group), so $! is
    # the service itself. It must not inherit the locks.
    setsid "$service" --listen "127.0.0.1:$port" ${svc_args[@]+"${svc_args[@]}"} \
        </dev/null >"$svc_log" 2>&1 8>&- 9>&- &
    svc_child=$!
    echo "$svc_child $(started_at "$svc_child")" >"$pidfile"
    local deadline=$((SECONDS + 300))
    until answering; do
        if ! started_at "$svc_child" >/dev/null || [ $SECONDS -ge $deadline ]; then
            cat "$svc_log" >&2
            echo "tovikbt: the index service did not start on 127.0.0.1:$port." >&2
            stop_service
            return 1
        fi
        sleep 0.05
    done
    # It says how many entries it serves once it answers; show that, not what comes later.
    deadline=$((SECONDS + 2))
    until grep -qs 'serving on' "$svc_log" || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
    cat "$svc_log" >&2
}

window_open=
finish() {
    if [ -z "$window_open" ]; then
        [ -z "$svc_child" ] || stop_service  # one this run was still starting
        return 0
    fi
    flock -w 600 8 || return 0
    # No other window holds the lock: none needs the service any more.
    if flock -x -n 9; then
        stop_service
    fi
    return 0
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

if ! flock -w 600 8; then
    echo "tovikbt: another run of scripts/run.sh held $rundir for 10 minutes; giving up." >&2
    exit 1
fi
if answering; then
    if [ ${#given[@]} -gt 0 ]; then
        not_applied="${given[0]} was"
        [ ${#given[@]} -eq 1 ] || not_applied="${given[0]} and ${given[1]} were"
        echo "tovikbt: the index service already running on 127.0.0.1:$port is used as it is;" \
            "$not_applied not applied." >&2
    else
        echo "tovikbt: the index service is already running on 127.0.0.1:$port; this window uses" \
            "it." >&2
    fi
    our_service >/dev/null || rm -f "$pidfile"
else
    start_service || exit 1
fi
flock -s 9
window_open=1
flock -u 8

# The window opens the start page through xdg-open found on its PATH. Put a wrapper first there:
# without a browser the desktop's opener prints a screenful of errors, this says one line.
mkdir -p "$rundir/bin"
cat >"$rundir/bin/.xdg-open.$$" <<'EOF'
#!/usr/bin/env bash
# Placed first on the window's PATH by scripts/run.sh: runs the desktop's own opener with its
# messages kept in a file, and says in one line when the page could not be opened.
here=$(cd "${0%/*}" && pwd -P)
dirs=()
IFS=: read -ra entries <<<"$PATH"
for d in "${entries[@]}"; do
    [ "$(cd "$d" 2>/dev/null && pwd -P)" = "$here" ] || dirs+=("$d")
done
PATH=$(IFS=:; echo "${dirs[*]}")
log=${here%/*}/opener.log
if ! command -v xdg-open >/dev/null; then
    echo "tovikbt: could not open the start page, no xdg-open is installed; it is at ${1-}" >&2
    exit 1
fi
if ! xdg-open "$@" </dev/null >"$log" 2>&1; then
    echo "tovikbt: could not open the start page in a browser; it is at ${1-}" \
        "(the opener's messages: $log)" >&2
    exit 1
fi
EOF
chmod +x "$rundir/bin/.xdg-open.$$"
mv -f "$rundir/bin/.xdg-open.$$" "$rundir/bin/xdg-open"

# Without a runtime folder (root on a server or in a container) Qt warns and makes one under /tmp
# by itself; the window gets a private one here instead.
window_env=(PATH="$rundir/bin:$PATH")
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -p "$rundir/xdg"
    chmod 700 "$rundir/xdg"
    window_env+=(XDG_RUNTIME_DIR="$rundir/xdg")
fi

status=0
# The window and whatever it starts (a browser) must not hold the locks.
env "${window_env[@]}" "$tool" 8>&- 9>&- || status=$?
exit "$status"
