#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Sourced by run.sh and test.sh; safe to run again.
set -euo pipefail

TOVIK_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libcurl4-openssl-dev libpcre2-dev
    libcpp-httplib-dev libsqlite3-dev libpq-dev libtorrent-rasterbar-dev
    # The PostgreSQL tests start a throw-away cluster of their own, and nginx in front of two
    # service instances for the fail-over test.
    postgresql-15 nginx
    mktorrent transmission-cli
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-wqy-microhei
    # The Windows build (scripts/build-windows.sh): the cross compilers, GoogleTest's sources,
    # and Wine with an X server for its tests; locales generates the code page 936 locale.
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix googletest
    wine wine32:i386 wine64 xvfb xauth locales
)

# What scripts/run.sh needs besides the build: the desktop opener for the start-up page and
# xdpyinfo, which tells whether the display opens.
# shellcheck disable=SC2034
TOVIK_RUN_PACKAGES=(xdg-utils x11-utils)

tovik_install_deps() {
    local missing=()
    for p in "${TOVIK_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    # 32-bit Wine comes from the i386 architecture.
    if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo[@]}" dpkg --add-architecture i386
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# Generates the zh_CN.UTF-8 locale, under which Wine's ANSI code page is 936.
tovik_zh_locale() {
    locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen ||
        echo 'zh_CN.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo[@]}" locale-gen >/dev/null
}
