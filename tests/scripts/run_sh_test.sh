#!/usr/bin/env bash
# scripts/run.sh with a stub window and a fake display check, against the real index service on
# a free loopback port.  Usage: run_sh_test.sh PATH/TO/tovikbt-index
set -uo pipefail

service=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
passes=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        echo "FAILED: $what" >&2
    fi
}

not() { ! "$@"; }

# wait_for COMMAND...: polls a condition until it holds or a generous deadline passes.
wait_for() {
    local deadline=$((SECONDS + 30))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.02
    done
}

# A port nothing listens on: the service binds an ephemeral one, says which, and is stopped.
free_port() {
    local log=$tmp/port.log p
    "$service" --listen 127.0.0.1:0 2>"$log" &
    p=$!
    wait_for grep -qs 'serving on' "$log" || { echo "the service did not start" >&2; exit 1; }
    kill "$p"
    wait "$p"
    sed -n 's|.*serving on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$log"
}
port=$(free_port)
answering() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

# The window: it says it is open, then waits until the test closes it through its FIFO.
mkdir -p "$tmp/bin"
cat >"$tmp/bin/tool" <<'EOF'
#!/usr/bin/env bash
touch "$STUB_DIR/$STUB_NAME.open"
read -r _ <"$STUB_DIR/$STUB_NAME.fifo"
EOF
chmod +x "$tmp/bin/tool"

# start_run NAME [ENV=VALUE...] [-- RUN.SH ARGUMENTS]: run.sh in the background, output to NAME.out.
start_run() {
    local name=$1
    shift
    local env=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        env+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    mkfifo "$tmp/$name.fifo"
    (
        cd "$tmp" &&
            exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:0 \
                TOVIK_RUN_NO_BUILD=1 TOVIK_RUN_TOOL="$tmp/bin/tool" TOVIK_RUN_SERVICE="$service" \
                TOVIK_RUN_PORT="$port" TOVIK_RUN_DISPLAY_CHECK=true \
                STUB_DIR="$tmp" STUB_NAME="$name" "${env[@]}" \
                bash "$repo/scripts/run.sh" "$@" >"$tmp/$name.out" 2>&1
    ) &
    eval "run_$name=$!"
    pids+=($!)
}
window_open() { [ -e "$tmp/$1.open" ]; }
run_pid() { eval "echo \$run_$1"; }
# finish_run NAME: waits for run.sh to end and keeps its exit status in status_NAME.
finish_run() {
    local status=0
    wait "$(run_pid "$1")" || status=$?
    eval "status_$1=$status"
}
close_window() {
    timeout 30 bash -c 'echo close >"$1"' _ "$tmp/$1.fifo"
    finish_run "$1"
}
output() { cat "$tmp/$1.out"; }
lines() { wc -l <"$tmp/$1.out"; }

# Displays that do not open: one plain message naming the display, exit 1, no window.
while IFS='|' read -r name env expect; do
    # shellcheck disable=SC2086  # the table's ENV column is a list of words
    start_run "$name" $env
    finish_run "$name"
    eval "status=\$status_$name"
    check "$name: exit 1" [ "$status" = 1 ]
    check "$name: names the display" grep -qF "$expect" "$tmp/$name.out"
    check "$name: no window" test ! -e "$tmp/$name.open"
    check "$name: no service" not answering
done <<EOF
x11|DISPLAY=:42 TOVIK_RUN_DISPLAY_CHECK=false|cannot open the display DISPLAY=:42
wayland|DISPLAY= WAYLAND_DISPLAY=wayland-9 XDG_RUNTIME_DIR=$tmp|cannot open the Wayland display WAYLAND_DISPLAY=wayland-9
EOF

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
