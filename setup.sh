#!/usr/bin/env bash
# Installs what building, testing and the demo need, and nothing when all of it
# is there. The demo and the test command start with it; so does CI.
#
# On Debian and Ubuntu it installs the missing packages with apt-get, through
# sudo when not run as root, asking nothing. On FreeBSD it prints the one
# `pkg install` line that brings what is missing, on macOS the one `brew
# install` line (Homebrew). Elsewhere it prints one line naming what to
# install. Off Debian it fails only when the build itself cannot start.

# Run by another shell (sh setup.sh, as FreeBSD's base has no bash), it says
# so before anything that shell would not understand.
if [ -z "${BASH_VERSION:-}" ]; then
  echo "setup: needs bash, as do the project's other scripts: on FreeBSD 'pkg install bash', then run: bash setup.sh"
  exit 1
fi
set -uo pipefail

# What each package is for (the README's requirements list says the same).
packages=(
  cmake ninja-build g++ libc6-dev make   # the build (static C library for the programs)
  libgtest-dev libgmock-dev               # the tests
  libbenchmark-dev                        # the micro-benchmarks
  pkg-config                              # the package test's pkg-config consumer
  binutils                                # ar, ranlib, nm to wrap; gold for the demo's link
  clang llvm libclang-rt-dev              # the demo's LTO link and plugin; fuzzing (libFuzzer)
  valgrind                                # the memcheck_ tests
  groff                                   # the manual-page test
  strace                                  # bench/startup.sh's system-call count
  musl-tools                              # the musl-linked build of the programs
  clang-format                            # format_check: the sources' layout
  qemu-user-static                        # a self-link test runs the programs under an emulator
)

# FreeBSD's packages: what the build and the tests need, and what the
# optional tests, the demo and the benchmarks use (its base system brings clang,
# ar, nm and ranlib).
freebsd_needed=(cmake-core ninja googletest pkgconf bash)
freebsd_optional=(binutils llvm valgrind groff benchmark)

# macOS's, from Homebrew: Apple's command-line tools bring clang, ar, nm and
# ranlib, and a bash too old for the project's scripts (3.2).
macos_needed=(cmake ninja googletest bash)
macos_optional=(pkgconf google-benchmark llvm groff)

say() { printf 'setup: %s\n' "$*"; }

# Whether version $1 is at least $2 (numeric dot-separated parts; anything
# after the numbers, such as "-rc1" or a Debian revision, is left out).
at_least() {
  local have=${1%%[!0-9.]*} want=$2 h w
  while [ -n "$want" ]; do
    h=${have%%.*} w=${want%%.*}
    h=${h:-0}
    [ "$h" -gt "$w" ] && return 0
    [ "$h" -lt "$w" ] && return 1
    [ "$have" = "${have#*.}" ] && have="" || have=${have#*.}
    [ "$want" = "${want#*.}" ] && want="" || want=${want#*.}
  done
  return 0
}

# The versions the two commands need: CMake 3.25 for the workflow presets.
# Fails with one line saying what to do.
check_cmake() {
  local v
  v=$(cmake --version 2>/dev/null) || { say "no cmake found: install CMake >= 3.25, then run again"; exit 1; }
  v=${v%%$'\n'*} v=${v##* }
  at_least "$v" 3.25 && return 0
  say "CMake $v is too old: the presets need 3.25 or newer; install it from your distribution's backports, Kitware's apt repository (apt.kitware.com) or with 'pip install cmake', then run again"
  exit 1
}

# GoogleTest 1.11 for its flag macros; Debian's package version tells.
check_gtest() {
  local v
  v=$(dpkg-query -W -f='${Version}' libgtest-dev 2>/dev/null) || return 0
  at_least "${v#*:}" 1.11 && return 0
  say "GoogleTest $v (libgtest-dev) is too old: the tests need 1.11 or newer; install it from your distribution's backports or a newer release, then run again"
  exit 1
}

# The tests of this script point it at an os-release file of their own.
os_release=${KREL_SETUP_OS_RELEASE:-/etc/os-release}

# The system's ID in os-release ("debian", "freebsd" ...), or without that
# file the kernel's name, "freebsd" and "darwin" in lower case (FreeBSD's
# base may lack the file, macOS has none; its bash 3.2 knows no ${name,,}).
system_id() {
  if [ -r "$os_release" ]; then
    # shellcheck disable=SC1090
    (. "$os_release" && echo "${ID:-}")
  else
    local name
    local name
    name=$(uname -s 2>/dev/null)
    case $name in
      FreeBSD) echo freebsd ;;
      Darwin) echo darwin ;;
      *) echo "$name" ;;
    esac
  fi
}

# FreeBSD: the packages not installed yet, in one pkg install line; fails when
# the build needs one of them.
freebsd_setup() {
  local missing=() needed_missing=0 p
  for p in "${freebsd_needed[@]}" "${freebsd_optional[@]}"; do
    # pkg -N answers without offering to bootstrap pkg itself.
    if ! pkg -N >/dev/null 2>&1 || ! pkg info -e "$p" >/dev/null 2>&1; then
      missing+=("$p")
      case " ${freebsd_needed[*]} " in *" $p "*) needed_missing=1 ;; esac
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    say "FreeBSD: as root, run: pkg install -y ${missing[*]}  (build and tests: ${freebsd_needed[*]}; optional: ${freebsd_optional[*]})"
    [ "$needed_missing" = 0 ] || exit 1
  fi
  check_cmake
  exit 0
}

# macOS: the Homebrew formulae not installed yet, in one brew install line;
# fails when the build needs one of them. The scripts need bash 4 or newer.
macos_setup() {
  local missing=() needed_missing=0 p
  for p in "${macos_needed[@]}" "${macos_optional[@]}"; do
    if ! command -v brew >/dev/null || ! brew list --formula "$p" >/dev/null 2>&1; then
      missing+=("$p")
      case " ${macos_needed[*]} " in *" $p "*) needed_missing=1 ;; esac
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    command -v brew >/dev/null || say "macOS: Homebrew is not installed (https://brew.sh); with it:"
    say "macOS: run: brew install ${missing[*]}  (build and tests: ${macos_needed[*]}; optional: ${macos_optional[*]})"
    [ "$needed_missing" = 0 ] || exit 1
  fi
  if [ "${BASH_VERSINFO[0]}" -lt 4 ]; then
    say "macOS: this is bash $BASH_VERSION; the project's scripts need bash 4 or newer: run them with Homebrew's (brew install bash)"
    exit 1
  fi
  check_cmake
  exit 0
}

is_debian_like() {
  [ -r "$os_release" ] || return 1
  local id="" id_like=""
  # shellcheck disable=SC1090
  id=$(. "$os_release" && echo "${ID:-}") id_like=$(. "$os_release" && echo "${ID_LIKE:-}")
  case " $id $id_like " in *" debian "*|*" ubuntu "*) ;; *) return 1 ;; esac
  command -v apt-get >/dev/null && command -v dpkg-query >/dev/null
}

case $(system_id) in
  freebsd) freebsd_setup ;;
  darwin) macos_setup ;;
esac

if ! is_debian_like; then
  optional="Google Benchmark, binutils, clang, LLVM (gold plugin), libFuzzer, valgrind, groff, strace, musl, clang-format 14, qemu-user"
  missing=()
  for tool in cmake ninja c++ cc; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  if [ ${#missing[@]} -gt 0 ]; then
    say "cannot install on this system (no apt-get); install CMake >= 3.25, Ninja, a C++20 compiler with a static C library, GoogleTest/GoogleMock (missing now: ${missing[*]}); optional: $optional"
    exit 1
  fi
  check_cmake
  say "not a Debian-like system: installing nothing; make sure of GoogleTest/GoogleMock (>= 1.11); optional: $optional"
  exit 0
fi

# One query for all packages: "name installed" for each fully installed one.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
            awk '$2 == "installed" { print $1 }')
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  check_cmake
  check_gtest
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  say "not root and no sudo: as root, run: apt-get install -y ${missing[*]}"
  exit 1
fi

say "installing ${missing[*]} (apt-get${as_root:+ through sudo})"
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o Dpkg::Use-Pty=0)
"${apt[@]}" update -qq || { say "apt-get update failed"; exit 1; }
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" ||
  { say "apt-get install failed: ${missing[*]}"; exit 1; }
say "installed ${missing[*]}"
check_cmake
check_gtest
