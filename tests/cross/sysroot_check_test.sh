#!/usr/bin/env bash
# What a portability check over a sysroot (tests/cross/freebsd.sh,
# tests/cross/macos.sh) does before it compiles anything, for one named case
# (CI's Debian has no such headers, so the checks themselves run by hand):
#   sysroot_check_test.sh SCRIPT CASE
# - without_a_sysroot_skips_in_one_line: no sysroot given or in the
#   environment: one line saying it skipped and how to make one, status 0;
# - a_sysroot_without_headers_fails: a directory with no headers of the
#   system's is refused in one line, status 1;
# - a_sysroot_in_the_source_tree_is_refused: --make-sysroot inside the source
#   tree (but under build/) makes nothing there;
# - a_sysroot_over_other_files_is_refused: --make-sysroot into a directory
#   that holds files it did not make leaves them alone.
set -uo pipefail
script=$1 case=$2
root=$(cd "$(dirname "$script")/../.." && pwd)
# What each check is called, reads from the environment and says of a
# directory without headers.
case $(basename "$script") in
  freebsd.sh) name=freebsd env_name=FREEBSD skipped="no FreeBSD sysroot" lacks="holds no FreeBSD headers (usr/include/sys)" ;;
  macos.sh) name=macos env_name=MACOS skipped="no macOS sysroot"
    lacks="holds no macOS SDK (darwin/usr/include/sys, darwin/usr/lib/libSystem.tbd)" ;;
  *) echo "no such check: $script"; exit 2 ;;
esac
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail() { printf 'FAIL: %s\nstatus %s\noutput:\n%s\n' "$1" "$status" "$out"; exit 1; }
check() {
  out=$(env -u "KREL_${env_name}_SYSROOT" -u "KREL_${env_name}_HEADERS_GIT" bash "$script" "$@" 2>&1)
  status=$?
}

case $case in
  without_a_sysroot_skips_in_one_line)
    check
    [ "$status" = 0 ] && [ "$(grep -c . <<<"$out")" = 1 ] || fail "should end well after one line"
    grep -q "^$name: skipped: $skipped .*--make-sysroot DIR --headers-git GITDIR" <<<"$out" ||
      fail "should say it skipped and how to make a sysroot" ;;
  a_sysroot_without_headers_fails)
    mkdir "$t/empty"
    check "$t/empty"
    [ "$status" = 1 ] && [ "$out" = "$name: $t/empty $lacks" ] || fail "should refuse it in one line" ;;
  a_sysroot_in_the_source_tree_is_refused)
    inside=$root/tests/$name-sysroot-$$
    check --make-sysroot "$inside" --headers-git "$t/none"
    [ ! -e "$inside" ] || { rm -rf "$inside"; fail "made something in the source tree"; }
    [ "$status" = 1 ] && grep -q 'is inside the source tree: make the sysroot outside it or under build/' <<<"$out" ||
      fail "should refuse it, saying where to make it" ;;
  a_sysroot_over_other_files_is_refused)
    mkdir -p "$t/mine/usr" && echo kept > "$t/mine/usr/file"
    check --make-sysroot "$t/mine" --headers-git "$t/none"
    [ "$status" = 1 ] && grep -q 'is neither empty nor a sysroot made here' <<<"$out" || fail "should refuse it"
    [ "$(cat "$t/mine/usr/file")" = kept ] || fail "the files there were touched" ;;
  *) echo "no case $case"; exit 2 ;;
esac
echo "ok: $case"
