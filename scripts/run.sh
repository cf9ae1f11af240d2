#!/usr/bin/env bash
# Builds the tool and the local index service, starts the service and opens the window. It needs
# a desktop session.
#
# For tests only (tests/scripts/run_sh_test.sh), these stand in for parts of a real run:
#   TOVIK_RUN_NO_BUILD=1         install no packages and build nothing
#   TOVIK_RUN_TOOL=PATH          program started as the window
#   TOVIK_RUN_SERVICE=PATH       index service program
#   TOVIK_RUN_PORT=N             port of the service (the tool itself is built against 18089)
#   TOVIK_RUN_DISPLAY_CHECK=CMD  command that succeeds when the X display opens (xdpyinfo)
set -euo pipefail
cd "$(dirname "$0")/.."

port=${TOVIK_RUN_PORT:-18089}

# Qt aborts with a misleading "reinstalling may fix this" when the display does not open, so
# look first and say what is wrong. Platforms that need no display (offscreen, vnc) pass.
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

if [ -z "${TOVIK_RUN_NO_BUILD:-}" ]; then
    . scripts/deps.sh
    tovik_install_deps "${TOVIK_RUN_PACKAGES[@]}"
fi
check_display || exit 1

build=build/release
if [ -z "${TOVIK_RUN_NO_BUILD:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)"
fi
tool=${TOVIK_RUN_TOOL:-$build/app/tovikbt}
service=${TOVIK_RUN_SERVICE:-$build/service/tovikbt-index}

if [ ! -x "$tool" ]; then
    echo "The build did not produce $tool." >&2
    exit 1
fi

# The local index service the tool is built against; it stops when the window closes.
svc_pid=
if [ -x "$service" ]; then
    "$service" --listen "127.0.0.1:$port" &
    svc_pid=$!
    trap 'kill "$svc_pid" 2>/dev/null; wait "$svc_pid" 2>/dev/null || true' EXIT
    # Wait until it answers; if it exits at once the port is taken, most likely by an
    # instance that is already running, and the tool uses that one.
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        kill -0 "$svc_pid" 2>/dev/null || break
        sleep 0.1
    done
fi

"$tool"
