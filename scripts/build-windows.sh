#!/usr/bin/env bash
# Cross-compiles tovikbt.exe and tovikbt-cli.exe for 32-bit Windows (mingw-w64, static runtime:
# they need only system DLLs) into build/windows with their tests, installing what the build and
# Wine need first.
#   TOVIK_WERROR=ON   warnings are errors (CI)
# The last line printed is the path of tovikbt.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
tovik_install_deps
tovik_zh_locale

build=build/windows
# The regex engine's fallback, PCRE2, is built from this tarball once, inside the build folder.
pcre2=$(tovik_pcre2_source "$build/sources")
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTOVIK_WERROR="${TOVIK_WERROR:-OFF}" \
    -DTOVIK_PCRE2_TARBALL="$pcre2" >/dev/null
cmake --build "$build" -j"$(nproc)"

exe="$build/app/tovikbt.exe"
for made in "$build/cli/tovikbt-cli.exe" "$exe"; do
    if [ ! -f "$made" ]; then
        echo "The build did not produce $made." >&2
        exit 1
    fi
done
realpath "$exe"
