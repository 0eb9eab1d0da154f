#!/usr/bin/env bash
# A configured directory whose components only end or begin with ".." ("a..",
# "..b") takes no parent step. A program that takes its installation to be
# where it was configured, with no program file there to resolve, lists such a
# plugin directory as it is, with no walk lines in the trace; one moved
# elsewhere, whose plugin directory climbs with "../", walks it.
# Arguments: cmake, source directory (a build of krel-nm of its own is made).
set -euo pipefail
cmake=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Built with the build's own tool chain (a cross build's toolchain file, when
# the test is told of one).
toolchain=()
[ -z "${KREL_TEST_TOOLCHAIN_FILE:-}" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$KREL_TEST_TOOLCHAIN_FILE")
prefix=$scratch/a..
"$cmake" -S "$source" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKREL_BUILD_TESTS=OFF \
  -DKREL_MUSL_PROGRAMS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" -DKREL_LIBEXECDIR=..b/krel \
  "${toolchain[@]}" >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "configure"; }
"$cmake" --build "$scratch/build" --target krel-nm -j 2 >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "build"; }
# shellcheck disable=SC1091
. "$scratch/build/krel_layout.sh"
program=$scratch/build/driver/krel-nm
case "$KREL_CONFIGURED_PLUGIN_DIR" in
  "$prefix/..b/krel/"*) ;;
  *) fail "the plugin directory is configured as $KREL_CONFIGURED_PLUGIN_DIR" ;;
esac

# The trace of a run whose program path is $1 followed by krel-nm; nothing is
# installed anywhere, so the plugin is not found. A run that does not end
# within a minute fails.
trace() {
  local status=0
  out=$(timeout 60 env -i PATH=/nonexistent KREL_TRACE=1 KREL_EXEC_PREFIX="$1" "$program" x.o 2>&1) ||
    status=$?
  [ "$status" = 1 ] || fail "status $status from KREL_EXEC_PREFIX=$1: $out"
  [ "$(tail -n 1 <<<"$out")" = "$program: Cannot find plugin 'libvrell_plugin.so'" ] ||
    fail "no plugin message from KREL_EXEC_PREFIX=$1: $out"
}

trace "$prefix/$KREL_BINDIR_REL/"
grep -qxF "Libexec directory: $prefix/..b/krel/ (configured)" <<<"$out" ||
  fail "the configured libexec directory is not taken: $out"
grep -qxF "Add target directory: $KREL_CONFIGURED_PLUGIN_DIR" <<<"$out" ||
  fail "the configured plugin directory is not listed: $out"
! grep -q "^Plugin directory " <<<"$out" ||
  fail "the configured plugin directory was walked for a parent step it does not have: $out"

moved=$scratch/elsewhere/bin/
trace "$moved"
grep -qxF "Plugin directory $moved../..b/krel/$KREL_TARGET/$KREL_VERSION/: No such file or directory" \
  <<<"$out" || fail "the moved plugin directory was not walked: $out"
echo "a configured plugin directory under 'a..' and '..b' is listed unwalked; a moved one is walked"
