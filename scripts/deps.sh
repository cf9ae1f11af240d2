#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Sourced by run.sh and test.sh; safe to run again.
set -euo pipefail

TOVIK_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libcurl4-openssl-dev libpcre2-dev
    libcpp-httplib-dev libsqlite3-dev libpq-dev libtorrent-rasterbar-dev libboost-dev
    # The PostgreSQL tests start a throw-away cluster of their own, and nginx in front of two
    # service instances for the fail-over test, over TLS too (a certificate made by openssl,
    # checked by curl).
    postgresql-15 nginx openssl curl
    mktorrent transmission-cli
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-wqy-microhei
    # The start page's tests drive a headless browser from a standard-library script.
    chromium python3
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

# PCRE2's sources for the Windows build, which links the engine statically (Debian has no
# mingw-w64 build of it): the upstream tarball of Debian's own `pcre2` source package, fetched
# once into $1 through a deb-src line for this system's suite. Prints the tarball's path.
tovik_pcre2_source() {
    local dest=$1 tarball
    tarball=$(find "$dest" -maxdepth 1 -name 'pcre2_*.orig.tar.*' ! -name '*.asc' 2>/dev/null || true)
    if [ -z "$tarball" ]; then
        local sudo=()
        [ "$(id -u)" -ne 0 ] && sudo=(sudo)
        local list=/etc/apt/sources.list.d/tovik-deb-src.sources
        if ! apt-cache showsrc pcre2 2>/dev/null | grep -q '^Package: pcre2'; then
            if [ ! -f "$list" ]; then
                local suite uri=http://deb.debian.org/debian
                suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
                # The mirror this system already uses, where it names one.
                if [ -f /etc/apt/sources.list.d/debian.sources ]; then
                    uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
                fi
                printf 'Types: deb-src\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: %s\n' \
                    "$uri" "$suite" "$suite" /usr/share/keyrings/debian-archive-keyring.gpg |
                    "${sudo[@]}" tee "$list" >/dev/null
            fi
            "${sudo[@]}" apt-get update -qq
        fi
        mkdir -p "$dest"
        # As root apt warns that it fetches without its sandbox user; that is expected here.
        (cd "$dest" && apt-get source --download-only -qq pcre2 2>&1 >/dev/null |
            grep -v 'unsandboxed as root' >&2 || true)
        tarball=$(find "$dest" -maxdepth 1 -name 'pcre2_*.orig.tar.*' ! -name '*.asc')
    fi
    if [ -z "$tarball" ]; then
        echo "PCRE2's sources could not be fetched into $dest." >&2
        return 1
    fi
    realpath "$tarball"
}
