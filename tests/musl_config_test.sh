#!/usr/bin/env bash
# How configure finds musl, for one named case, in a scratch build of the
# project (no tests, nothing built):
#   musl_config_test.sh CMAKE SOURCE_DIR CASE
# - compiler_target_under_m32: with -m32 the musl looked for is i386-linux-musl
#   (the compiler's own target), found there or named as missing, never the
#   host's 64-bit one;
# - asked_for_and_missing_fails: KREL_MUSL_PROGRAMS=ON without musl stops the
#   configure, naming what is missing;
# - not_asked_for_and_missing_goes_on: by default the configure goes on with
#   the programs of the system's C library, and its summary says musl is
#   MISSING and why, and names that C library;
# - other_system_leaves_it_out: for a system other than Linux (FreeBSD) musl
#   does not apply: by default the configure goes on without a word of it
#   but the summary's, which names FreeBSD's C library;
# - other_system_asked_for_fails: there KREL_MUSL_PROGRAMS=ON stops the
#   configure, saying musl is for Linux only.
set -uo pipefail
cmake=$1 source=$2 case=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { printf 'FAIL: %s\n%s\n' "$1" "$out"; exit 1; }

configure() {  # cmake arguments...
  out=$("$cmake" -S "$source" -B "$scratch/build" -G Ninja -DKREL_BUILD_TESTS=OFF "$@" 2>&1)
}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$scratch/build/CMakeCache.txt"; }
mkdir "$scratch/empty"

case $case in
  compiler_target_under_m32)
    # Only compiled, never linked: no 32-bit C library is needed to configure.
    configure -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY ||
      fail "configure with -m32 failed"
    line=$(grep -E -- '-- +musl ' <<<"$out")
    case $line in
      *"found: "*"(i386-linux-musl)")
        [ "$(cache KREL_MUSL_LIBRARY_DIR)" = /usr/lib/i386-linux-musl ] || fail "found another musl" ;;
      *MISSING*i386-linux-musl*) ;;
      *) fail "not the compiler's target: $line" ;;
    esac ;;
  asked_for_and_missing_fails)
    configure -DKREL_MUSL_PROGRAMS=ON -DKREL_MUSL_LIBRARY_DIR="$scratch/empty" &&
      fail "configure went on without musl"
    grep -q "KREL_MUSL_PROGRAMS is ON but musl cannot be had" <<<"$out" || fail "no reason given"
    grep -q "$scratch/empty/" <<<"$out" || fail "the missing file is not named" ;;
  not_asked_for_and_missing_goes_on)
    configure -DKREL_MUSL_LIBRARY_DIR="$scratch/empty" || fail "configure failed"
    grep -E -q -- "-- +musl +MISSING: $scratch/empty/crt1.o" <<<"$out" || fail "the summary does not say why"
    grep -q "krel-ar-musl" "$scratch/build/build.ninja" && fail "musl programs are built"
    # The C library of this host, where it says which: glibc answers getconf.
    if getconf GNU_LIBC_VERSION >/dev/null 2>&1; then
      grep -E -q -- "-- +C library glibc, linked" <<<"$out" || fail "the summary does not name glibc"
      grep -q "the glibc ones are installed" <<<"$out" || fail "the summary does not say which programs are installed"
    fi ;;
  other_system_leaves_it_out|other_system_asked_for_fails)
    # The host's compiler stands in for FreeBSD's: only compiled, never linked.
    freebsd=(-DCMAKE_SYSTEM_NAME=FreeBSD -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY)
    if [ "$case" = other_system_asked_for_fails ]; then
      configure "${freebsd[@]}" -DKREL_MUSL_PROGRAMS=ON && fail "configure went on"
      grep -q "KREL_MUSL_PROGRAMS is ON, but the musl-linked programs are for Linux only" <<<"$out" ||
        fail "no reason given"
    else
      configure "${freebsd[@]}" || fail "configure failed"
      [ "$(grep -ci musl <<<"$out")" = 1 ] || fail "musl is spoken of beyond the summary's line"
      grep -E -q -- "-- +musl +not for FreeBSD: musl is a C library for Linux; the programs link FreeBSD libc" <<<"$out" ||
        fail "the summary does not say why"
      grep -E -q -- "-- +C library FreeBSD libc, linked" <<<"$out" || fail "the summary does not name the C library"
      grep -q "krel-ar-musl" "$scratch/build/build.ninja" && fail "musl programs are built"
      [ "$(cache KREL_MUSL_PROGRAMS)" = AUTO ] || fail "the setting was changed"
    fi ;;
  *) echo "no case $case"; exit 2 ;;
esac
echo "ok: $case"
