# Tests of the Windows build: GoogleTest compiled from Debian's googletest sources, and each test
# program registered once, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR) in the build folder's
# own prefix with code page 936. scripts/build-windows.sh makes the prefix; window tests need the
# X display it was made with in DISPLAY.
set(TOVIK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
set(TOVIK_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the tests run in")

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${TOVIK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# One CTest entry per program (or per NAME, with ARGS such as a test filter): each start of Wine
# costs about a second, so the cases of a program run in one process.
function(tovik_wine_test target)
    cmake_parse_arguments(arg "" "NAME" "LABELS;ENVIRONMENT;ARGS" ${ARGN})
    if(NOT arg_NAME)
        set(arg_NAME ${target})
    endif()
    add_test(NAME win.${arg_NAME} COMMAND ${target} ${arg_ARGS})
    # A crash fails the test at once: Wine's debugger would otherwise wait for someone to attach
    # until the test's time-out.
    set_tests_properties(win.${arg_NAME} PROPERTIES
        ENVIRONMENT "WINEPREFIX=${TOVIK_WINEPREFIX};WINEDEBUG=-all;LC_ALL=zh_CN.UTF-8;WINEDLLOVERRIDES=winedbg.exe=d;${arg_ENVIRONMENT}"
        LABELS "windows;${arg_LABELS}")
endfunction()
