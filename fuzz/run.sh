#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each one.
#
#   fuzz/run.sh                      each target for 60 seconds
#   fuzz/run.sh SECONDS [TARGET...]  each target (or the ones named: dir_list,
#                                    relocate, driver_args, join) for SECONDS
#   fuzz/run.sh --quick              each target for 5 seconds (the CI form)
#
# The build goes to $KREL_FUZZ_BUILD_DIR (default: build/fuzz in the source
# tree): a separate tree configured with CC=clang CXX=clang++ and
# -fsanitize=fuzzer-no-link,address,undefined, where only the fuzz targets are
# built (the wrapper programs are not). Each run starts from a copy of the
# target's seed corpus (fuzz/corpus/<target>) and past findings
# (fuzz/regressions/<target>) in a scratch directory, so the source tree is
# never written to. Prints the executions per target. Exit status: 0 when no
# target found anything, 1 on a finding (the input is kept and its path
# printed), 77 when clang or libFuzzer is missing.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
jobs=$(nproc 2>/dev/null || echo 2)
targets=(dir_list relocate driver_args join)
case "${1:-}" in
  --quick) seconds=5; jobs=2 ;;
  "") ;;
  *[!0-9]*) echo "usage: $0 [--quick | SECONDS [TARGET...]]" >&2; exit 2 ;;
  *) seconds=$1; shift; [ $# -gt 0 ] && targets=("$@") ;;
esac
for t in "${targets[@]}"; do
  [ -d "$src/fuzz/corpus/$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
done
build=${KREL_FUZZ_BUILD_DIR:-$src/build/fuzz}

for tool in clang clang++; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is missing: install clang (bash setup.sh does)"
    exit 77
  fi
done

mkdir -p "$build"
probe_src="$build/libfuzzer_probe.cc"
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' > "$probe_src"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe_src" -o "$build/libfuzzer_probe" \
     >"$build/libfuzzer_probe.log" 2>&1; then
  # The run-time libraries belong to one clang version: name the one on PATH.
  major=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
  echo "skipped: clang ${major:-?} cannot link libFuzzer (no run-time library in" \
       "$(clang -print-resource-dir 2>/dev/null || echo "its resource directory")):" \
       "install libclang-rt-${major:-N}-dev (bash setup.sh installs libclang-rt-dev, the default clang's);" \
       "see $build/libfuzzer_probe.log"
  exit 77
fi

cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_C_FLAGS=-O1 -fsanitize=fuzzer-no-link" \
  "-DCMAKE_CXX_FLAGS=-O1 -fsanitize=fuzzer-no-link" \
  -DKREL_SANITIZE=ON -DKREL_STATIC_PROGRAMS=OFF -DKREL_FUZZ=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}" >"$build/build.log" 2>&1 ||
  { tail -50 "$build/build.log" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/krel-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0
total=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts" "$work/$t/scratch"
  cp "$src/fuzz/corpus/$t/"* "$work/$t/corpus/"
  if [ -d "$src/fuzz/regressions/$t" ]; then cp "$src/fuzz/regressions/$t/"* "$work/$t/corpus/" 2>/dev/null || true; fi
  log="$work/$t/fuzz.log"
  # Leaks are findings too; -error_exitcode keeps a finding apart from a
  # clean end whatever the sanitizer options in the environment say.
  if KREL_FUZZ_SCRATCH="$work/$t/scratch" \
     "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -detect_leaks=1 \
       -print_final_stats=1 -error_exitcode=99 -artifact_prefix="$work/$t/artifacts/" \
       "$work/$t/corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    printf 'fuzz_%s: %s executions in %s s, no finding\n' "$t" "${runs:-?}" "$seconds"
    total=$((total + ${runs:-0}))
  else
    status=1
    keep="$build/findings/$t"
    mkdir -p "$keep"
    cp "$work/$t/artifacts/"* "$keep/" 2>/dev/null || true
    printf 'fuzz_%s: FINDING; inputs kept in %s\n' "$t" "$keep"
    grep -E -A30 'ERROR|fuzz check failed|runtime error' "$log" | head -60 >&2 || tail -40 "$log" >&2
  fi
done
printf 'total: %s executions\n' "$total"
exit "$status"
