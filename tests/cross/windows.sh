#!/usr/bin/env bash
# The portability check for 64-bit Windows: cross-builds the project with
# Debian's mingw-w64 compilers (cmake/toolchains/mingw-w64-x86_64.cmake: the
# library, the programs, the tests, GoogleTest built for Windows from
# /usr/src/googletest) and runs the Windows test suite under wine.
#
#   tests/cross/windows.sh [BUILD_DIR]      (also: tests/cross/run.sh windows)
#
# On Debian it first installs what it needs (as root, or through sudo):
# g++-mingw-w64-x86-64-posix, wine and wine64. The build goes to BUILD_DIR
# (build/cross-windows by default), with a wine prefix of its own in
# BUILD_DIR/wineprefix; KREL_CROSS_JOBS limits the parallel jobs, and
# KREL_WINDOWS_TARGETS (targets separated by spaces) builds those alone
# instead of everything, for the parts that already compile for Windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
say() { printf 'cross: %s\n' "$*"; }

build=${1:-$root/build/cross-windows}
jobs=${KREL_CROSS_JOBS:-$(nproc)}
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
read -r -a targets <<<"${KREL_WINDOWS_TARGETS:-}"

# shellcheck source=tests/cross/common.sh
. "$root/tests/cross/common.sh"

start=$SECONDS
# The host's side of the build (cmake, ninja, GoogleTest's sources), then the
# compilers for Windows and wine.
bash "$root/setup.sh"
install_missing g++-mingw-w64-x86-64-posix wine wine64
mkdir -p "$build"
build=$(cd "$build" && pwd)

# wine for this build alone: its own prefix (made on the first start), and no
# debugger started for a program that crashes (the tests end some on purpose),
# no wine-mono or wine-gecko looked for while the prefix is made, and none of
# wine's messages about what it does not implement. The build and ctest find
# all of this in their environment.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, kept even between programs (-p): each
# start of a program then costs a tenth of a second, not seconds. The first
# program started also starts wine's background services, which keep the
# standard output and error they were given: that program has /dev/null, so
# that no service holds a pipe of the build's or of ctest's open. Whatever
# ends this script, the server and every program of this prefix end with it.
# A server already running for the prefix (a run by hand) is kept: -p then
# fails, and the warm-up below shows whether wine works.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || { say "wine cannot start a program (prefix $WINEPREFIX)"; exit 1; }
say "wine: $("$wine" --version 2>/dev/null), prefix $WINEPREFIX ($((SECONDS - start)) s so far)"

gtest=$build/googletest
build_googletest "$toolchain" "$gtest" "$jobs"

cmake -S "$root" -B "$build/krel" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Debug -DKREL_BUILD_TESTS=ON -DGTest_DIR="$gtest/install/lib/cmake/GTest"
if [ ${#targets[@]} -gt 0 ]; then
  say "building ${targets[*]} alone (KREL_WINDOWS_TARGETS)"
  cmake --build "$build/krel" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$build/krel" -j "$jobs"
fi
# Under load wine's CreateProcessW now and then fails with ERROR_INTERNAL_ERROR
# (1359), which Windows never gives for a program that exists: a test that
# fails runs once more, and one that fails twice is a failure.
run_suite windows "$build/krel" "$jobs" "$start" --repeat until-pass:2
