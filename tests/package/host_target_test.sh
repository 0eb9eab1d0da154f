#!/usr/bin/env bash
# An installation configured for this host (KREL_TARGET = the host's triplet)
# finds the host's target-prefixed tools along PATH, with no tool placed in it.
# Arguments: cmake, source directory, plugin.
set -euo pipefail
cmake=$1 source=$2 plugin=$3
triplet=$(cc -dumpmachine)
command -v "$triplet-nm" >/dev/null || { echo "skipped: $triplet-nm is missing from PATH: install binutils (bash setup.sh does)"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The programs are built with the build's own tool chain (a cross build's
# toolchain file, when the test is told of one); the tools they wrap and the
# object they list are the host's.
toolchain=()
[ -z "${KREL_TEST_TOOLCHAIN_FILE:-}" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$KREL_TEST_TOOLCHAIN_FILE")
"$cmake" -S "$source" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BUILD_TESTS=OFF \
  -DKREL_TARGET="$triplet" "${toolchain[@]}" >/dev/null
"$cmake" --build "$scratch/build" --target krel_programs >/dev/null
DESTDIR=$scratch/stage "$cmake" --install "$scratch/build" >/dev/null
# shellcheck disable=SC1091
. "$scratch/build/krel_layout.sh"
prefix=$scratch/stage$KREL_PREFIX_DIR
bin=$prefix/$KREL_BINDIR_REL
cp "$plugin" "$prefix/$KREL_PLUGIN_DIR_REL/libvrell_plugin.so"

cd "$scratch"
printf 'int krel_host_symbol(void) { return 3; }\n' > h.c
cc -c h.c -o h.o
trace=$(KREL_TRACE=1 "$bin/krel-nm" h.o 2>&1 >/dev/null)
out=$("$bin/krel-nm" h.o)
[ "$out" = "$(nm h.o)" ] || { echo "krel-nm printed: $out"; exit 1; }
grep -q "Looking for '$triplet-nm'" <<<"$trace" || { echo "the PATH fallback was not used:"; echo "$trace"; exit 1; }
"$bin/krel-ar" rcs libh.a h.o
"$bin/krel-ranlib" libh.a
[ "$("$bin/krel-ar" t libh.a)" = "h.o" ] || { echo "archive content is wrong"; exit 1; }
echo "the host's $triplet- tools are found along PATH (installed with DESTDIR)"
