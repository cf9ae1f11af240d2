#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build, then the Windows build under Wine.
#   TOVIK_SANITIZE=address,undefined  build with sanitizers (own build folder; Linux only)
#   TOVIK_WERROR=ON                   warnings are errors (CI)
#   TOVIK_TEST_LABEL=threaded         run only the tests with that label (Linux only)
#   TOVIK_WINDOWS=OFF                 leave the Windows build out
# The tests labelled "postgres" run in a throw-away PostgreSQL cluster started here (in the build
# folder, on a Unix socket only) and stopped at the end, also when a test fails.
# Without sanitizers the build is Release and takes the benchmarks along, so they are built (and
# warned about) once; with sanitizers it is RelWithDebInfo, for readable reports.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
tovik_install_deps

sanitize=${TOVIK_SANITIZE:-}
if [ -n "$sanitize" ]; then
    build=build/test-${sanitize//,/-}
    type=RelWithDebInfo
    benchmarks=OFF
else
    build=build/test
    type=Release
    benchmarks=ON
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DTOVIK_SANITIZE="$sanitize" -DTOVIK_WERROR="${TOVIK_WERROR:-OFF}" \
    -DTOVIK_BUILD_BENCHMARKS="$benchmarks" >/dev/null
cmake --build "$build" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
label=()
[ -n "${TOVIK_TEST_LABEL:-}" ] && label=(-L "$TOVIK_TEST_LABEL")

# One throw-away PostgreSQL cluster for every test labelled "postgres", stopped on the way out
# whatever happens; the Windows part below adds its own clean-up to the same trap.
. scripts/postgres.sh
cleanups=(tovik_pg_stop)
trap 'for c in "${cleanups[@]}"; do $c || true; done' EXIT
tovik_pg_start "$build/pg"

ctest --test-dir "$build" --output-on-failure --timeout 300 "${label[@]}"
tovik_pg_stop

# The Windows build and its tests under Wine, inside an X server of their own; once, so not in
# the sanitizer or label-filtered runs.
if [ -z "$sanitize" ] && [ -z "${TOVIK_TEST_LABEL:-}" ] && [ "${TOVIK_WINDOWS:-ON}" != OFF ]; then
    bash scripts/build-windows.sh
    . scripts/windows.sh
    tovik_wine_env "$PWD/build/windows"
    tovik_start_xvfb
    tovik_stop_wine() {
        wineserver -k 2>/dev/null || true
        WINEPREFIX="$WINEPREFIX-dpi144" wineserver -k 2>/dev/null || true
        tovik_stop_xvfb
    }
    cleanups+=(tovik_stop_wine)
    tovik_wine_prefix
    tovik_wine_prefix_dpi 144
    ctest --test-dir build/windows --output-on-failure --timeout 300
fi
