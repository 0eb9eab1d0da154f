#!/usr/bin/env bash
# The portability check for macOS 11 and later on x86-64 and arm64, with
# NetBSD 10 and OpenBSD 7.5 on x86-64 beside it, none of which runs here.
#
# For each macOS machine it compiles every object file of the library, the
# programs and the tests with Debian's clang-16 for <machine>-apple-macos11.0
# against the SDK's headers (toolchain file cmake/toolchains/darwin.cmake),
# then links the three programs and the test programs with ld64.lld against
# the SDK's stub of libSystem. The programs take nothing from the C++ library;
# the SDK's stubs have none, so the tests link against a stub made from the
# exports of Debian's libc++ and libc++abi 16, and against GoogleTest built
# here for the same machine. It names each object that fails or warns and
# each program that does not link, checks that the programs load libSystem
# alone, and lists the C functions they take from it. For NetBSD and OpenBSD
# it compiles every object of the library and the programs (toolchain file
# cmake/toolchains/bsd-x86_64.cmake) and links none.
#
#   tests/cross/macos.sh [SYSROOT]     SYSROOT, else $KREL_MACOS_SYSROOT
#   tests/cross/macos.sh --make-sysroot DIR --headers-git GITDIR
#                                      makes the sysroot in DIR, then checks
#
# Exit status: 0 when every object compiled without a warning and every
# program linked (or, without a sysroot, after one line saying the check was
# skipped), 1 when something failed, 2 for a usage error. The builds go to
# build/cross-<host>; KREL_CROSS_JOBS limits the parallel compiles.
#
# The sysroot DIR (outside the source tree, or under its ignored build/), from
# a git repository that holds the systems' headers under lib/libc/include/ and
# macOS's stubs under lib/libc/darwin/ (GITDIR, or $KREL_MACOS_HEADERS_GIT),
# at the commit headers_commit names below:
#   darwin/usr/include             lib/libc/include/any-darwin-any/
#   darwin/usr/include/c++/v1      libc++'s headers (Debian's libc++-16-dev)
#   darwin/usr/lib                 lib/libc/darwin/ (libSystem.tbd,
#                                  SDKSettings.json), and libc++.tbd: the
#                                  exports of Debian's libc++1-16 and
#                                  libc++abi1-16
#   netbsd/usr/include             generic-netbsd/ with x86_64-netbsd-none/
#                                  laid over it
#   openbsd/usr/include            generic-openbsd/ with x86_64-openbsd-none/
#   {netbsd,openbsd}/usr/lib/llvm-16/include/c++/v1
#                                  libc++'s headers again
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
say() { printf 'macos: %s\n' "$*"; }
die() { say "$*"; exit 1; }
# shellcheck source=tests/cross/common.sh
source "$root/tests/cross/common.sh"

headers_commit=${KREL_MACOS_HEADERS_COMMIT:-bb2d3a171cd00bb65d4994b77748da974af5867c}
headers_git=${KREL_MACOS_HEADERS_GIT:-}
sysroot=${KREL_MACOS_SYSROOT:-}
sysroot_arguments macos "$@"
# What --headers-git names, for a message.
headers_what="a git repository holding the systems' headers under lib/libc/include/ and macOS's stubs under lib/libc/darwin/ (or KREL_MACOS_HEADERS_GIT)"
jobs=${KREL_CROSS_JOBS:-$(nproc 2>/dev/null || sysctl -n hw.ncpu)}
# What marks a directory as a sysroot of this script's, which it may remake.
marker=.krel-macos-sysroot

# The Mach-O stub of a shared library that exports every symbol the ELF
# libraries named export (Mach-O names take a leading '_'): tbd version 4
# text for both machines.
write_export_stub() {  # install-name output library...
  local install_name=$1 output=$2
  shift 2
  {
    printf -- '--- !tapi-tbd\ntbd-version:     4\n'
    printf 'targets:         [ x86_64-macos, arm64-macos ]\n'
    printf "install-name:    '%s'\n" "$install_name"
    printf 'exports:\n  - targets:         [ x86_64-macos, arm64-macos ]\n    symbols:         [ '
    nm -D --defined-only "$@" | awk 'NF == 3 && $2 ~ /^[TDBRVWiu]$/ { sub(/@.*/, "", $3); print $3 }' |
      sort -u | awk '{ printf "%s'"'"'_%s'"'"'", (NR > 1 ? ",\n                       " : ""), $0 }'
    printf ' ]\n...\n'
  } >"$output"
}

# Lays out the sysroot in $1 (see above).
make_sysroot() {
  local dir=$1 tmp real part os
  sysroot_to_make "$dir" "$marker" "$headers_commit"
  rm -rf "${real:?}/darwin" "$real/netbsd" "$real/openbsd"
  tmp=$(mktemp -d) || die "no temporary directory"
  # shellcheck disable=SC2064
  trap "rm -rf '$tmp'" EXIT
  unpack() {  # tree directory
    mkdir -p "$2" &&
      git --git-dir="$headers_git" archive --format=tar "$headers_commit:$1" | tar -x -C "$2" ||
      die "cannot unpack $1"
  }

  say "the systems' headers and macOS's stubs from $headers_git at $headers_commit"
  unpack lib/libc/include/any-darwin-any "$real/darwin/usr/include"
  unpack lib/libc/darwin "$real/darwin/usr/lib"
  for os in netbsd openbsd; do
    for part in generic-$os x86_64-$os-none; do unpack "lib/libc/include/$part" "$real/$os/usr/include"; done
  done

  say "libc++'s headers and exports from Debian's libc++-16-dev, libc++1-16 and libc++abi1-16"
  unpack_debian_packages "$tmp" libc++-16-dev libc++1-16 libc++abi1-16 || exit 1
  local headers=$tmp/libc++-16-dev/usr/lib/llvm-16/include/c++
  [ -d "$headers/v1" ] || die "libc++-16-dev holds no usr/lib/llvm-16/include/c++/v1"
  cp -R "$headers" "$real/darwin/usr/include/"
  for os in netbsd openbsd; do
    mkdir -p "$real/$os/usr/lib/llvm-16/include" && cp -R "$headers" "$real/$os/usr/lib/llvm-16/include/"
  done
  local libcxx libcxxabi
  libcxx=$(ls "$tmp"/libc++1-16/usr/lib/llvm-16/lib/libc++.so.1.* 2>/dev/null | head -1)
  libcxxabi=$(ls "$tmp"/libc++abi1-16/usr/lib/llvm-16/lib/libc++abi.so.1.* 2>/dev/null | head -1)
  [ -n "$libcxx" ] && [ -n "$libcxxabi" ] || die "libc++1-16 or libc++abi1-16 holds no shared library"
  write_export_stub /usr/lib/libc++.1.dylib "$real/darwin/usr/lib/libc++.tbd" "$libcxx" "$libcxxabi"

  printf 'headers and stubs: %s (%s)\nlibc++: %s\n' "$headers_git" "$headers_commit" \
    "$(cd "$tmp/debs" && echo *.deb)" >"$real/$marker"
  sysroot=$real
  say "sysroot made in $real"
}

if [ -n "$make_dir" ]; then
  make_sysroot "$make_dir"
elif [ -z "$sysroot" ]; then
  say "skipped: no macOS sysroot (give one, or set KREL_MACOS_SYSROOT; make one with tests/cross/macos.sh --make-sysroot DIR --headers-git GITDIR, GITDIR holding the systems' headers under lib/libc/include/ and macOS's stubs under lib/libc/darwin/)"
  exit 0
fi
[ -d "$sysroot/darwin/usr/include/sys" ] && [ -f "$sysroot/darwin/usr/lib/libSystem.tbd" ] ||
  die "$sysroot holds no macOS SDK (darwin/usr/include/sys, darwin/usr/lib/libSystem.tbd)"
sysroot=$(cd "$sysroot" && pwd -P)
install_missing clang-16 lld-16 llvm-16 cmake ninja-build libgtest-dev ||
  die "cannot install clang-16, lld-16 and llvm-16"
[ -d /usr/src/googletest ] || die "no GoogleTest sources in /usr/src/googletest (Debian: libgtest-dev)"

problems=0
for machine in x86_64 arm64; do
  host=macos-$machine build=$root/build/cross-$host log=$root/build/cross-$host.configure.log
  mkdir -p "$root/build"
  say "$host: ${machine}-apple-macos11.0"
  gtest=$root/build/cross-googletest-$host
  build_googletest "$root/cmake/toolchains/darwin.cmake" "$gtest" "$jobs" \
    -DKREL_DARWIN_SDK="$sysroot/darwin" -DKREL_DARWIN_ARCH=$machine ||
    { say "$host: GoogleTest did not build"; problems=$((problems + 1)); continue; }
  # The tests are listed when ctest runs them, on a Mac: nothing here runs a
  # Mach-O program.
  cmake --fresh -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/darwin.cmake" \
    -DKREL_DARWIN_SDK="$sysroot/darwin" -DKREL_DARWIN_ARCH=$machine \
    -DGTest_DIR="$gtest/install/lib/cmake/GTest" -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
    -DCMAKE_BUILD_TYPE=Debug -DKREL_BUILD_TESTS=ON >"$log" 2>&1 ||
    { say "$host: configure failed (log: $log)"; problems=$((problems + 1)); continue; }
  compile_every_object "$build" "$jobs"
  problems=$((problems + failed + warned))

  # Every program: the wrappers, the tests and their child programs.
  if ninja -C "$build" -k 0 >"$build/link.log" 2>&1; then
    say "$host: every program linked (log: $build/link.log)"
  else
    problems=$((problems + 1))
    say "$host: FAILED to link (log: $build/link.log):"
    grep -E '^FAILED|error:' "$build/link.log" | head -20 | sed 's/^/    /'
  fi
  for tool in ar ranlib nm; do
    program=$build/driver/krel-$tool
    [ -f "$program" ] || continue
    loads=$(llvm-objdump-16 --macho --dylibs-used "$program" | tail -n +2 | awk '{ print $1 }')
    if [ "$loads" != /usr/lib/libSystem.B.dylib ]; then
      problems=$((problems + 1))
      say "$host: krel-$tool loads more than libSystem:" $loads
    fi
  done
  if [ -f "$build/driver/krel-ar" ]; then
    taken=$(llvm-nm-16 -u "$build"/driver/krel-{ar,ranlib,nm} | grep -v '^$\|:$' | sed 's/^ *U //; s/^_//' | sort -u)
    say "$host: $(grep -c . <<<"$taken") C functions and data the programs take from libSystem:"
    fmt -w 100 <<<"$taken" | sed 's/^/    /'
  fi
done

for os in netbsd openbsd; do
  case $os in netbsd) system=NetBSD version=10 ;; openbsd) system=OpenBSD version=7.5 ;; esac
  host=$os build=$root/build/cross-$os log=$root/build/cross-$os.configure.log
  say "$host: x86_64-unknown-$os$version, the library and the programs"
  if [ ! -d "$sysroot/$os/usr/include/sys" ]; then
    say "$host: FAILED: $sysroot holds no $system headers ($os/usr/include/sys)"
    problems=$((problems + 1))
    continue
  fi
  cmake --fresh -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/bsd-x86_64.cmake" \
    -DKREL_BSD_SYSTEM=$system -DKREL_BSD_SYSROOT="$sysroot/$os" \
    -DCMAKE_BUILD_TYPE=Debug -DKREL_BUILD_TESTS=OFF >"$log" 2>&1 ||
    { say "$host: configure failed (log: $log)"; problems=$((problems + 1)); continue; }
  compile_every_object "$build" "$jobs"
  problems=$((problems + failed + warned))
done

if [ "$problems" -eq 0 ]; then
  say "all well: macOS x86-64 and arm64 compiled and linked, NetBSD and OpenBSD compiled"
else
  say "$problems problems (above)"
fi
[ "$problems" -eq 0 ]
