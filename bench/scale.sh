#!/usr/bin/env bash
# The programs and the runner at scale, each against its yardstick in the same
# run (interleaved starts, medians):
#  - pipelines of 1, 8, 64 and 256 stages of cat through temporary files and
#    through pipes: the runner against a hand-written vfork/exec pipeline
#    (pipeline_bench, when the build has the benchmarks);
#  - krel-nm started through a link into an installation on a deep path
#    (1,000, 2,000 and 3,000 bytes of 9-byte components) against the same
#    installation started by its real path, and the build with the portable
#    host answers (which cannot name the running program or a path's file)
#    started through the link, which walks the whole path itself;
#  - the ordinary start, the tool found in the installation, with 1, 100 and
#    10,000 entries in PATH, against a shell wrapper that execs the tool in the
#    same environment;
#  - for each start, the user-space instructions of the wrapper's own process
#    (callgrind, children not traced) and its system calls before it starts
#    the tool (strace), readlink and openat among them: a start by the real
#    path asks the system once where the program lies and walks no path.
# The tool is a no-op static program, the plugin an empty file.
# usage: bench/scale.sh [--quick] [BUILD_DIR]   (default build/bench, made here)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=1000
pipeline_args=()
if [ "${1:-}" = "--quick" ]; then
  rounds=30
  pipeline_args=(--rounds 3 --stages "1,8" --bytes 4096)
  shift
fi
build=${1:-$root/build/bench}

cc=${CC:-cc}
if [ -z "${1:-}" ]; then
  # The tests' build of the programs with the portable host answers comes
  # with the tests; only the programs and the benchmark are built.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BUILD_TESTS=ON \
    -DKREL_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target krel_programs >/dev/null
have_pipeline_bench=0
if grep -q '^KREL_BUILD_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake --build "$build" --target pipeline_bench >/dev/null
  have_pipeline_bench=1
fi
# shellcheck disable=SC1091
. "$build/krel_layout.sh"

s=$(mktemp -d "${TMPDIR:-/tmp}/krel-scale-XXXXXX")
trap 'rm -rf "$s"' EXIT
programs=$build/driver
[ -x "$build/driver/musl/krel-nm" ] && programs=$build/driver/musl
build_name=glibc
[ "$programs" = "$build/driver/musl" ] && build_name=musl

"$cc" -O2 -static -o "$s/noop" "$root/bench/noop.c"
"$cc" -O2 -static -o "$s/startstat" "$root/bench/startstat.c"

# An installation under `prefix`: krel-nm, its tool and its plugin.
install_at() {
  local prefix=$1
  mkdir -p "$prefix/$KREL_BINDIR_REL" "$prefix/$KREL_TOOL_DIR_REL" "$prefix/$KREL_VERSION_DIR_REL" \
    "$prefix/$KREL_PLUGIN_DIR_REL"
  cp "$s/noop" "$prefix/$KREL_TOOL_DIR_REL/nm"
  : >"$prefix/$KREL_PLUGIN_DIR_REL/libvrell_plugin.so"
  cp "$programs/krel-nm" "$prefix/$KREL_BINDIR_REL/"
}

get() { awk -v n="$1" -v k="$2" '$1 == n { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == k) print kv[2] } }' "$3"; }
check_failures() {
  local times=$1 name
  shift
  for name in "$@"; do
    [ "$(get "$name" failures "$times")" = 0 ] || { echo "$name failed in some runs"; cat "$times"; exit 1; }
  done
}
# Instructions of one process, children not traced; "-" for a process that
# ends in an exec of its own (the shell wrapper), which valgrind never sees end.
instr() {
  local count=""
  if command -v valgrind >/dev/null; then
    count=$(valgrind --tool=callgrind --trace-children=no --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  fi
  echo "${count:--}"
}
# "<calls before the tool starts> (<readlink-like>, <openat>)" of one start.
syscalls() {
  if ! command -v strace >/dev/null; then echo "-"; return; fi
  strace -o "$s/trace" "$@" >/dev/null 2>&1 || true
  awk '/^(vfork|clone|clone3)\(/ { exit }
       { n++ } /^readlink/ { r++ } /^openat\(|^open\(/ { o++ }
       END { printf "%d (readlink %d, open %d)", n, r, o }' "$s/trace"
}

echo "== Pipelines of N stages of cat"
if [ "$have_pipeline_bench" = 1 ]; then
  TMPDIR=$s "$build/bench/pipeline_bench" "${pipeline_args[@]}"
else
  echo "(left out: $build was configured without KREL_BUILD_BENCH)"
fi

echo
echo "== krel-nm ($build_name) in a deep installation, through a link and by its real path"
echo "   ($rounds interleaved starts each, medians)"
portable=$build/driver/portable/krel-nm
starts=(real link)
[ -x "$portable" ] && starts+=(walk)
deep_commands=(tool -- "$s/noop" ";;")
depths=(1000 2000 3000)
deep_prefix() {
  local prefix=$s/deep$1
  while [ ${#prefix} -lt "$1" ]; do prefix=$prefix/$(printf '%08d' ${#prefix}); done
  echo "$prefix"
}
# real: by the real path; link: through a link; walk: the portable build
# through a link.
start_path() {
  case $1 in
    real) echo "$(deep_prefix "$2")/$KREL_BINDIR_REL/krel-nm" ;;
    link) echo "$s/links$2/krel-nm" ;;
    walk) echo "$s/walk-links$2/krel-nm" ;;
  esac
}
for depth in "${depths[@]}"; do
  prefix=$(deep_prefix "$depth")
  install_at "$prefix"
  mkdir -p "$s/links$depth"
  ln -s "$prefix/$KREL_BINDIR_REL/krel-nm" "$s/links$depth/krel-nm"
  if [ -x "$portable" ]; then
    cp "$portable" "$prefix/$KREL_BINDIR_REL/krel-nm-portable"
    mkdir -p "$s/walk-links$depth"
    ln -s "$prefix/$KREL_BINDIR_REL/krel-nm-portable" "$s/walk-links$depth/krel-nm"
  fi
  for how in "${starts[@]}"; do deep_commands+=("$how-$depth" -- "$(start_path "$how" "$depth")" ";;"); done
done
"$s/startstat" "$rounds" "${deep_commands[@]}" >"$s/deep"
for how in "${starts[@]}"; do check_failures "$s/deep" "$how"-{1000,2000,3000}; done
check_failures "$s/deep" tool
[ -x "$portable" ] || echo "(the portable build is built with the tests only: its walk is left out)"
t_tool=$(get tool median_us "$s/deep")
printf '%-7s %-6s %11s %11s %14s  %s\n' depth start "start (us)" "added (us)" instructions "system calls before the tool"
for depth in "${depths[@]}"; do
  prefix=$(deep_prefix "$depth")
  for how in "${starts[@]}"; do
    program=$(start_path "$how" "$depth")
    m=$(get "$how-$depth" median_us "$s/deep")
    printf '%-7s %-6s %11s %11.1f %14s  %s\n' "${#prefix}" "$how" "$m" "$(awk -v a="$m" -v b="$t_tool" 'BEGIN { print a - b }')" \
      "$(instr "$program")" "$(syscalls "$program")"
  done
  awk -v l="$(get "link-$depth" median_us "$s/deep")" -v r="$(get "real-$depth" median_us "$s/deep")" -v t="$t_tool" -v d="$depth" \
    'BEGIN { printf "  %d bytes: through the link %.2fx the start by the real path (added time %.2fx; target <= 1.3x at 3,000)\n", d, l / r, (l - t) / (r - t) }'
  if [ -x "$portable" ]; then
    awk -v w="$(get "walk-$depth" median_us "$s/deep")" -v r="$(get "real-$depth" median_us "$s/deep")" -v d="$depth" \
      'BEGIN { printf "  %d bytes: the walk through the link %.2fx the start by the real path\n", d, w / r }'
  fi
done

echo
echo "== The ordinary start with 1, 100 and 10,000 entries in PATH, against a shell wrapper"
echo "   ($rounds interleaved starts each, medians)"
install_at "$s/plain"
printf '#!/bin/sh\nexec "%s" --plugin "%s" "$@"\n' "$s/plain/$KREL_TOOL_DIR_REL/nm" \
  "$s/plain/$KREL_PLUGIN_DIR_REL/libvrell_plugin.so" >"$s/wrap.sh"
chmod +x "$s/wrap.sh"
path_commands=()
sizes=(1 100 10000)
for n in "${sizes[@]}"; do
  # Entries of 8 bytes that name no directory, then the system's own.
  path=$(awk -v n="$n" 'BEGIN { for (i = 1; i < n; i++) printf "/x/%05d:", i; printf "/usr/bin" }')
  echo "$path" >"$s/path$n"
  path_commands+=("tool-$n" "PATH=$path" -- "$s/noop" ";;" "krel-nm-$n" "PATH=$path" -- "$s/plain/$KREL_BINDIR_REL/krel-nm" ";;"
    "sh-wrapper-$n" "PATH=$path" -- "$s/wrap.sh" ";;")
done
"$s/startstat" "$rounds" "${path_commands[@]}" >"$s/paths"
check_failures "$s/paths" {tool,krel-nm,sh-wrapper}-{1,100,10000}
printf '%-8s %-11s %11s %11s %14s\n' entries start "start (us)" "added (us)" instructions
for n in "${sizes[@]}"; do
  t=$(get "tool-$n" median_us "$s/paths")
  for what in krel-nm sh-wrapper; do
    m=$(get "$what-$n" median_us "$s/paths")
    program=("$s/plain/$KREL_BINDIR_REL/krel-nm")
    [ $what = sh-wrapper ] && program=("$s/wrap.sh")
    printf '%-8s %-11s %11s %11.1f %14s\n' "$n" "$what" "$m" "$(awk -v a="$m" -v b="$t" 'BEGIN { print a - b }')" \
      "$(PATH=$(cat "$s/path$n") instr "${program[@]}")"
  done
  awk -v k="$(get "krel-nm-$n" median_us "$s/paths")" -v w="$(get "sh-wrapper-$n" median_us "$s/paths")" -v t="$t" -v n="$n" \
    'BEGIN { printf "  %d entries: krel-nm adds %.2fx what the shell wrapper adds (target <= 1.0x at 10,000)\n", n, (k - t) / (w - t) }'
done
