#!/usr/bin/env bash
# Start-up cost of the wrappers against the floor, one extra exec of a minimal
# program, for each build of the programs (musl-linked when the build has it,
# glibc-linked) side by side with the minimal static programs of both C
# libraries. Builds a scratch installation per build whose tool is a no-op
# static program and whose plugin is an empty file, then in one run:
#  - times >= 1000 starts each, interleaved, of the tool alone, krel-nm and
#    krel-ar of each build running it, a shell wrapper doing the same exec, the
#    floor of a waiting wrapper (a minimal musl program that only vforks, execs
#    the tool and waits for it) and the minimal programs (medians);
#  - counts the user-space instructions of one krel-nm process alone (callgrind,
#    children not traced) of each build against the minimal programs;
#  - takes the peak resident memory of each;
#  - counts the system calls krel-nm makes before it starts the tool (strace),
#    readlink and open among them: started by its real path, it asks the
#    system once where it lies (one readlink) and walks no path, as the build
#    with the portable host answers, which cannot ask, does (when the build has
#    it: it comes with the tests).
# Ratios are taken against the minimal glibc static program.
# usage: bench/startup.sh [--quick] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=1000
if [ "${1:-}" = "--quick" ]; then rounds=30; shift; fi
build=${1:-$root/build/bench}

cc=${CC:-cc}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target krel_programs >/dev/null
# The build's installation layout (KREL_TARGET, KREL_BINDIR_REL, ...).
# shellcheck disable=SC1091
. "$build/krel_layout.sh"

s=$(mktemp -d "${TMPDIR:-/tmp}/krel-startup-XXXXXX")
trap 'rm -rf "$s"' EXIT
bindir=$KREL_BINDIR_REL tool_dir=$KREL_TOOL_DIR_REL plugin_dir=$KREL_PLUGIN_DIR_REL

# The builds of the programs there are, the cheaper first.
builds=()
[ -x "$build/driver/musl/krel-nm" ] && builds+=(musl)
builds+=(glibc)
programs_of() { if [ "$1" = musl ]; then echo "$build/driver/musl"; else echo "$build/driver"; fi; }

"$cc" -O2 -static -o "$s/noop" "$root/bench/noop.c"
# Every image is placed by cp, so that all of them start with their pages in
# the page cache alike: the kernel maps cached neighbours of a faulting page,
# and resident memory depends on it.
cp "$s/noop" "$s/minimal-glibc"
minimals=(minimal-glibc)
if command -v musl-gcc >/dev/null; then
  musl-gcc -O2 -static -o "$s/noop-musl" "$root/bench/noop.c"
  cp "$s/noop-musl" "$s/minimal-musl"
  minimals+=(minimal-musl)
  musl-gcc -O2 -static -o "$s/spawn-floor" "$root/bench/spawn_floor.c"
fi

commands=()
for b in "${builds[@]}"; do
  p=$s/$b/prefix
  mkdir -p "$p/$bindir" "$p/$tool_dir" "$p/$KREL_VERSION_DIR_REL" "$p/$plugin_dir"
  cp "$s/noop" "$p/$tool_dir/nm"
  cp "$s/noop" "$p/$tool_dir/ar"
  : > "$p/$plugin_dir/libvrell_plugin.so"
  cp "$(programs_of "$b")/krel-nm" "$(programs_of "$b")/krel-ar" "$p/$bindir/"
  # A second installation without the plugin: krel-nm does all its lookups and
  # exits with status 1 without starting a child, which shows its own memory.
  mkdir -p "$s/$b/lone/$bindir"
  cp "$(programs_of "$b")/krel-nm" "$s/$b/lone/$bindir/"
  commands+=("krel-nm/$b" -- "$p/$bindir/krel-nm" ";;" "krel-ar/$b" -- "$p/$bindir/krel-ar" t x.a ";;")
done
tool=$s/${builds[0]}/prefix/$tool_dir/nm
plugin=$s/${builds[0]}/prefix/$plugin_dir/libvrell_plugin.so
"$cc" -O2 -static -o "$s/startstat" "$root/bench/startstat.c"
printf '#!/bin/sh\nexec "%s" --plugin "%s" "$@"\n' "$tool" "$plugin" > "$s/wrap.sh"
chmod +x "$s/wrap.sh"
for m in "${minimals[@]}"; do commands+=("$m" -- "$s/$m" ";;"); done
for b in "${builds[@]}"; do commands+=("nm-no-child/$b" -- "$s/$b/lone/$bindir/krel-nm" ";;"); done

floor=()
[ -x "$s/spawn-floor" ] && floor=(spawn-floor -- "$s/spawn-floor" "$tool" --plugin "$plugin" ";;")
"$s/startstat" "$rounds" tool -- "$tool" ";;" sh-wrapper -- "$s/wrap.sh" ";;" "${floor[@]}" "${commands[@]}" > "$s/times"

get() { awk -v n="$1" -v k="$2" '$1 == n { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == k) print kv[2] } }' "$s/times"; }
for name in tool sh-wrapper "${floor[@]:0:1}" "${minimals[@]}"; do
  [ "$(get "$name" failures)" = 0 ] || { echo "$name failed in some runs"; cat "$s/times"; exit 1; }
done
for b in "${builds[@]}"; do
  for name in "krel-nm/$b" "krel-ar/$b"; do
    [ "$(get "$name" failures)" = 0 ] || { echo "$name failed in some runs"; cat "$s/times"; exit 1; }
  done
done

instr() {  # instructions of one process, children not traced
  valgrind --tool=callgrind --trace-children=no --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
have_valgrind=0
command -v valgrind >/dev/null && have_valgrind=1

m_tool=$(get tool median_us) m_min=$(get minimal-glibc median_us)
echo "Start-up cost over $rounds interleaved starts each (medians; no-op static tool, empty plugin)"
printf '%-18s %12s %14s %18s %12s\n' command "start (us)" "added (us)" "added/minimal" "peak (KiB)"
row() {
  local name=$1 m added ratio
  m=$(get "$name" median_us)
  case $name in
    krel-nm/*|krel-ar/*|sh-wrapper|spawn-floor)
      added=$(awk -v a="$m" -v b="$m_tool" 'BEGIN { printf "%.1f", a - b }')
      ratio=$(awk -v a="$added" -v b="$m_min" 'BEGIN { printf "%.2fx", a / b }') ;;
    *) added="-" ratio="-" ;;
  esac
  printf '%-18s %12s %14s %18s %12s\n' "$name" "$m" "$added" "$ratio" "$(get "$name" peak_kib)"
}
row tool
for b in "${builds[@]}"; do row "krel-nm/$b"; row "krel-ar/$b"; done
row sh-wrapper
[ -x "$s/spawn-floor" ] && row spawn-floor
for m in "${minimals[@]}"; do row "$m"; done
for b in "${builds[@]}"; do row "nm-no-child/$b"; done
echo "(added/minimal: time added in front of the tool over one start of the minimal glibc static program)"

echo
i_min=0
[ "$have_valgrind" = 1 ] && i_min=$(instr "$s/minimal-glibc")
for m in "${minimals[@]}"; do
  [ "$have_valgrind" = 1 ] && printf 'instructions: %-14s %8d\n' "$m" "$(instr "$s/$m")"
done
for b in "${builds[@]}"; do
  p=$s/$b/prefix
  if [ "$have_valgrind" = 1 ]; then
    awk -v n="krel-nm/$b" -v a="$(instr "$p/$bindir/krel-nm")" -v b="$i_min" \
      'BEGIN { printf "instructions: %-14s %8d, %.2fx the minimal glibc program (target < 1.0x)\n", n, a, (b ? a / b : 0) }'
  fi
done
for b in "${builds[@]}"; do
  awk -v n="krel-nm/$b" -v a="$(get "krel-nm/$b" peak_kib)" -v c="$(get "nm-no-child/$b" peak_kib)" \
    -v b="$(get minimal-glibc peak_kib)" \
    'BEGIN { printf "peak memory: %s %d KiB with its child, %d KiB alone; minimal glibc %d KiB; ratio %.2fx (target <= 1.1x)\n", n, a, c, b, (a > c ? a : c) / b }'
done
for b in "${builds[@]}"; do
  awk -v n="krel-nm/$b" -v a="$(get "krel-nm/$b" median_us)" -v w="$(get sh-wrapper median_us)" -v t="$m_tool" \
    'BEGIN { printf "shell wrapper: adds %.2fx the time %s adds (target >= 2x)\n", (w - t) / (a - t), n }'
done
if command -v strace >/dev/null; then
  traced=("${builds[@]}")
  if [ -x "$build/driver/portable/krel-nm" ]; then
    mkdir -p "$s/portable"
    cp -R "$s/${builds[0]}/prefix" "$s/portable/prefix"
    cp "$build/driver/portable/krel-nm" "$s/portable/prefix/$bindir/krel-nm"
    traced+=(portable)
  fi
  for b in "${traced[@]}"; do
    strace -o "$s/strace-$b" "$s/$b/prefix/$bindir/krel-nm" >/dev/null 2>&1 || true
    total=$(grep -cv '^+++\|^---' "$s/strace-$b" || true)
    awk -v n="krel-nm/$b" -v total="$total" '/^(vfork|clone|clone3)\(/ { exit }
      { before++ } /^readlink/ { r++ } /^open/ { o++ }
      END { printf "system calls of %s: %d before starting the tool (readlink %d, open %d), %d in all\n", n, before, r, o, total }' "$s/strace-$b"
  done
  [ -x "$build/driver/portable/krel-nm" ] &&
    echo "(started by its real path; krel-nm/portable cannot ask the system where it lies and walks the path)"
fi
