#!/usr/bin/env bash
# Building one program and installing works: the copy that is installed for it
# (the musl-linked one when that build is on) is built with it, and the
# programs not built are left out instead of failing the installation.
# Arguments: cmake, source directory.
set -euo pipefail
cmake=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" -S "$source" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BUILD_TESTS=OFF \
  >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "configure"; }
"$cmake" --build "$scratch/build" --target krel-nm >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "build"; }
DESTDIR=$scratch/stage "$cmake" --install "$scratch/build" >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "cmake --install after building krel-nm alone"; }
# shellcheck disable=SC1091
. "$scratch/build/krel_layout.sh"
bin=$scratch/stage$KREL_PREFIX_DIR/$KREL_BINDIR_REL
[ -x "$bin/krel-nm" ] || fail "krel-nm was not installed"
built=$scratch/build/driver/krel-nm
[ -x "$scratch/build/driver/musl/krel-nm" ] && built=$scratch/build/driver/musl/krel-nm
cmp -s "$built" "$bin/krel-nm" || fail "the installed krel-nm is not $built"
[ ! -e "$bin/krel-ar" ] && [ ! -e "$bin/krel-ranlib" ] || fail "programs never built were installed"
echo "krel-nm built alone ($(basename "$(dirname "$built")")) and installed"
