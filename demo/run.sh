#!/usr/bin/env bash
# The wrappers' main job on a built-in demo. Installs what is missing, builds,
# installs into a scratch prefix configured for this host with the host's ar,
# ranlib and nm as the tool chain's tools and the LLVM linker plugin as its
# plugin, compiles a few C sources (two of them as LLVM bitcode), archives,
# indexes and lists them with krel-ar, krel-ranlib and krel-nm, and links a
# program against the archive with link-time optimisation and runs it. Then the
# same link against an archive made by the same ar without the plugin, which
# fails: that ar cannot read the bitcode members, so the archive's index lacks
# their symbols. Every command is shown with its exit status; the demo's own
# status is 0 when everything went as described.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/setup.sh" || exit 1

build=$root/build/demo
work=$(mktemp -d "${TMPDIR:-/tmp}/krel-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT

step() { printf '\n== %s\n' "$*"; }
# Shows a command, runs it, shows its exit status and returns it. After -q
# the command's standard output is dropped (its errors still show).
show() {
  local quiet=""
  if [ "$1" = -q ]; then quiet=" >/dev/null"; shift; fi
  printf '$ %s%s\n' "$*" "$quiet"
  local status
  if [ -n "$quiet" ]; then "$@" >/dev/null; else "$@"; fi
  status=$?
  printf '(exit status %d)\n' "$status"
  return "$status"
}
die() { printf 'demo: %s\n' "$*" >&2; exit 1; }

triplet=$(cc -dumpmachine) || die "no C compiler"
step "configure for the host ($triplet) and build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BUILD_TESTS=OFF \
  -DKREL_TARGET="$triplet" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; die "configure failed"; }
cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; die "build failed"; }
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null || die "install failed"
# The build's installation layout (KREL_BINDIR_REL, KREL_TOOL_DIR_REL, ...).
# shellcheck disable=SC1091
. "$build/krel_layout.sh" || die "no $build/krel_layout.sh"
echo "installed into $prefix:"
(cd "$prefix" && find . -mindepth 1 | sort | sed 's/^/  /')

# The tool chain's tools: copies of the host's, in the installation's tool
# directory. Away from /usr/bin they load no plugin on their own, as the tools
# of a cross tool chain know nothing of the LLVM one.
step "place the tool chain's ar, ranlib and nm, and the plugin"
tool_dir=$prefix/$KREL_TOOL_DIR_REL
for tool in ar ranlib nm; do
  host_tool=$(command -v "$triplet-$tool" || command -v "$tool") || die "no $tool: install binutils"
  cp -L "$host_tool" "$tool_dir/$tool"
  echo "$host_tool as $tool_dir/$tool"
done
plugin_dir=$prefix/$KREL_PLUGIN_DIR_REL

# Link-time optimisation needs clang, the LLVM linker plugin that clang hands
# to the linker (beside clang's own installation) and a linker that takes it.
lto_missing=""
gold_plugin=""
if ! command -v clang >/dev/null; then
  lto_missing="clang (install clang)"
else
  clang_dir=$(dirname "$(readlink -f "$(command -v clang)")")
  gold_plugin=$(readlink -f "$clang_dir/../lib/LLVMgold.so" 2>/dev/null || true)
  if [ ! -f "$gold_plugin" ]; then
    lto_missing="the LLVM linker plugin LLVMgold.so (install llvm)"
  elif ! command -v ld.gold >/dev/null; then
    lto_missing="ld.gold (install binutils)"
  fi
fi
if [ -z "$lto_missing" ]; then
  cp "$gold_plugin" "$plugin_dir/libvrell_plugin.so"
  echo "the LLVM linker plugin $gold_plugin as $plugin_dir/libvrell_plugin.so"
else
  cc -shared -fPIC -o "$plugin_dir/libvrell_plugin.so" "$root/tests/driver/test_plugin.c" -ldl ||
    die "cannot build the test plugin"
  echo "the project's test plugin as $plugin_dir/libvrell_plugin.so"
fi

step "compile the sources"
cd "$work" || die "no scratch directory"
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
cat > main.c <<'SRC'
#include <stdio.h>
int cube(int x);
extern const char greeting[];
int main(void) {
  printf("%s: cube(3) = %d\n", greeting, cube(3));
  return cube(3) == 27 ? 0 : 1;
}
SRC
show cc -O2 -c greeting.c -o greeting.o || die "compile failed"
if [ -z "$lto_missing" ]; then
  show clang -O2 -flto -c square.c -o square.o || die "compile failed"
  show clang -O2 -flto -c cube.c -o cube.o || die "compile failed"
  echo "square.o and cube.o are LLVM bitcode: $(head -c 4 square.o | od -An -c | tr -s ' ')"
else
  show cc -O2 -c square.c -o square.o || die "compile failed"
  show cc -O2 -c cube.c -o cube.o || die "compile failed"
fi

export PATH="$prefix/$KREL_BINDIR_REL:$PATH"
step "archive with krel-ar (the key letters get their '-')"
show krel-ar rc libdemo.a square.o cube.o greeting.o || die "krel-ar failed"
step "index with krel-ranlib"
show krel-ranlib libdemo.a || die "krel-ranlib failed"
step "list with krel-nm (bitcode symbols come through the plugin)"
show krel-nm libdemo.a || die "krel-nm failed"
step "where the wrapper looked (KREL_TRACE=1)"
show -q env KREL_TRACE=1 krel-nm -A libdemo.a || die "krel-nm failed"

if [ -n "$lto_missing" ]; then
  printf '\ndemo: the link-time-optimised link is left out: it needs %s (bash setup.sh installs it)\n' \
    "$lto_missing"
  exit 0
fi

step "link a program against the archive with link-time optimisation, and run it"
show clang -O2 -flto -fuse-ld=gold main.c -L. -ldemo -o demo
linked=$?
ran="not run"
if [ "$linked" -eq 0 ]; then
  show ./demo
  ran=$?
fi

step "the same with an archive made by the same ar without the plugin"
show "$tool_dir/ar" rcs libplain.a square.o cube.o greeting.o || die "ar failed"
echo "its index:"
"$tool_dir/nm" --print-armap libplain.a 2>/dev/null | sed -n '/^Archive index:/,/^$/p' | sed 's/^/  /'
show clang -O2 -flto -fuse-ld=gold main.c -L. -lplain -o plain
plain_linked=$?

step "what happened"
echo "krel-ar's archive: LTO link exit status $linked, the program's exit status $ran"
echo "plain ar's archive: LTO link exit status $plain_linked"
if [ "$linked" -eq 0 ] && [ "$ran" = 0 ] && [ "$plain_linked" -ne 0 ]; then
  echo "as expected: only the archive made through the plugin gives the linker the bitcode members"
  exit 0
fi
echo "demo: not as expected" >&2
exit 1
