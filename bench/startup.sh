#!/usr/bin/env bash
# Start-up cost of the wrappers against the floor, one extra exec of a minimal
# program. Builds a scratch installation whose tool is a no-op static program
# and whose plugin is an empty file, then in one run:
#  - times >= 1000 starts each, interleaved, of the tool alone, krel-nm and
#    krel-ar running it, a shell wrapper doing the same exec, and a minimal
#    static C program (medians);
#  - counts the user-space instructions of one krel-nm process alone (callgrind,
#    children not traced) against the minimal program;
#  - takes the peak resident memory of each;
#  - counts the system calls krel-nm makes before it starts the tool (strace).
# usage: bench/startup.sh [--quick] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=1000
if [ "${1:-}" = "--quick" ]; then rounds=30; shift; fi
build=${1:-$root/build/bench}

cc=${CC:-cc}
if [ ! -x "$build/driver/krel-nm" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target krel-nm krel-ar >/dev/null

s=$(mktemp -d "${TMPDIR:-/tmp}/krel-startup-XXXXXX")
trap 'rm -rf "$s"' EXIT
target=$(sed -n 's/^inline constexpr char krel_target\[\] = "\(.*\)";$/\1/p' "$build/generated/krel_config.h")
version=$(sed -n 's/^inline constexpr char krel_version\[\] = "\(.*\)";$/\1/p' "$build/generated/krel_config.h")
setting() { sed -n "s/^$1:[A-Z]*=\(.*\)\$/\1/p" "$build/CMakeCache.txt" | sed 's|^/*||; s|/*$||'; }
libdir=$(setting KREL_LIBDIR) libexecdir=$(setting KREL_LIBEXECDIR) bindir=$(setting KREL_BINDIR)
: "${libdir:=lib/krel}" "${libexecdir:=libexec/krel}" "${bindir:=bin}"

p=$s/prefix
mkdir -p "$p/$bindir" "$p/$target/bin" "$p/$libdir/$target/$version" "$p/$libexecdir/$target/$version"
"$cc" -O2 -static -o "$s/noop" "$root/bench/noop.c"
# Every image is placed by cp, so that all of them start with their pages in
# the page cache alike: the kernel maps cached neighbours of a faulting page,
# and resident memory depends on it.
cp "$s/noop" "$s/minimal"
cp "$s/noop" "$p/$target/bin/nm"
cp "$s/noop" "$p/$target/bin/ar"
: > "$p/$libexecdir/$target/$version/libvrell_plugin.so"
cp "$build/driver/krel-nm" "$build/driver/krel-ar" "$p/$bindir/"
# A second installation without the plugin: krel-nm does all its lookups and
# exits with status 1 without starting a child, which shows its own memory.
mkdir -p "$s/lone/$bindir"
cp "$build/driver/krel-nm" "$s/lone/$bindir/"
"$cc" -O2 -static -o "$s/startstat" "$root/bench/startstat.c"
printf '#!/bin/sh\nexec "%s" --plugin "%s" "$@"\n' "$p/$target/bin/nm" \
  "$p/$libexecdir/$target/$version/libvrell_plugin.so" > "$s/wrap.sh"
chmod +x "$s/wrap.sh"

"$s/startstat" "$rounds" \
  tool -- "$p/$target/bin/nm" ";;" \
  krel-nm -- "$p/$bindir/krel-nm" ";;" \
  krel-ar -- "$p/$bindir/krel-ar" t x.a ";;" \
  sh-wrapper -- "$s/wrap.sh" ";;" \
  minimal -- "$s/minimal" ";;" \
  nm-no-child -- "$s/lone/$bindir/krel-nm" > "$s/times"

get() { awk -v n="$1" -v k="$2" '$1 == n { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == k) print kv[2] } }' "$s/times"; }
for name in tool krel-nm krel-ar sh-wrapper minimal; do
  [ "$(get "$name" failures)" = 0 ] || { echo "$name failed in some runs"; cat "$s/times"; exit 1; }
done

instr() {  # instructions of one process, children not traced
  valgrind --tool=callgrind --trace-children=no --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
if command -v valgrind >/dev/null; then
  i_nm=$(instr "$p/$bindir/krel-nm")
  i_min=$(instr "$s/minimal")
else
  i_nm=0 i_min=0
fi

syscalls="n/a"
if command -v strace >/dev/null; then
  strace -o "$s/strace" "$p/$bindir/krel-nm" >/dev/null 2>&1 || true
  total=$(grep -cv '^+++\|^---' "$s/strace" || true)
  before=$(awk '/vfork|clone/ { print NR - 1; exit }' "$s/strace")
  syscalls="$before before starting the tool, $total in all"
fi

m_tool=$(get tool median_us) m_min=$(get minimal median_us)
echo "Start-up cost over $rounds interleaved starts each (medians; no-op static tool, empty plugin)"
printf '%-12s %12s %14s %18s %12s\n' command "start (us)" "added (us)" "added/minimal" "peak (KiB)"
for name in tool krel-nm krel-ar sh-wrapper minimal nm-no-child; do
  m=$(get "$name" median_us)
  case $name in
    krel-nm|krel-ar|sh-wrapper)
      added=$(awk -v a="$m" -v b="$m_tool" 'BEGIN { printf "%.1f", a - b }')
      ratio=$(awk -v a="$added" -v b="$m_min" 'BEGIN { printf "%.2fx", a / b }') ;;
    *) added="-" ratio="-" ;;
  esac
  printf '%-12s %12s %14s %18s %12s\n' "$name" "$m" "$added" "$ratio" "$(get "$name" peak_kib)"
done
echo
awk -v a="$i_nm" -v b="$i_min" 'BEGIN { printf "instructions: krel-nm %d, minimal static program %d, ratio %.2fx (target <= 1.5x)\n", a, b, (b ? a / b : 0) }'
awk -v a="$(get krel-nm peak_kib)" -v c="$(get nm-no-child peak_kib)" -v b="$(get minimal peak_kib)" 'BEGIN { printf "peak memory: krel-nm %d KiB with its child, %d KiB alone; minimal %d KiB; ratio %.2fx (target <= 1.2x)\n", a, c, b, (a > c ? a : c) / b }'
echo "system calls of krel-nm: $syscalls"
