#!/usr/bin/env bash
# The portability check for FreeBSD 14 on x86-64, the host the programs are
# made for: compiles every object file of the library, the programs and the
# tests with the host's clang for x86_64-unknown-freebsd14.0 against a sysroot
# of FreeBSD's headers (toolchain file cmake/toolchains/freebsd14-x86_64.cmake)
# and links none, since there is no FreeBSD C library here. It names each
# object that fails (with its first errors) and each that warns, then lists the
# C symbols the library's and the programs' objects take from the system, to be
# held against FreeBSD 14's libc and libthr.
#
#   tests/cross/freebsd.sh [SYSROOT]     SYSROOT, else $KREL_FREEBSD_SYSROOT
#   tests/cross/freebsd.sh --make-sysroot DIR --headers-git GITDIR
#                                        makes the sysroot in DIR, then checks
#
# Exit status: 0 when every object compiled (or, without a sysroot, after one
# line saying the check was skipped), 1 when one failed or a step before the
# compiling did, 2 for a usage error. The build goes to build/cross-freebsd14;
# KREL_CROSS_JOBS limits the parallel compiles.
#
# The sysroot DIR (outside the source tree, or under its ignored build/):
#   usr/include                      FreeBSD 14.2's C library and system
#                                    headers, from a git repository that holds
#                                    them under lib/libc/include/ (GITDIR, or
#                                    $KREL_FREEBSD_HEADERS_GIT): the directory
#                                    generic-freebsd/ with x86_64-freebsd-none/
#                                    laid over it, at the commit
#                                    headers_commit names below
#   usr/lib/llvm-16/include/c++/v1   libc++'s headers, from Debian's
#                                    libc++-16-dev (downloaded and unpacked,
#                                    not installed)
#   usr/local/include                GoogleTest's and GoogleMock's headers,
#                                    copied from the host's (they are portable)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/cross/common.sh
source "$root/tests/cross/common.sh"
say() { printf 'freebsd: %s\n' "$*"; }
die() { say "$*"; exit 1; }

headers_commit=${KREL_FREEBSD_HEADERS_COMMIT:-c1862ce64299c147ad06b3f19ed7412bc23545f2}
headers_git=${KREL_FREEBSD_HEADERS_GIT:-}
sysroot=${KREL_FREEBSD_SYSROOT:-}
sysroot_arguments freebsd "$@"
# What --headers-git names, for a message.
headers_what="a git repository holding FreeBSD 14.2's libc headers under lib/libc/include/ (or KREL_FREEBSD_HEADERS_GIT)"
build=$root/build/cross-freebsd14
jobs=${KREL_CROSS_JOBS:-$(nproc 2>/dev/null || sysctl -n hw.ncpu)}
# What marks a directory as a sysroot of this script's, which it may remake.
marker=.krel-freebsd-sysroot

# Lays out the sysroot in $1 (see above).
make_sysroot() {
  local dir=$1 tmp real
  sysroot_to_make "$dir" "$marker" "$headers_commit"
  rm -rf "${real:?}/usr"
  tmp=$(mktemp -d) || die "no temporary directory"
  # shellcheck disable=SC2064
  trap "rm -rf '$tmp'" EXIT
  mkdir -p "$real/usr/include" "$real/usr/lib/llvm-16/include" "$real/usr/local/include"

  say "FreeBSD's headers from $headers_git at $headers_commit"
  local part
  for part in generic-freebsd x86_64-freebsd-none; do
    git --git-dir="$headers_git" archive --format=tar "$headers_commit:lib/libc/include/$part" |
      tar -x -C "$real/usr/include" || die "cannot unpack lib/libc/include/$part"
  done

  say "libc++'s headers from Debian's libc++-16-dev"
  unpack_debian_packages "$tmp" libc++-16-dev || exit 1
  cp -R "$tmp/libc++-16-dev/usr/lib/llvm-16/include/c++" "$real/usr/lib/llvm-16/include/" ||
    die "libc++-16-dev holds no usr/lib/llvm-16/include/c++"

  say "GoogleTest's and GoogleMock's headers from the host"
  local gtest=/usr/include gmock=/usr/include
  [ -d $gtest/gtest ] || gtest=/usr/src/googletest/googletest/include
  [ -d $gmock/gmock ] || gmock=/usr/src/googletest/googlemock/include
  [ -d $gtest/gtest ] && [ -d $gmock/gmock ] ||
    die "no GoogleTest/GoogleMock headers in /usr/include or /usr/src/googletest (Debian: libgtest-dev libgmock-dev)"
  cp -R "$gtest/gtest" "$gmock/gmock" "$real/usr/local/include/" || die "cannot copy GoogleTest's headers"

  printf 'FreeBSD headers: %s (%s)\nlibc++: %s\n' "$headers_git" "$headers_commit" \
    "$(basename "$tmp"/debs/libc++-16-dev_*.deb)" >"$real/$marker"
  sysroot=$real
  say "sysroot made in $real"
}

if [ -n "$make_dir" ]; then
  make_sysroot "$make_dir"
elif [ -z "$sysroot" ]; then
  say "skipped: no FreeBSD sysroot (give one, or set KREL_FREEBSD_SYSROOT; make one with tests/cross/freebsd.sh --make-sysroot DIR --headers-git GITDIR, GITDIR holding FreeBSD 14.2's libc headers)"
  exit 0
fi
[ -d "$sysroot/usr/include/sys" ] || die "$sysroot holds no FreeBSD headers (usr/include/sys)"
sysroot=$(cd "$sysroot" && pwd -P)
for tool in clang clang++ cmake ninja nm; do
  command -v $tool >/dev/null || die "needs $tool (bash setup.sh installs it)"
done

cmake --fresh -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/freebsd14-x86_64.cmake" \
  -DKREL_FREEBSD_SYSROOT="$sysroot" -DGTest_DIR="$root/tests/cross/freebsd" \
  -DCMAKE_BUILD_TYPE=Debug -DKREL_BUILD_TESTS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ||
  die "configure failed"

compile_every_object "$build" "$jobs"

system=$(product_system_symbols "$build" nm)
if [ -n "$system" ]; then
  say "$(grep -c . <<<"$system") C symbols the library and the programs take from the system (to check against FreeBSD 14's libc and libthr):"
  fmt -w 100 <<<"$system" | sed 's/^/    /'
fi
[ "$failed" -eq 0 ]
