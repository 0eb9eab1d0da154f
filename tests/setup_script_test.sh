#!/usr/bin/env bash
# setup.sh against stand-ins for the system's package tools: what it installs,
# how (directly or through sudo), and what it says, for one named case.
#   setup_script_test.sh SETUP_SH CASE
set -uo pipefail
setup=$1 case=$2
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/bin"
for tool in bash awk grep env cat; do ln -s "$(command -v "$tool")" "$t/bin/$tool"; done
stub() { printf '#!/bin/bash\n%s\n' "$2" > "$t/bin/$1"; chmod +x "$t/bin/$1"; }
# Everything setup.sh asks for, read off its own list; FreeBSD's too.
all=$(sed -n '/^packages=(/,/^)/p' "$setup" | sed 's/#.*//; /^packages=(/d; /^)/d' | tr -s ' \n' ' ')
freebsd_list() { sed -n "s/^freebsd_$1=(\(.*\))\$/\1/p" "$setup"; }
freebsd_needed=$(freebsd_list needed) freebsd_optional=$(freebsd_list optional)
macos_needed=$(sed -n 's/^macos_needed=(\(.*\))$/\1/p' "$setup")
macos_optional=$(sed -n 's/^macos_optional=(\(.*\))$/\1/p' "$setup")

# The versions the stand-ins report.
cmake_version=3.25.1 gtest_version=1.12.1-0.2
debian() {  # installed packages...
  printf 'ID=debian\n' > "$t/os-release"
  stub dpkg-query 'case "$*" in *Version*) echo "'"$gtest_version"'"; exit ;; esac
for a; do case $a in -*) ;; *) case " '"$*"' " in *" $a "*) echo "$a installed" ;; *) echo "$a not-installed" ;; esac ;; esac; done'
  stub apt-get 'echo "apt-get $*" >> '"$t"'/calls'
  with_cmake
}
freebsd() {  # installed packages...
  stub pkg 'case $1 in -N) exit 0 ;; info) shift 2; case " '"$*"' " in *" $1 "*) exit 0 ;; esac; exit 1 ;; esac
echo "pkg $*" >> '"$t"'/calls'
  stub apt-get 'echo "apt-get $*" >> '"$t"'/calls'
  stub dpkg-query 'echo "dpkg-query $*" >> '"$t"'/calls; exit 1'
  with_cmake
}
macos() {  # installed formulae...
  stub uname '[ "$1" = -s ] && echo Darwin'
  stub brew 'case $1 in list) case " '"$*"' " in *" $3 "*) exit 0 ;; esac; exit 1 ;; esac
echo "brew $*" >> '"$t"'/calls'
  stub apt-get 'echo "apt-get $*" >> '"$t"'/calls'
  with_cmake
}
with_cmake() { stub cmake "printf 'cmake version %s\n\nCMake suite maintained and supported by Kitware.\n' $cmake_version"; }
uid() { stub id "echo $1"; }
with_sudo() { stub sudo 'echo "sudo $*" >> '"$t"'/calls; exec "$@"'; }

case $case in
  everything_present_installs_nothing)
    debian $all; uid 1000 ;;
  missing_as_root_installs_them_directly)
    debian $(tr ' ' '\n' <<<"$all" | grep -vx 'valgrind\|groff'); uid 0 ;;
  missing_as_user_installs_through_sudo)
    debian $(tr ' ' '\n' <<<"$all" | grep -vx 'valgrind'); uid 1000; with_sudo ;;
  missing_as_user_without_sudo_names_the_command)
    debian $(tr ' ' '\n' <<<"$all" | grep -vx 'valgrind'); uid 1000 ;;
  unknown_system_without_compiler_names_what_to_install)
    printf 'ID=arch\n' > "$t/os-release"; uid 1000; stub cmake :; stub ninja : ;;
  unknown_system_with_the_build_tools_goes_on)
    printf 'ID=arch\n' > "$t/os-release"; uid 1000; for c in ninja c++ cc; do stub "$c" :; done; with_cmake ;;
  unknown_system_with_an_old_cmake_says_what_to_do)
    printf 'ID=arch\n' > "$t/os-release"; uid 1000; for c in ninja c++ cc; do stub "$c" :; done
    cmake_version=3.22.1; with_cmake ;;
  old_cmake_says_what_to_do)
    cmake_version=3.22.1; debian $all; uid 1000 ;;
  old_cmake_after_installing_says_what_to_do)
    cmake_version=3.24.3; debian $(tr ' ' '\n' <<<"$all" | grep -vx 'valgrind'); uid 0 ;;
  old_googletest_says_what_to_do)
    gtest_version=1.10.0-2; debian $all; uid 1000 ;;
  freebsd_missing_packages_named_in_one_pkg_line)
    printf 'NAME=FreeBSD\nID=freebsd\nVERSION_ID=14.2\n' > "$t/os-release"; uid 0
    freebsd $(tr ' ' '\n' <<<"$freebsd_needed $freebsd_optional" | grep -vx 'googletest\|valgrind') ;;
  freebsd_only_optional_missing_goes_on)
    printf 'ID=freebsd\n' > "$t/os-release"; uid 1000
    freebsd $freebsd_needed ;;
  freebsd_known_by_its_kernel_without_os_release)
    stub uname '[ "$1" = -s ] && echo FreeBSD'; uid 1000
    freebsd $freebsd_needed $freebsd_optional ;;
  macos_missing_formulae_named_in_one_brew_line)
    uid 501; macos $(tr ' ' '\n' <<<"$macos_needed $macos_optional" | grep -vx 'googletest\|llvm') ;;
  macos_only_optional_missing_goes_on)
    uid 501; macos $macos_needed ;;
  macos_without_homebrew_says_where_to_get_it)
    uid 501; macos; rm "$t/bin/brew" ;;
  run_by_another_shell_says_it_needs_bash)
    shell=$(command -v sh) ;;
  *) echo "no case $case"; exit 2 ;;
esac

out=$(PATH="$t/bin" KREL_SETUP_OS_RELEASE="$t/os-release" ${shell:-"$t/bin/bash"} "$setup" 2>&1)
status=$?
calls=$(cat "$t/calls" 2>/dev/null)
fail() { printf 'FAIL: %s\nstatus %s\noutput:\n%s\ncalls:\n%s\n' "$1" "$status" "$out" "$calls"; exit 1; }
lines=$(grep -c . <<<"$out")

case $case in
  everything_present_installs_nothing)
    [ "$status" = 0 ] && [ -z "$out" ] && [ -z "$calls" ] || fail "should say and install nothing" ;;
  missing_as_root_installs_them_directly)
    [ "$status" = 0 ] || fail "status"
    grep -qx 'apt-get -q -o Dpkg::Use-Pty=0 update -qq' <<<"$calls" || fail "no apt-get update"
    grep -qx 'apt-get -q -o Dpkg::Use-Pty=0 install -y -qq --no-install-recommends valgrind groff' <<<"$calls" ||
      fail "should install exactly the two missing packages"
    grep -q 'installing valgrind groff (apt-get)$' <<<"$out" || fail "should name the packages" ;;
  missing_as_user_installs_through_sudo)
    [ "$status" = 0 ] || fail "status"
    grep -qx 'sudo env DEBIAN_FRONTEND=noninteractive apt-get .*install .* valgrind' <<<"$calls" ||
      fail "should install through sudo, non-interactively"
    grep -q 'through sudo' <<<"$out" || fail "should say it uses sudo" ;;
  missing_as_user_without_sudo_names_the_command)
    [ "$status" = 1 ] && [ -z "$calls" ] && [ "$lines" = 1 ] || fail "should fail with one line"
    grep -q 'as root, run: apt-get install -y valgrind$' <<<"$out" || fail "should give the command" ;;
  unknown_system_without_compiler_names_what_to_install)
    [ "$status" = 1 ] && [ "$lines" = 1 ] || fail "should fail with one line"
    grep -q 'missing now: c++ cc' <<<"$out" || fail "should name what is missing" ;;
  unknown_system_with_the_build_tools_goes_on)
    [ "$status" = 0 ] && [ "$lines" = 1 ] || fail "should go on after one line" ;;
  unknown_system_with_an_old_cmake_says_what_to_do|old_cmake_says_what_to_do)
    [ "$status" = 1 ] && [ "$lines" = 1 ] && [ -z "$calls" ] || fail "should fail with one line"
    grep -q 'CMake 3.22.1 is too old: the presets need 3.25 or newer; install it from .*Kitware.*pip install cmake' <<<"$out" ||
      fail "should say what to do" ;;
  old_cmake_after_installing_says_what_to_do)
    [ "$status" = 1 ] || fail "status"
    grep -q 'install .* valgrind' <<<"$calls" || fail "should still install what is missing"
    [ "$(tail -n 1 <<<"$out")" != "${out%%$'\n'*}" ] && grep -q 'CMake 3.24.3 is too old' <<<"$(tail -n 1 <<<"$out")" ||
      fail "should end with the one line about CMake" ;;
  old_googletest_says_what_to_do)
    [ "$status" = 1 ] && [ "$lines" = 1 ] && [ -z "$calls" ] || fail "should fail with one line"
    grep -q 'GoogleTest 1.10.0-2 (libgtest-dev) is too old: the tests need 1.11 or newer' <<<"$out" ||
      fail "should name the version needed" ;;
  freebsd_missing_packages_named_in_one_pkg_line)
    [ "$status" = 1 ] && [ "$lines" = 1 ] || fail "should fail with one line"
    grep -q 'as root, run: pkg install -y googletest valgrind  (build and tests: ' <<<"$out" ||
      fail "should give the pkg command for exactly the missing packages"
    grep -q 'apt-get\|dpkg-query' <<<"$calls" && fail "should not ask Debian's tools" ;;
  freebsd_only_optional_missing_goes_on)
    [ "$status" = 0 ] && [ "$lines" = 1 ] || fail "should go on after one line"
    grep -q "pkg install -y $freebsd_optional  (" <<<"$out" || fail "should name the optional packages" ;;
  freebsd_known_by_its_kernel_without_os_release)
    [ "$status" = 0 ] && [ -z "$out" ] && [ -z "$calls" ] || fail "should say and install nothing" ;;
  macos_missing_formulae_named_in_one_brew_line)
    [ "$status" = 1 ] && [ "$lines" = 1 ] || fail "should fail with one line"
    grep -q '^setup: macOS: run: brew install googletest llvm  (build and tests: ' <<<"$out" ||
      fail "should give the brew command for exactly the missing formulae"
    [ -z "$calls" ] || fail "should install nothing itself" ;;
  macos_only_optional_missing_goes_on)
    [ "$status" = 0 ] && [ "$lines" = 1 ] || fail "should go on after one line"
    grep -q "brew install $macos_optional  (" <<<"$out" || fail "should name the optional formulae" ;;
  macos_without_homebrew_says_where_to_get_it)
    [ "$status" = 1 ] && [ "$lines" = 2 ] || fail "should fail with two lines"
    grep -q 'Homebrew is not installed (https://brew.sh)' <<<"$out" && grep -q "brew install $macos_needed $macos_optional  (" <<<"$out" ||
      fail "should say where to get Homebrew and what to install with it" ;;
  run_by_another_shell_says_it_needs_bash)
    [ "$status" = 1 ] && [ "$lines" = 1 ] && [ -z "$calls" ] || fail "should fail with one line"
    grep -q "needs bash.*pkg install bash" <<<"$out" || fail "should say how to get bash" ;;
esac
echo "ok: $case"
