#!/usr/bin/env bash
# Build-time settings holding '"' and '\' reach the generated header as the
# same bytes (and the manual page as the same text); a setting holding a
# control character is refused at configure with a message naming it.
# Arguments: cmake, source directory, C++ compiler.
set -euo pipefail
cmake=$1 source=$2 cxx=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

target='sparc"64\unknown'
version='9\5"0'
# CMake itself turns a backslash in the prefix (a path) into '/'.
prefix='/opt/a"b'
libdir='lib/k\rel'
"$cmake" -S "$source" -B "$scratch/build" -DKREL_BUILD_TESTS=OFF -DKREL_MUSL_PROGRAMS=OFF \
  -DKREL_TARGET="$target" -DKREL_VERSION="$version" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DKREL_LIBDIR="$libdir" \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "configure"; }

cat >"$scratch/check.cc" <<'CC'
#include <cstdio>
#include <initializer_list>
#include "krel_config.h"
int main() {
  for (const char* value : {krel_target, krel_version, krel_configured_bindir,
                            krel_configured_tool_dir, krel_configured_plugin_dir,
                            krel_tool_dir_from_libdir, krel_plugin_dir_rel})
    std::printf("%s\n", value);
}
CC
# Linked as the build links its programs (a cross build's flags name the
# target's loader), when the test is told of them.
read -r -a ldflags <<<"${KREL_TEST_LDFLAGS:-}"
"$cxx" -std=c++20 -Wall -Werror -I"$scratch/build/generated" "$scratch/check.cc" -o "$scratch/check" \
  "${ldflags[@]}" ||
  fail "the generated header does not compile"
got=$("$scratch/check")
want="$target
$version
$prefix/bin/
$prefix/$libdir/$target/$version/../../../../$target/bin/
$prefix/libexec/krel/$target/$version/
$target/$version/../../../../$target/bin/
libexec/krel/$target/$version/"
[ "$got" = "$want" ] || fail "the header holds other values:
$got
instead of:
$want"

if command -v groff >/dev/null; then
  page=$(groff -man -Tutf8 "$scratch/build/man/krel-ar.1" 2>/dev/null | sed 's/.\x08//g')
  grep -qF -- "$target" <<<"$page" || fail "the manual page does not show the target as given"
fi

for setting in KREL_TARGET CMAKE_INSTALL_PREFIX; do
  if "$cmake" -S "$source" -B "$scratch/refused" -DKREL_BUILD_TESTS=OFF -DKREL_MUSL_PROGRAMS=OFF \
      "-D$setting=a
b" >"$scratch/refused.log" 2>&1; then
    fail "a newline in $setting was accepted"
  fi
  grep -q "$setting holds a control character" "$scratch/refused.log" ||
    { cat "$scratch/refused.log"; fail "no clear message for $setting"; }
  rm -rf "$scratch/refused"
done
echo "settings with '\"' and '\\' reach the header unchanged; control characters are refused"
