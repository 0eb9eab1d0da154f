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
say() { printf 'freebsd: %s\n' "$*"; }
die() { say "$*"; exit 1; }
usage() {
  echo "usage: tests/cross/freebsd.sh [SYSROOT] | --make-sysroot DIR --headers-git GITDIR" >&2
  exit 2
}

headers_commit=${KREL_FREEBSD_HEADERS_COMMIT:-c1862ce64299c147ad06b3f19ed7412bc23545f2}
headers_git=${KREL_FREEBSD_HEADERS_GIT:-}
sysroot=${KREL_FREEBSD_SYSROOT:-}
make_dir=""
while [ $# -gt 0 ]; do
  case $1 in
    --make-sysroot) [ $# -ge 2 ] || usage; make_dir=$2; shift 2 ;;
    --headers-git) [ $# -ge 2 ] || usage; headers_git=$2; shift 2 ;;
    -*) usage ;;
    *) sysroot=$1; shift ;;
  esac
done
build=$root/build/cross-freebsd14
jobs=${KREL_CROSS_JOBS:-$(nproc 2>/dev/null || sysctl -n hw.ncpu)}
# What marks a directory as a sysroot of this script's, which it may remake.
marker=.krel-freebsd-sysroot

# Lays out the sysroot in $1 (see above).
make_sysroot() {
  local dir=$1 tmp real
  real=$(cd "$(dirname "$dir")" 2>/dev/null && pwd -P)/$(basename "$dir") ||
    die "no directory $(dirname "$dir") to make $dir in"
  # Nothing it brings may be committed: inside the source tree only under the
  # ignored build directory.
  case $real/ in
    "$root"/build/*) ;;
    "$root"/*) die "$dir is inside the source tree: make the sysroot outside it or under build/" ;;
  esac
  if [ -n "$(ls -A "$real" 2>/dev/null)" ] && [ ! -e "$real/$marker" ]; then
    die "$dir is neither empty nor a sysroot made here: name an empty or new directory"
  fi
  [ -n "$headers_git" ] ||
    die "--make-sysroot needs --headers-git GITDIR (or KREL_FREEBSD_HEADERS_GIT): a git repository holding FreeBSD 14.2's libc headers under lib/libc/include/"
  git --git-dir="$headers_git" cat-file -e "$headers_commit^{commit}" 2>/dev/null ||
    die "$headers_git has no commit $headers_commit"
  command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null ||
    die "making the sysroot needs Debian's apt-get and dpkg-deb (for libc++'s headers)"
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
  local out deb
  # apt-get as root drops its privileges to a user that must be able to write
  # the download directory.
  chmod 755 "$tmp"
  out=$(cd "$tmp" && apt-get download libc++-16-dev 2>&1) ||
    die "apt-get download libc++-16-dev failed (apt-get update first?): ${out##*$'\n'}"
  deb=$(ls "$tmp"/libc++-16-dev_*.deb) || die "apt-get download brought no libc++-16-dev package"
  dpkg-deb -x "$deb" "$tmp/libcxx" || die "cannot unpack $deb"
  cp -R "$tmp/libcxx/usr/lib/llvm-16/include/c++" "$real/usr/lib/llvm-16/include/" ||
    die "$deb holds no usr/lib/llvm-16/include/c++"

  say "GoogleTest's and GoogleMock's headers from the host"
  local gtest=/usr/include gmock=/usr/include
  [ -d $gtest/gtest ] || gtest=/usr/src/googletest/googletest/include
  [ -d $gmock/gmock ] || gmock=/usr/src/googletest/googlemock/include
  [ -d $gtest/gtest ] && [ -d $gmock/gmock ] ||
    die "no GoogleTest/GoogleMock headers in /usr/include or /usr/src/googletest (Debian: libgtest-dev libgmock-dev)"
  cp -R "$gtest/gtest" "$gmock/gmock" "$real/usr/local/include/" || die "cannot copy GoogleTest's headers"

  printf 'FreeBSD headers: %s (%s)\nlibc++: %s\n' "$headers_git" "$headers_commit" "${deb##*/}" >"$real/$marker"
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

# Every object file ninja would compile, compiled by its own command: ninja
# itself would also link, and an object waits in it for programs linked before
# it (the tests' child program).
mapfile -t objects < <(ninja -C "$build" -t targets all | sed -n 's/^\(.*\): C\(XX\)\?_COMPILER__.*/\1/p' | sort -u)
[ ${#objects[@]} -gt 0 ] || die "ninja lists no object file to compile in $build"
logs=$build/freebsd-check
rm -rf "$logs" && mkdir -p "$logs"
compile() {  # index object
  local command
  command=$(ninja -C "$build" -t commands -s "$2") &&
    mkdir -p "$build/$(dirname "$2")" &&
    (cd "$build" && sh -c "$command") >"$logs/$1.log" 2>&1
  echo $? >"$logs/$1.status"
}
say "compiling ${#objects[@]} objects ($jobs at a time)"
for i in "${!objects[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  compile "$i" "${objects[$i]}" &
done
wait

failed=0 warned=0
for i in "${!objects[@]}"; do
  if [ "$(cat "$logs/$i.status")" != 0 ]; then
    failed=$((failed + 1))
    say "FAILED ${objects[$i]}"
    grep -m 5 'error' "$logs/$i.log" | sed 's/^/    /'
  elif grep -q 'warning:' "$logs/$i.log"; then
    warned=$((warned + 1))
    say "warns: ${objects[$i]}"
    grep -m 5 'warning:' "$logs/$i.log" | sed 's/^/    /'
  fi
done
say "$((${#objects[@]} - failed)) of ${#objects[@]} objects compiled, $failed failed, $warned with warnings (logs: $logs)"

# What the library and the programs (every object outside tests/ and fuzz/)
# take from the system: the symbols they leave undefined and define nowhere
# themselves, C names only, less the C++ run-time's and the linker's own.
product=()
for object in "${objects[@]}"; do
  case $object in tests/* | fuzz/*) ;; *) [ -f "$build/$object" ] && product+=("$build/$object") ;; esac
done
if [ ${#product[@]} -gt 0 ]; then
  defined=$(nm --defined-only "${product[@]}" | awk 'NF == 3 { print $3 }' | sort -u)
  system=$(nm -u "${product[@]}" | awk 'NF >= 2 && $(NF-1) == "U" { print $NF }' | sort -u |
    comm -23 - <(echo "$defined") |
    grep -v -E '^(_Z|__cxa_|__gxx_personality|_Unwind_|__dynamic_cast$|_GLOBAL_OFFSET_TABLE_$|__dso_handle$)')
  say "$(grep -c . <<<"$system") C symbols the library and the programs take from the system (to check against FreeBSD 14's libc and libthr):"
  fmt -w 100 <<<"$system" | sed 's/^/    /'
fi
[ "$failed" -eq 0 ]
