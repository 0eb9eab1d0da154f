#!/usr/bin/env bash
# The build for Windows as any mingw-w64 toolchain file makes it, not only the
# project's own: a toolchain file of the plainest kind (the system's name and
# Debian's -posix compilers, nothing else), the programs alone
# (KREL_BUILD_TESTS=OFF) and an installation prefix with a drive letter.
#   windows_build_test.sh CMAKE SOURCE_DIR SCRATCH_DIR CASE [CC CXX OBJDUMP]
# Cases:
#   ordinary_toolchain_with_a_drive_prefix_configures
#       configure passes; the programs search C:/krel's directories, the
#       summary names the Windows C runtime, and the programs are linked with
#       the compiler's run-time libraries inside and without the bump allocator
#   programs_build_and_install_without_tool_chain_dlls
#       the three programs build and install as .exe files beside the
#       library's package, and need no DLL of the tool chain (lib*.dll)
#   names_windows_cannot_hold_are_refused
#       configure refuses a setting holding a character that Windows allows
#       in no file name ('"', which a POSIX build takes, '|', ':' but for the
#       prefix's drive), with one message naming the setting and the character
# Without mingw-w64's compilers (CC, CXX and OBJDUMP default to Debian's) it
# says so and exits 77 (skipped).
set -uo pipefail
cmake=$1 src=$2 scratch=$3 case=$4
cc=${5:-x86_64-w64-mingw32-gcc-posix}
cxx=${6:-x86_64-w64-mingw32-g++-posix}
objdump=${7:-x86_64-w64-mingw32-objdump}

for tool in "$cc" "$cxx" "$objdump"; do
  command -v "$tool" >/dev/null ||
    { echo "skipped: $tool is missing (Debian: g++-mingw-w64-x86-64-posix)"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
cat >"$scratch/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
EOF
build=$scratch/build

if [ "$case" = names_windows_cannot_hold_are_refused ]; then
  # Each setting, then the character named.
  set -- 'KREL_VERSION=9.5"0' '"' 'KREL_BINDIR=b:in' ':' 'KREL_TARGET=x86|64' '|' 'CMAKE_INSTALL_PREFIX=C:/kr*el' '*' \
    'CMAKE_INSTALL_PREFIX=C:/kr:el' ':'
  while [ $# -gt 0 ]; do
    setting=$1 char=$2
    shift 2
    rm -rf "$build"
    if "$cmake" -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$scratch/toolchain.cmake" \
        -DKREL_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=C:/krel "-D$setting" >"$scratch/configure.log" 2>&1; then
      fail "$setting was accepted for Windows"
    fi
    grep -qF "${setting%%=*} holds '$char', which Windows allows in no file name" "$scratch/configure.log" &&
      [ "$(grep -c 'CMake Error' "$scratch/configure.log")" = 1 ] ||
      { cat "$scratch/configure.log"; fail "no one clear message for $setting"; }
  done
  echo "names that Windows cannot hold are refused at configure, each named"
  exit 0
fi

"$cmake" -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$scratch/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKREL_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=C:/krel >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; fail "configure failed"; }

case $case in
  ordinary_toolchain_with_a_drive_prefix_configures)
    header=$build/generated/krel_config.h
    grep -qF 'krel_configured_bindir[] = "C:/krel/bin/";' "$header" ||
      fail "the configured program directory is not C:/krel/bin/: $(grep bindir "$header")"
    grep -qF 'krel_configured_plugin_dir[] = "C:/krel/libexec/krel/' "$header" ||
      fail "the plugin directory is not below C:/krel/libexec/krel/: $(grep plugin_dir "$header")"
    grep -qxF "KREL_PREFIX_DIR='C:/krel'" "$build/krel_layout.sh" || fail "krel_layout.sh: $(cat "$build/krel_layout.sh")"
    grep -qE -- '-- +C library the Windows C runtime \((msvcrt|ucrt)\)' "$scratch/configure.log" ||
      fail "the summary names no Windows C runtime: $(grep 'C library' "$scratch/configure.log")"
    [ -f "$build/krelConfig.cmake" ] || fail "no package configuration"
    # Each program's link, as ninja will run it: its rule line and variables.
    for p in ar nm ranlib; do
      link=$(awk -v out="build driver/krel-$p.exe:" 'index($0, out) == 1 { on = 1; print; next }
                                                   on && /^  / { print; next } { on = 0 }' "$build/build.ninja")
      [ -n "$link" ] || fail "no link of driver/krel-$p.exe in build.ninja"
      grep -q -- '-static' <<<"$link" || fail "krel-$p.exe is linked without -static: $link"
      ! grep -q bump_alloc <<<"$link" || fail "krel-$p.exe links the bump allocator: $link"
    done
    echo "configured for Windows with prefix C:/krel: programs search C:/krel/..., linked statically"
    ;;
  programs_build_and_install_without_tool_chain_dlls)
    "$cmake" --build "$build" >"$scratch/build.log" 2>&1 || { tail -40 "$scratch/build.log"; fail "build failed"; }
    "$cmake" --install "$build" --prefix "$scratch/install" >"$scratch/install.log" 2>&1 ||
      { cat "$scratch/install.log"; fail "install failed"; }
    for p in ar nm ranlib; do
      exe=$scratch/install/bin/krel-$p.exe
      [ -f "$exe" ] || fail "not installed: bin/krel-$p.exe (bin holds: $(ls "$scratch/install/bin"))"
      dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
      [ -n "$dlls" ] || fail "krel-$p.exe names no DLL at all: is it a Windows program?"
      own=$(grep -i '^lib.*\.dll$' <<<"$dlls")
      [ -z "$own" ] || fail "krel-$p.exe needs DLLs of the tool chain: $own"
      echo "krel-$p.exe needs only $(tr '\n' ' ' <<<"$dlls")"
    done
    [ -f "$scratch/install/lib/libkrel.a" ] && [ -f "$scratch/install/lib/cmake/krel/krelConfig.cmake" ] ||
      fail "the library's package is not installed: $(cd "$scratch/install" && find . -type f | sort)"
    ;;
  *) fail "unknown case $case" ;;
esac
