#!/usr/bin/env bash
# scripts/run.sh with a stub window, stub openers and a fake display check, against the real
# index service on a free loopback port.  Usage: run_sh_test.sh PATH/TO/tovikbt-index
set -uo pipefail

service=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
hand=
declare -A run_pids

cleanup() {
    # Closing the stub windows lets each run end as it would; what is left is then stopped.
    local f p
    for f in "$tmp"/*.open "$tmp"/viewer.pid; do
        [ -e "$f" ] && kill "$(cat "$f")" 2>/dev/null
    done
    [ -z "$hand" ] || kill "$hand" 2>/dev/null
    for p in "${run_pids[@]}"; do wait "$p" 2>/dev/null; done
    if [ -n "${port:-}" ] && read -r p _ 2>/dev/null <"$tmp/run/service-$port.pid"; then
        kill "$p" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
passes=0
check() { # check DESCRIPTION COMMAND...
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
    wait_for grep -qs 'serving on' "$log" || {
        echo "the service did not start" >&2
        exit 1
    }
    kill "$p"
    wait "$p"
    sed -n 's|.*serving on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$log"
}
port=$(free_port)
url="http://127.0.0.1:$port/"
answering() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
start_page() {
    (
        exec 3<>"/dev/tcp/127.0.0.1/$port" &&
            printf 'GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3 &&
            cat <&3
    )
}

# The window: it opens the start page as the tool does when STUB_OPEN is set, says it is open,
# then waits until the test closes it through its FIFO.
mkdir -p "$tmp/bin" "$tmp/cwd" "$tmp/no_browser" "$tmp/browser"
cat >"$tmp/bin/tool" <<'EOF'
#!/usr/bin/env bash
[ -z "${STUB_OPEN:-}" ] || xdg-open "$STUB_OPEN"
echo "${XDG_RUNTIME_DIR-(unset)}" >"$STUB_DIR/$STUB_NAME.xdg"
echo $$ >"$STUB_DIR/$STUB_NAME.open.new" && mv "$STUB_DIR/$STUB_NAME.open.new" "$STUB_DIR/$STUB_NAME.open"
read -r _ <"$STUB_DIR/$STUB_NAME.fifo"
EOF
# Openers: one finds no browser and says so at length, as the desktop's does; one starts a
# browser that stays open (until the test closes it), chattering on the way.
cat >"$tmp/no_browser/xdg-open" <<'EOF'
#!/usr/bin/env bash
for i in $(seq 16); do echo "stub opener: no browser, attempt $i" >&2; done
echo "stub opener: giving up"
exit 3
EOF
cat >"$tmp/browser/xdg-open" <<'EOF'
#!/usr/bin/env bash
echo "stub opener: opening $*" >&2
echo "$*" >"$STUB_DIR/viewer.url"
bash -c 'echo $$ >"$1/viewer.pid"; read -r _ <"$1/viewer.fifo"' _ "$STUB_DIR" &
EOF
chmod +x "$tmp/bin/tool" "$tmp/no_browser/xdg-open" "$tmp/browser/xdg-open"
mkfifo "$tmp/viewer.fifo"

# start_run NAME [ENV=VALUE...] [-- RUN.SH ARGUMENTS]: run.sh in the background, from the folder
# cwd, output to NAME.out; NAME.status holds its exit status once it has ended.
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
        cd "$tmp/cwd" || exit
        status=0
        env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:0 \
            TOVIK_RUN_NO_BUILD=1 TOVIK_RUN_TOOL="$tmp/bin/tool" TOVIK_RUN_SERVICE="$service" \
            TOVIK_RUN_PORT="$port" TOVIK_RUN_DIR="$tmp/run" TOVIK_RUN_DISPLAY_CHECK=true \
            STUB_DIR="$tmp" STUB_NAME="$name" "${env[@]}" \
            bash "$repo/scripts/run.sh" "$@" >"$tmp/$name.out" 2>&1 || status=$?
        echo "$status" >"$tmp/$name.status"
    ) &
    run_pids[$name]=$!
}
ended() { [ -e "$tmp/$1.status" ]; }
status() { cat "$tmp/$1.status"; }
output() { cat "$tmp/$1.out"; }
# window_opens NAME: waits for the run's window; fails at once if the run ends first.
window_opens() { wait_for eval "[ -e '$tmp/$1.open' ] || ended '$1'" && [ -e "$tmp/$1.open" ]; }
finish_run() {
    check "$1: the run ends" wait_for ended "$1"
    ended "$1" && wait "${run_pids[$1]}"
}
close_window() {
    ended "$1" || timeout 30 bash -c 'echo close >"$1"' _ "$tmp/$1.fifo"
    finish_run "$1"
}
# open_window NAME [ENV=VALUE...] [-- RUN.SH ARGUMENTS]
open_window() {
    start_run "$@"
    check "$1: the window opens" window_opens "$1"
}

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
none|DISPLAY=||1|neither DISPLAY nor WAYLAND_DISPLAY is set
x11|DISPLAY=:42 TOVIK_RUN_DISPLAY_CHECK=false||1|tovikbt: cannot open the display DISPLAY=:42
wayland|DISPLAY= WAYLAND_DISPLAY=wayland-9 XDG_RUNTIME_DIR=$tmp||1|cannot open the Wayland display WAYLAND_DISPLAY=wayland-9
no_file||--import|2|--import wants at least one file
unreadable||--import missing.tsv|1|cannot read missing.tsv
no_db_folder||--db no/such/folder/x.db|1|tovikbt: the index service did not start
unreachable_db||--db postgresql://nobody@127.0.0.1:1/none|1|cannot reach the database at postgresql://nobody@127.0.0.1:1/none
EOF
check "a display that does not open: that one line" [ "$(output x11 | wc -l)" = 1 ]

calm="tovikbt: the index service is already running on 127.0.0.1:$port; this window uses it."

# Two windows share one service, whichever closes first: the run that started it may be the one
# that stops it, or not. Only the last window's close stops it.
for order in starter_first starter_last; do
    starter=${order}_starter joiner=${order}_joiner
    open_window "$starter"
    open_window "$joiner"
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
wait_for answering
open_window byhand
close_window byhand
check "a hand-started service: one calm line" [ "$(output byhand)" = "$calm" ]
check "a hand-started service stays after the window closes" kill -0 "$hand"
kill "$hand"
wait "$hand"
hand=

# The user's own catalog: --import and --db (relative to where run.sh is started) reach the
# service it starts; a run that finds the service running says they were not applied.
printf '# two entries\nFirst title\t1000\t2019-01-02\t1\t%s\nSecond title\t2000\t2018-05-06\t2\t%s\n' \
    "$(printf '1%.0s' {1..40})" "$(printf '2%.0s' {1..40})" >"$tmp/cwd/own.tsv"
holds_own() { start_page | grep -q 'This index holds 2 entries; the newest is dated 2019-01-02'; }
open_window own -- --db own.db --import own.tsv
check "--import: the service holds the user's entries" holds_own
check "--import: its report is shown" grep -qF "own.tsv: 2 added" "$tmp/own.out"
open_window late -- --import own.tsv --db other.db
check "options for a running service: one line says they were not applied" \
    [ "$(output late)" = "tovikbt: the index service already running on 127.0.0.1:$port is used as it is; --import and --db were not applied." ]
close_window late
close_window own
check "--db: the index is kept in the user's file" test -s "$tmp/cwd/own.db"
check "--db of a run that did not start the service: no file made" test ! -e "$tmp/cwd/other.db"
open_window reopened -- --db own.db
check "--db: a later run serves what the file holds" holds_own
close_window reopened
check "--db: the service stopped" not answering

# --import takes what the service takes: a folder of torrents (those in folders below too) and
# a .torrent file, beside a catalog file.
torrent() { # torrent NAME CREATION-SECONDS: a torrent of one one-byte file
    printf 'd13:creation datei%se4:infod6:lengthi1e4:name%d:%s12:piece lengthi16384e6:pieces20:' \
        "$2" "${#1}" "$1"
    head -c 20 /dev/zero
    printf 'ee'
}
mkdir -p "$tmp/cwd/torrents/deeper"
torrent alpha 1600000000 >"$tmp/cwd/torrents/alpha.torrent"
torrent beta 1500000000 >"$tmp/cwd/torrents/deeper/beta.torrent"
torrent gamma 1700000000 >"$tmp/cwd/gamma.torrent"
holds_torrents() {
    start_page | grep -q 'This index holds 5 entries; the newest is dated 2023-11-14'
}
open_window torrents -- --import torrents gamma.torrent own.tsv
check "--import of a folder and a .torrent file: the service holds their entries" holds_torrents
close_window torrents
check "--import of a folder and a .torrent file: the run ends well" [ "$(status torrents)" = 0 ]

# The window's runtime folder: its own when none is set, so Qt neither warns nor picks one
# under /tmp; the session's when there is one.
open_window no_xdg XDG_RUNTIME_DIR= --
xdg=$(cat "$tmp/no_xdg.xdg")
check "no XDG_RUNTIME_DIR: the window gets a folder in the run's own" [ "$xdg" = "$tmp/run/xdg" ]
check "no XDG_RUNTIME_DIR: the folder is private" [ "$(stat -c '%a %u' "$xdg")" = "700 $(id -u)" ]
close_window no_xdg
mkdir -m 700 "$tmp/session_xdg"
open_window session_xdg XDG_RUNTIME_DIR="$tmp/session_xdg" --
check "XDG_RUNTIME_DIR set: the window keeps it" [ "$(cat "$tmp/session_xdg.xdg")" = "$tmp/session_xdg" ]
close_window session_xdg

# The start page: without a browser one line says where it is, and nothing of the opener's
# chatter shows; with one, nothing shows, and a browser left open does not keep the service.
open_window no_browser PATH="$tmp/no_browser:$PATH" STUB_OPEN="$url" --
check "no browser: one line, with the address" \
    [ "$(output no_browser | grep -v '^tovikbt-index: ')" = \
    "tovikbt: could not open the start page in a browser; it is at $url (the opener's messages: $tmp/run/opener.log)" ]
check "no browser: the opener's messages are kept" grep -q 'giving up' "$tmp/run/opener.log"
open_window browser PATH="$tmp/browser:$PATH" STUB_OPEN="$url" --
check "a browser: the page is handed to it" [ "$(cat "$tmp/viewer.url")" = "$url" ]
check "a browser: nothing but the calm line" [ "$(output browser)" = "$calm" ]
close_window browser
close_window no_browser
check "a browser still open does not keep the service" not answering
check "the browser is still open" wait_for test -s "$tmp/viewer.pid"
check "the browser is still open" kill -0 "$(cat "$tmp/viewer.pid")"
timeout 30 bash -c 'echo close >"$1"' _ "$tmp/viewer.fifo"
rm "$tmp/viewer.pid"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
