#!/usr/bin/env bash
# Memory checking with valgrind memcheck.
#
#   tests/memcheck/memcheck.sh [--quick] [--no-build] BUILD_DIR [programs [glibc|musl] | tests [EXE...]]
#
# BUILD_DIR is a configured non-sanitizer build (e.g. build/default). Without
# --no-build the executables needed are built first.
#
# programs  the three wrappers of each build, glibc-linked (as built, and as
#           dynamically linked copies, where valgrind sees the heap) and
#           musl-linked (when the build has them; or only the build named), on
#           their main and failure paths: tool found and run, run through a link from another
#           directory, -B directory, plugin missing, tool missing, tool directory missing as
#           walked and as it reads, usage error (nm's own -B in krel-nm),
#           tool killed by a signal, tool that cannot be started. Each must end
#           with its expected status and valgrind must report no error (no
#           invalid access, no use of uninitialised values). Leaks are not
#           checked here: the wrappers keep everything until they exit, by design.
#           The tool that cannot be started is one that valgrind refuses to
#           exec (see below): valgrind itself dies when an execve() that it let
#           through fails in the kernel ("EXEC FAILED: I can't recover"), as one
#           with a missing interpreter does.
# tests     the library's test executables (all *_test programs under
#           tests/support, tests/search and tests/pex of the build, and the
#           driver's argument tests, as tests/memcheck/CMakeLists.txt finds
#           them; or the ones named), with leak checking:
#           definite leaks count as errors; the host's tests of the program's
#           own path once more from a copy at a path of over 600 bytes.
#           --quick leaves out the 64 MiB and thousand-run cases.
#
# Without a part, both. Exit status 0 when everything is clean, 1 otherwise,
# 77 when valgrind is missing.
set -uo pipefail

usage() {
  cat <<'EOF_USAGE'
usage: memcheck.sh [--quick] [--no-build] BUILD_DIR [PART]

Runs valgrind memcheck over a configured non-sanitizer build (e.g. build/default).

PART is one of
  programs [glibc|musl]   the wrappers of every build, or of the one named
  tests [EXE...]          the library's test executables, or those named
and both when it is left out.

options:
  --quick     leave out the 64 MiB and thousand-run cases
  --no-build  use the executables as they are instead of building them first
  -h, --help  print this text

Exit status: 0 when everything is clean, 1 when a check failed, 2 on a usage
error, 77 when valgrind is missing.
EOF_USAGE
}

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
quick=0
build_first=1
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --no-build) build_first=0; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "memcheck.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { usage >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
shift
part=${1:-all}
[ $# -gt 0 ] && shift

valgrind=$(command -v valgrind) || { echo "skipped: valgrind is missing: install valgrind (bash setup.sh does)"; exit 77; }
settings="$build/tests/memcheck/memcheck_build.sh"
[ -f "$settings" ] || { echo "$build is not configured for memory checks (a sanitizer build?)" >&2; exit 2; }
# shellcheck source=/dev/null
. "$settings"
# shellcheck source=/dev/null
. "$build/krel_layout.sh"

if [ "$build_first" = 1 ]; then
  cmake --build "$build" --target krel_programs memcheck_krel-ar memcheck_krel-nm \
    memcheck_krel-ranlib krel_test_child >/dev/null || exit 1
  if [ "$part" != programs ]; then cmake --build "$build" >/dev/null || exit 1; fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/krel-memcheck-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Searchable by the unprivileged user one check runs as.
chmod 755 "$work"
setpriv=$(command -v setpriv || echo /usr/bin/setpriv)
failures=0
checks=0

valgrind_common=(--error-exitcode=99 "--suppressions=$here/known.supp" --num-callers=30)

# Runs check $1 (its name; the command's valgrind log goes to logs/$1, one
# file that forked children share, each process with its own ERROR SUMMARY;
# a file per process would hand each forked child a descriptor of valgrind's
# that the programs it execs then inherit): $2 is the expected exit status,
# the rest the command, run in $check_dir when that is set. Clean when the
# status is the expected one and no process logged an error.
check() {
  local name=$1 want=$2 logs="$work/logs/$1"
  shift 2
  mkdir -p "$logs"
  (cd "${check_dir:-.}" && exec "$@") >"$logs/stdout" 2>"$logs/stderr" </dev/null
  local got=$?
  checks=$((checks + 1))
  local errors
  errors=$(grep -h "ERROR SUMMARY:" "$logs"/vg.* 2>/dev/null | grep -v "ERROR SUMMARY: 0 errors" | head -1)
  if [ "$got" != "$want" ] || [ -n "$errors" ]; then
    failures=$((failures + 1))
    echo "FAIL $name: status $got (expected $want)${errors:+; $errors}"
    grep -v "^--" "$logs/vg.log" 2>/dev/null | grep -B2 -A30 "^==[0-9]*== [A-Z][a-z]* .*\(uninitialised\|Invalid\|unaddressable\|definitely\|fishy\|Mismatched\|overlap\)" | head -80
    grep -E "FAILED|Failure" -A6 "$logs/stdout" | head -40
    sed -n '1,20p' "$logs/stderr"
  else
    echo "ok   $name"
  fi
}

# An installation in the configured layout, rooted at $1, with the fake tool
# under all three names and the plugin.
make_tree() {
  local root=$1
  mkdir -p "$root/$KREL_BINDIR_REL" "$root/$KREL_TOOL_DIR_REL" "$root/$KREL_VERSION_DIR_REL" \
    "$root/$KREL_PLUGIN_DIR_REL"
  for t in ar nm ranlib; do cp "$fake_tool" "$root/$KREL_TOOL_DIR_REL/$t"; done
  echo plugin >"$root/$KREL_PLUGIN_DIR_REL/libvrell_plugin.so"
}

# $1: glibc, musl or empty for every build there is.
run_programs() {
  local kind program p tree prog vg kinds
  case "${1:-}" in
    glibc) kinds="glibc dynamic" ;;
    musl) kinds="musl" ;;
    "") kinds="glibc dynamic musl" ;;
    *) echo "unknown build $1" >&2; exit 2 ;;
  esac
  [ "${1:-}" = musl ] && [ -z "$musl_programs" ] && { echo "this build has no musl-linked programs" >&2; exit 2; }
  for kind in $kinds; do
    local list
    case $kind in
      glibc) list=$glibc_programs ;;
      dynamic) list=$dynamic_programs ;;
      musl) list=$musl_programs ;;
    esac
    for program in $list; do
      p=${program##*/}
      p=${p##*krel-}
      tree="$work/$kind-$p"
      make_tree "$tree"
      prog="$tree/$KREL_BINDIR_REL/krel-$p"
      cp "$program" "$prog"
      vg=("$valgrind" "${valgrind_common[@]}" --leak-check=no --log-file="$work/logs/%q{LOG}/vg.log")
      local base=(env -i PATH=/nonexistent)
      local n="$kind-krel-$p"

      check "$n/found" 5 "${base[@]}" LOG="$n/found" FAKE_TOOL_STDOUT=out FAKE_TOOL_EXIT=5 \
        "${vg[@]}" "$prog" rcs libx.a a.o
      mkdir -p "$work/elsewhere-$kind-$p"
      ln -sf "$prog" "$work/elsewhere-$kind-$p/krel-$p"
      check "$n/through-link" 0 "${base[@]}" LOG="$n/through-link" \
        "${vg[@]}" "$work/elsewhere-$kind-$p/krel-$p" x.o
      check "$n/B-directory" 0 "${base[@]}" LOG="$n/B-directory" \
        "${vg[@]}" "$prog" "-B$tree/$KREL_TOOL_DIR_REL" -Bsecond x.o
      if [ "$p" = nm ]; then
        # A last -B is nm's own option there: it reaches the tool.
        check "$n/own-B" 0 "${base[@]}" LOG="$n/own-B" "${vg[@]}" "$prog" x.o -B
      else
        check "$n/usage" 1 "${base[@]}" LOG="$n/usage" "${vg[@]}" "$prog" x.o -B
      fi
      check "$n/signal" 1 "${base[@]}" LOG="$n/signal" FAKE_TOOL_SIGNAL=9 \
        "${vg[@]}" "$prog" t x.a

      # An empty -B directory makes the lookup find "$p" in the current
      # directory, which is run as ./$p. Every file the lookups give exists,
      # and valgrind dies when an execve() that it let through fails in the
      # kernel; one it refuses itself fails cleanly. It refuses a file that the
      # user may execute but not read (which the kernel would run): the tool
      # is such a file here, and as root, who may read every file, the check
      # runs as an unprivileged user.
      local cwd="$work/cwd-$kind-$p" as_user=()
      mkdir -p "$cwd"
      cp "$fake_tool" "$cwd/$p"
      cp "$tree/$KREL_PLUGIN_DIR_REL/libvrell_plugin.so" "$cwd/"
      if [ "$(id -u)" = 0 ]; then
        chmod 711 "$cwd/$p"
        as_user=("$setpriv" --reuid=65534 --regid=65534 --clear-groups --)
        mkdir -p "$work/logs/$n/cannot-start"
        chmod 777 "$work/logs/$n/cannot-start"
      else
        chmod 111 "$cwd/$p"
      fi
      check_dir="$cwd" check "$n/cannot-start" 1 "${base[@]}" LOG="$n/cannot-start" "${as_user[@]}" \
        "${vg[@]}" "$prog" -B "" t x.a
      # The tool directory's walk fails (its version directory is missing)
      # and its text leads nowhere either: it is searched as written, and
      # nothing is found there.
      mv "$tree/$KREL_VERSION_DIR_REL" "$tree/version-away"
      mv "$tree/$KREL_TOOL_DIR_REL" "$tree/tools-away"
      check "$n/tool-dir-nowhere" 1 "${base[@]}" LOG="$n/tool-dir-nowhere" \
        "${vg[@]}" "$prog" t x.a
      mv "$tree/version-away" "$tree/$KREL_VERSION_DIR_REL"
      mv "$tree/tools-away" "$tree/$KREL_TOOL_DIR_REL"
      rm "$tree/$KREL_TOOL_DIR_REL/$p"
      check "$n/tool-missing" 1 "${base[@]}" LOG="$n/tool-missing" \
        "${vg[@]}" "$prog" t x.a
      rm "$tree/$KREL_PLUGIN_DIR_REL/libvrell_plugin.so"
      check "$n/plugin-missing" 1 "${base[@]}" LOG="$n/plugin-missing" \
        "${vg[@]}" "$prog" t x.a
    done
  done
}

# Tests that cannot pass under valgrind whatever the code does: valgrind runs
# a vfork() child as a forked copy, so what the child records in memory that
# it should share with its parent never reaches the parent.
vfork_sharing_tests='PosixFault.ChildExits254WhenItsMessageCannotBeWritten:PosixFault.ChildMovesDescriptorsClosesAndExecsInOrder:PosixFault.FailedReportReadCountsAsNoReport:PosixFault.MergeDup2FailureIsReported:PosixFault.MessageGoesToDescriptorTwoAsItIsWhenTheSetUpFails:PosixFault.StandardDescriptorsNeedNoDup2AndNoClose:PosixFault.WithoutReportPipeTheChildWritesItsOwnMessageAndExits255:Flags/PosixSignalReset.*'

run_tests() {
  local exes=("$@") exe name filter
  if [ ${#exes[@]} -eq 0 ]; then
    for exe in $library_tests; do [ -x "$exe" ] && exes+=("$exe"); done
  fi
  for exe in "${exes[@]}"; do
    name=${exe##*/}
    # Valgrind's own memory manager cannot work under an address-space limit,
    # and valgrind refuses a descriptor limit below the descriptors it keeps
    # for itself (setrlimit fails with EPERM).
    local excluded=('*AddressSpaceLimit*' '*PosixPipeAtTheDescriptorLimit*')
    [ "$quick" = 1 ] && excluded+=('*67108864*' '*Thousand*')
    [ "$name" = pex_posix_fault_test ] && excluded+=("$vfork_sharing_tests")
    # Valgrind runs one thread at a time: a maker making pipes without a
    # pause holds the guard whenever the starter is scheduled, so the start
    # that must go ahead between two pipes waits out the test's alarm.
    excluded+=('*AStartWaitingForTheOnlyMakerGoesAheadOnceItIsDone*')
    filter=-$(IFS=:; echo "${excluded[*]}")
    # Forked children are checked with their parent; programs that a test
    # execs (its helpers, or itself for a death test) are not traced: tracing
    # changes what such a child sees (its argv[0], its descriptors), which
    # these tests check exactly. The death tests' paths run under the
    # sanitizer preset.
    check "$name" 0 env LOG="$name" "$valgrind" "${valgrind_common[@]}" \
      --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
      --log-file="$work/logs/%q{LOG}/vg.log" "$exe" "--gtest_filter=$filter"
    # The host's answer to the program's own path takes more than one reading
    # for a path longer than the first one's room; every reading given up must
    # be freed. A copy at such a path runs the own-path tests there.
    if [ "$name" = support_host_test ]; then
      local far
      far="$work/far/$(printf 'd%.0s' {1..200})/$(printf 'e%.0s' {1..200})/$(printf 'f%.0s' {1..200})"
      mkdir -p "$far" && cp "$exe" "$far/$name"
      check "$name.from-a-long-path" 0 env LOG="$name.from-a-long-path" "$valgrind" \
        "${valgrind_common[@]}" --leak-check=full --errors-for-leak-kinds=definite \
        --show-leak-kinds=definite --log-file="$work/logs/%q{LOG}/vg.log" "$far/$name" \
        "--gtest_filter=HostOwnPath.*"
    fi
  done
}

case "$part" in
  programs) run_programs "$@" ;;
  tests) run_tests "$@" ;;
  all) run_programs; run_tests ;;
  *) echo "memcheck.sh: unknown part $part" >&2; usage >&2; exit 2 ;;
esac
echo "$checks checks, $failures failed"
[ "$failures" = 0 ]
