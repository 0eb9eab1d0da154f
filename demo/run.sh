#!/usr/bin/env bash
# The wrappers' main job on a built-in demo: build, install into a scratch
# prefix configured for this host, place a plugin, compile a few C sources
# (two of them as LLVM bitcode with clang -flto when clang is there), then
# build, index and list an archive of them with krel-ar, krel-ranlib and krel-nm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/demo
work=$(mktemp -d "${TMPDIR:-/tmp}/krel-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT

step() { printf '\n== %s\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; printf '(exit status %d)\n' $?; }

triplet=$(cc -dumpmachine)
step "configure for the host ($triplet) and build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BUILD_TESTS=OFF \
  -DKREL_TARGET="$triplet" >/dev/null
cmake --build "$build" >/dev/null
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed into $prefix:"
(cd "$prefix" && find . -mindepth 1 | sort | sed 's/^/  /')

step "place the plugin"
plugin_dir=$(find "$prefix/libexec" -mindepth 3 -maxdepth 3 -type d | head -n 1)
gold=$(ls /usr/lib/llvm-*/lib/LLVMgold.so 2>/dev/null | sort -V | tail -n 1 || true)
if [ -n "$gold" ]; then
  cp "$gold" "$plugin_dir/libvrell_plugin.so"
  echo "the LLVM linker plugin $gold as $plugin_dir/libvrell_plugin.so"
else
  cc -shared -fPIC -o "$plugin_dir/libvrell_plugin.so" "$root/tests/driver/test_plugin.c" -ldl
  echo "the project's test plugin as $plugin_dir/libvrell_plugin.so"
fi

step "compile the sources"
cd "$work"
cat > square.c <<'SRC'
int square(int x) { return x * x; }
SRC
cat > cube.c <<'SRC'
int square(int x);
int cube(int x) { return square(x) * x; }
SRC
cat > greeting.c <<'SRC'
const char greeting[] = "hello from an archive";
SRC
show cc -O2 -c greeting.c -o greeting.o
if command -v clang >/dev/null && [ -n "$gold" ]; then
  show clang -O2 -flto -c square.c -o square.o
  show clang -O2 -flto -c cube.c -o cube.o
  echo "square.o and cube.o are LLVM bitcode: $(head -c 4 square.o | od -An -c | tr -s ' ')"
else
  show cc -O2 -c square.c -o square.o
  show cc -O2 -c cube.c -o cube.o
fi

# The host's tools are found along PATH under their target-prefixed names.
export PATH="$prefix/bin:$PATH"
step "archive with krel-ar (the key letters get their '-')"
show krel-ar rc libdemo.a square.o cube.o greeting.o
step "index with krel-ranlib"
show krel-ranlib libdemo.a
step "list with krel-nm (bitcode symbols come through the plugin)"
show krel-nm libdemo.a
step "where the wrapper looked (KREL_TRACE=1)"
KREL_TRACE=1 krel-nm -A libdemo.a >/dev/null
