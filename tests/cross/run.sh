#!/usr/bin/env bash
# The portability check: cross-builds the whole project for another
# architecture with Debian's cross compilers (the library, both builds of the
# programs, the tests, GoogleTest built for the target from /usr/src/googletest)
# and runs its test suite (all but the soaks) there: natively when the kernel
# runs the target's programs, else under qemu-user through binfmt_misc.
#
#   tests/cross/run.sh ARCH [BUILD_DIR]     ARCH: i386, s390x, aarch64, ppc64el
#   tests/cross/run.sh windows [BUILD_DIR]  64-bit Windows under wine: tests/cross/windows.sh
#
# On Debian it first installs what it needs (as root, or through sudo): the
# cross compiler, musl for the target (multiarch musl-dev:<arch>) and, when the
# kernel cannot run the target's programs itself, qemu-user-static, whose
# emulator it registers with binfmt_misc. The build goes to BUILD_DIR
# (build/cross-ARCH by default); KREL_CROSS_JOBS limits the parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
say() { printf 'cross: %s\n' "$*"; }

usage="usage: tests/cross/run.sh i386|s390x|aarch64|ppc64el|windows [BUILD_DIR]"
arch=${1:?$usage}
[ "$arch" != windows ] || exec bash "$root/tests/cross/windows.sh" "${@:2}"
# Debian's architecture, the cross compilers' prefix, qemu's name for the
# machine, and its ELF class (1: 32-bit, 2: 64-bit), byte order (1: little,
# 2: big) and machine number.
case $arch in
  i386) deb=i386 triplet=i686-linux-gnu qemu=i386 elf=(01 01 03) ;;
  s390x) deb=s390x triplet=s390x-linux-gnu qemu=s390x elf=(02 02 16) ;;
  aarch64) deb=arm64 triplet=aarch64-linux-gnu qemu=aarch64 elf=(02 01 b7) ;;
  ppc64el) deb=ppc64el triplet=powerpc64le-linux-gnu qemu=ppc64le elf=(02 01 15) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
# The first 20 bytes of the target's programs as binfmt_misc matches them
# (class, byte order, version; any ABI; an executable or shared object of the
# machine), and the mask of the bits that count, in binfmt_misc's notation.
zeros='\x00\x00\x00\x00\x00\x00\x00\x00\x00'
if [ "${elf[1]}" = 01 ]; then
  magic="\x7fELF\x${elf[0]}\x01\x01$zeros\x02\x00\x${elf[2]}\x00"
  mask_end='\xfe\xff\xff\xff'
else
  magic="\x7fELF\x${elf[0]}\x02\x01$zeros\x00\x02\x00\x${elf[2]}"
  mask_end='\xff\xfe\xff\xff'
fi
mask="\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff$mask_end"
build=${2:-$root/build/cross-$arch}
jobs=${KREL_CROSS_JOBS:-$(nproc)}
toolchain=$root/cmake/toolchains/$arch.cmake

# shellcheck source=tests/cross/common.sh
. "$root/tests/cross/common.sh"

start=$SECONDS
# The host's side of the build and tests (cmake, ninja, GoogleTest's sources,
# the tools the tests wrap), then the target's.
bash "$root/setup.sh"
install_missing --arch "$deb" "g++-$triplet" "musl-dev:$deb"

# Can the target's programs run here, natively or through an emulator that
# binfmt_misc already starts for them? A static one tells without any library.
mkdir -p "$build"
printf '#include <stdio.h>\nint main(void) { puts("runs"); return 0; }\n' > "$build/probe.c"
"$triplet-gcc" -static -o "$build/probe" "$build/probe.c"
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-$qemu
# An emulator registered without F is looked up by its path at each start, which
# a test that changes its root directory or mounts does not see: it is
# registered again, with F.
if [ -e "$entry" ] && ! sed -n 's/^flags: //p' "$entry" | grep -q F; then
  echo -1 | "${as_root[@]}" tee "$entry" >/dev/null
fi
if [ "$("$build/probe" 2>/dev/null)" != runs ]; then
  install_missing qemu-user-static
  [ -e $binfmt/register ] || "${as_root[@]}" mount -t binfmt_misc binfmt_misc $binfmt
  # qemu takes the P flag (the program keeps its own argv[0]) from its name.
  interp=/usr/libexec/qemu-binfmt/$qemu-binfmt-P
  if [ ! -e "$interp" ]; then
    interp=/usr/local/libexec/qemu-binfmt/$qemu-binfmt-P
    "${as_root[@]}" mkdir -p "$(dirname "$interp")"
    "${as_root[@]}" ln -sf "/usr/bin/qemu-$qemu-static" "$interp"
  fi
  # F: the kernel opens the emulator once, now, so that it is found from any
  # mount namespace or root directory a test moves into.
  [ ! -e "$entry" ] || echo -1 | "${as_root[@]}" tee "$entry" >/dev/null
  say "registering $interp for $arch programs with binfmt_misc (flags PF)"
  printf ':qemu-%s:M::%s:%s:%s:PF\n' "$qemu" "$magic" "$mask" "$interp" |
    "${as_root[@]}" tee $binfmt/register >/dev/null
  [ "$("$build/probe" 2>/dev/null)" = runs ] ||
    { say "$arch programs do not run here, not even under qemu-$qemu"; exit 1; }
fi
if [ -e "$entry" ] && grep -qx enabled "$entry"; then
  say "$arch programs run under $(sed -n 's/^interpreter //p' "$entry") (binfmt_misc)"
else
  say "$arch programs run natively"
fi

# GoogleTest for the target, from the sources libgtest-dev ships.
gtest=$build/googletest
build_googletest "$toolchain" "$gtest" "$jobs"

# The project, asking for the musl-linked programs: a configure that cannot
# have them fails.
cmake -S "$root" -B "$build/krel" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Debug -DKREL_BUILD_TESTS=ON -DKREL_MUSL_PROGRAMS=ON \
  -DGTest_DIR="$gtest/install/lib/cmake/GTest"
cmake --build "$build/krel" -j "$jobs"
run_suite "$arch" "$build/krel" "$jobs" "$start"
