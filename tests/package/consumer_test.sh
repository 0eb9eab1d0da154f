#!/usr/bin/env bash
# A program built against the installed library, once through its CMake
# package and once through pkg-config, runs a two-stage pipeline.
set -euo pipefail
cmake=$1 build=$2 here=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck disable=SC1091
. "$build/krel_layout.sh"

"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null

# The build's own tool chain (a cross build's toolchain file, its compiler and
# link flags), when the test is told of one.
toolchain=()
[ -z "${KREL_TEST_TOOLCHAIN_FILE:-}" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$KREL_TEST_TOOLCHAIN_FILE")
cxx=${KREL_TEST_CXX:-c++}
read -r -a ldflags <<<"${KREL_TEST_LDFLAGS:-}"

"$cmake" -S "$here/consumer" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$scratch/prefix" "${toolchain[@]}" >/dev/null
"$cmake" --build "$scratch/cmake-build" >/dev/null
out=$("$scratch/cmake-build/pipeline_demo")
[ "$out" = "HELLO FROM THE RUNNER" ] || { echo "CMake package consumer printed: $out"; exit 1; }

if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$scratch/prefix/$KREL_PKGCONFIG_DIR_REL
  "$cxx" -std=c++20 -o "$scratch/pc_demo" "$here/consumer/main.cc" $(pkg-config --cflags --libs krel) "${ldflags[@]}"
  out=$("$scratch/pc_demo")
  [ "$out" = "HELLO FROM THE RUNNER" ] || { echo "pkg-config consumer printed: $out"; exit 1; }
fi
echo "library consumers work"
