#!/usr/bin/env bash
# Build-time settings holding '"' (and the prefix a space and a "'") reach the
# generated header as the same bytes (and the manual page as the same text);
# a setting holding a character that cannot be carried is refused at
# configure with one message naming the setting and the character.
# Arguments: cmake, source directory, C++ compiler.
set -euo pipefail
cmake=$1 source=$2 cxx=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

target='sparc"64 unknown'
version='9$5"0'
prefix="/opt/a'b c"
libdir='lib/k"rel'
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

# Each refused value: the setting, the value, and what the one message says.
refused() {
  local setting=$1 value=$2 says=$3
  if "$cmake" -S "$source" -B "$scratch/refused" -DKREL_BUILD_TESTS=OFF -DKREL_MUSL_PROGRAMS=OFF \
      "-D$setting=$value" >"$scratch/refused.log" 2>&1; then
    fail "$setting='$value' was accepted"
  fi
  grep -qF -- "$says" "$scratch/refused.log" ||
    { cat "$scratch/refused.log"; fail "no clear message for $setting='$value'"; }
  [ "$(grep -c 'CMake Error' "$scratch/refused.log")" = 1 ] ||
    { cat "$scratch/refused.log"; fail "more than one error for $setting='$value'"; }
  rm -rf "$scratch/refused"
}
newline=$'a\nb'
refused KREL_TARGET "$newline" "KREL_TARGET holds a control character"
refused CMAKE_INSTALL_PREFIX "/opt/$newline" "CMAKE_INSTALL_PREFIX holds a control character"
refused KREL_VERSION '14.2.0;1' "KREL_VERSION holds ';', CMake's list separator"
refused KREL_LIBEXECDIR 'libexec/k;rel' "KREL_LIBEXECDIR holds ';'"
refused CMAKE_INSTALL_PREFIX '/opt/a;b' "CMAKE_INSTALL_PREFIX holds ';'"
refused CMAKE_INSTALL_MANDIR 'share/m;an' "CMAKE_INSTALL_MANDIR holds ';'"
refused KREL_VERSION '14.2.0\x' "KREL_VERSION holds '\', which CMake's file commands take for '/'"
refused KREL_BINDIR 'b\in' "KREL_BINDIR holds '\'"
refused CMAKE_INSTALL_PREFIX '/opt/a"b' "CMAKE_INSTALL_PREFIX holds '\"', which CMake's install rules write"
# shellcheck disable=SC2016
refused CMAKE_INSTALL_PREFIX '/opt/a${X}' "CMAKE_INSTALL_PREFIX holds '\$'"
refused CMAKE_INSTALL_LIBDIR 'lib"64' "CMAKE_INSTALL_LIBDIR holds '\"'"
refused CMAKE_INSTALL_INCLUDEDIR 'inc$lude' "CMAKE_INSTALL_INCLUDEDIR holds '\$'"
refused CMAKE_INSTALL_LIBDIR /elsewhere/lib "CMAKE_INSTALL_LIBDIR must lie inside CMAKE_INSTALL_PREFIX"
refused KREL_VERSION .. "KREL_VERSION must be a non-empty name"
refused KREL_TARGET . "KREL_TARGET must be a non-empty name"
refused KREL_TARGET a:b "KREL_TARGET must be a non-empty name without '/' or ':'"
echo "settings with '\"' reach the header unchanged; what cannot be carried is refused, named"
