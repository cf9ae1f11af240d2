#!/usr/bin/env bash
# scripts/run.sh with a stub window and a fake display check, against the real index service on
# a free loopback port.  Usage: run_sh_test.sh PATH/TO/tovikbt-index
set -uo pipefail

service=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
pids=()
declare -A run_pids
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    # A service that a failing case left behind.
    if [ -n "${port:-}" ] && read -r p _ 2>/dev/null <"$tmp/run/service-$port.pid"; then
        kill "$p"
    fi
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
start_page() {
    (
        exec 3<>"/dev/tcp/127.0.0.1/$port" &&
            printf 'GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3 &&
            cat <&3
    )
}

# The window: it says it is open, then waits until the test closes it through its FIFO.
mkdir -p "$tmp/bin" "$tmp/cwd"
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
        cd "$tmp/cwd" &&
            exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:0 \
                TOVIK_RUN_NO_BUILD=1 TOVIK_RUN_TOOL="$tmp/bin/tool" TOVIK_RUN_SERVICE="$service" \
                TOVIK_RUN_PORT="$port" TOVIK_RUN_DIR="$tmp/run" TOVIK_RUN_DISPLAY_CHECK=true \
                STUB_DIR="$tmp" STUB_NAME="$name" "${env[@]}" \
                bash "$repo/scripts/run.sh" "$@" >"$tmp/$name.out" 2>&1
    ) &
    run_pids[$name]=$!
    pids+=($!)
}
window_open() { [ -e "$tmp/$1.open" ]; }
# finish_run NAME: waits for run.sh to end; status NAME then prints its exit status.
finish_run() {
    local status=0
    wait "${run_pids[$1]}" || status=$?
    echo "$status" >"$tmp/$1.status"
}
status() { cat "$tmp/$1.status"; }
close_window() {
    timeout 30 bash -c 'echo close >"$1"' _ "$tmp/$1.fifo"
    finish_run "$1"
}
output() { cat "$tmp/$1.out"; }
lines() { wc -l <"$tmp/$1.out"; }

# Runs that end before any window: a display that does not open (one plain line naming it) and
# options that cannot be used.
while IFS='|' read -r name env args status expect; do
    # shellcheck disable=SC2086  # ENV and ARGS are lists of words
    start_run "$name" $env -- $args
    finish_run "$name"
    check "$name: exit $status" [ "$(status "$name")" = "$status" ]
    check "$name: says why" grep -qF -- "$expect" "$tmp/$name.out"
    check "$name: no window" test ! -e "$tmp/$name.open"
    check "$name: no service" not answering
done <<EOF
x11|DISPLAY=:42 TOVIK_RUN_DISPLAY_CHECK=false||1|tovikbt: cannot open the display DISPLAY=:42
wayland|DISPLAY= WAYLAND_DISPLAY=wayland-9 XDG_RUNTIME_DIR=$tmp||1|cannot open the Wayland display WAYLAND_DISPLAY=wayland-9
no_file||--import|2|--import wants at least one file
unreadable||--import missing.tsv|1|cannot read the catalog file missing.tsv
EOF
check "a display that does not open: that one line" [ "$(lines x11)" = 1 ]

calm="tovikbt: the index service is already running on 127.0.0.1:$port; this window uses it."

# Two windows share one service, whichever closes first: the run that started it may be the one
# that stops it, or not. Only the last window's close stops it.
for order in starter_first starter_last; do
    starter=${order}_starter joiner=${order}_joiner
    start_run "$starter"
    wait_for window_open "$starter"
    start_run "$joiner"
    wait_for window_open "$joiner"
    check "$order: the first run starts the service without complaint" \
        not grep -q 'cannot listen' "$tmp/$starter.out"
    check "$order: the second run says in one line that it uses the running one" \
        [ "$(output "$joiner")" = "$calm" ]
    first=$starter second=$joiner
    [ $order = starter_first ] || first=$joiner second=$starter
    close_window "$first"
    check "$order: the service stays while a window still uses it" answering
    close_window "$second"
    check "$order: both runs end well" [ "$(status "$starter")$(status "$joiner")" = 00 ]
    check "$order: the last close stops the service" not answering
done

# A service started by hand is used and never stopped.
"$service" --listen "127.0.0.1:$port" 2>"$tmp/hand.log" &
hand=$!
pids+=("$hand")
wait_for answering
start_run byhand
wait_for window_open byhand
close_window byhand
check "a hand-started service: one calm line" [ "$(output byhand)" = "$calm" ]
check "a hand-started service stays after the window closes" kill -0 "$hand"
kill "$hand"
wait "$hand"

# The user's own catalog: --import and --db (relative to where run.sh is started) reach the
# service it starts; a run that finds the service running says they were not applied.
printf '# two entries\nFirst title\t1000\t2019-01-02\t1\t%s\nSecond title\t2000\t2018-05-06\t2\t%s\n' \
    "$(printf '1%.0s' {1..40})" "$(printf '2%.0s' {1..40})" >"$tmp/cwd/own.tsv"
holds_own() { start_page | grep -q 'This index holds 2 entries; the newest is dated 2019-01-02'; }
start_run own -- --db own.db --import own.tsv
wait_for window_open own
check "--import: the service holds the user's entries" holds_own
check "--import: its report is shown" grep -qF "own.tsv: 2 added" "$tmp/own.out"
start_run late -- --import own.tsv --db other.db
wait_for window_open late
check "options for a running service: one line says they were not applied" [ "$(output late)" = \
    "tovikbt: the index service already running on 127.0.0.1:$port is used as it is; --import and --db were not applied." ]
close_window late
close_window own
check "--db: the index is kept in the user's file" test -s "$tmp/cwd/own.db"
check "no other database made" test ! -e "$tmp/cwd/other.db"
start_run reopened -- --db own.db
wait_for window_open reopened
check "--db: a later run serves what the file holds" holds_own
close_window reopened
check "--db: the service stopped" not answering

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
