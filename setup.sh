#!/usr/bin/env bash
# Installs what building, testing and the demo need, and nothing when all of it
# is there. The demo and the test command start with it; so does CI.
#
# On Debian and Ubuntu it installs the missing packages with apt-get, through
# sudo when not run as root, asking nothing. Elsewhere it prints one line
# naming what to install, and fails only when the build itself cannot start.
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
)

say() { printf 'setup: %s\n' "$*"; }

# The tests of this script point it at an os-release file of their own.
os_release=${KREL_SETUP_OS_RELEASE:-/etc/os-release}

is_debian_like() {
  [ -r "$os_release" ] || return 1
  local id="" id_like=""
  # shellcheck disable=SC1090
  id=$(. "$os_release" && echo "${ID:-}") id_like=$(. "$os_release" && echo "${ID_LIKE:-}")
  case " $id $id_like " in *" debian "*|*" ubuntu "*) ;; *) return 1 ;; esac
  command -v apt-get >/dev/null && command -v dpkg-query >/dev/null
}

if ! is_debian_like; then
  optional="Google Benchmark, binutils, clang, LLVM (gold plugin), libFuzzer, valgrind, groff, strace, musl, clang-format 14"
  missing=()
  for tool in cmake ninja c++ cc; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  if [ ${#missing[@]} -gt 0 ]; then
    say "cannot install on this system (no apt-get); install CMake >= 3.25, Ninja, a C++20 compiler with a static C library, GoogleTest/GoogleMock (missing now: ${missing[*]}); optional: $optional"
    exit 1
  fi
  say "not a Debian-like system: installing nothing; make sure of GoogleTest/GoogleMock; optional: $optional"
  exit 0
fi

# One query for all packages: "name installed" for each fully installed one.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
            awk '$2 == "installed" { print $1 }')
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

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
