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
#   the glibc programs, and its summary says musl is MISSING and why.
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
    grep -q "krel-ar-musl" "$scratch/build/build.ninja" && fail "musl programs are built" ;;
  *) echo "no case $case"; exit 2 ;;
esac
echo "ok: $case"
