#!/usr/bin/env bash
# Wine for the Windows build: the environment its programs run in, an X server for them, and the
# prefix in the build folder. Sourced by build-windows.sh and test.sh.

# Code page 936 as the ANSI code page, Wine's own messages off.
tovik_wine_env() {
    export WINEPREFIX="$1/wineprefix" WINEDEBUG=-all LC_ALL=zh_CN.UTF-8
}

# Starts Xvfb on the first free display from :90 (a fixed 1280x1024 screen, which the prefix
# records) and exports DISPLAY; it is stopped when the calling shell exits.
tovik_start_xvfb() {
    local n=90
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
        n=$((n + 1))
    done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    TOVIK_XVFB_PID=$!
    for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
    done
    export DISPLAY=":$n"
}

tovik_stop_xvfb() {
    [ -n "${TOVIK_XVFB_PID:-}" ] && kill "$TOVIK_XVFB_PID" 2>/dev/null
    wait "${TOVIK_XVFB_PID:-}" 2>/dev/null || true
}

# Makes the build folder's prefix once, with DISPLAY already set: a prefix made without a display
# records a 1024x768 screen, and a window centred by the screen metrics lands off-centre.
tovik_wine_prefix() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1
        wineserver -w
    fi
}

# A prefix like the build folder's but with a screen of $1 DPI, for the window's high-DPI test:
# it takes the first prefix's registry and links its drive C, so it costs a registry's copy. Made
# once, after tovik_wine_prefix.
tovik_wine_prefix_dpi() {
    local dpi=$1 prefix="$WINEPREFIX-dpi$1"
    [ -f "$prefix/.tovik-ready" ] && return 0
    rm -rf "$prefix"
    mkdir -p "$prefix"
    cp -a "$WINEPREFIX"/system.reg "$WINEPREFIX"/user.reg "$WINEPREFIX"/userdef.reg \
        "$WINEPREFIX"/.update-timestamp "$WINEPREFIX"/dosdevices "$prefix"/
    ln -s "$WINEPREFIX/drive_c" "$prefix/drive_c"
    WINEPREFIX="$prefix" wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
        /d "$dpi" /f >/dev/null 2>&1
    WINEPREFIX="$prefix" wineserver -w
    touch "$prefix/.tovik-ready"
}
