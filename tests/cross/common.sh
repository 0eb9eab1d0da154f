# What the portability checks share; sourced by them.
#
# install_missing [--arch DEB_ARCH] PACKAGE... installs those of the Debian packages named that are missing, as root or
# through sudo, after one apt-get update; with --arch it first adds that
# foreign architecture to dpkg (for multiarch packages such as musl-dev:i386).
# It prints what it installs, through the caller's say().
if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o Dpkg::Use-Pty=0)
install_missing() {
  local arch="" missing=() p
  if [ "${1:-}" = --arch ]; then arch=$2; shift 2; fi
  for p in "$@"; do
    dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ] &&
    ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${as_root[@]}" dpkg --add-architecture "$arch"
  fi
  "${apt[@]}" update -qq
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# run_suite NAME BUILD_DIR JOBS START [CTEST_OPTION...]: the built suite but
# the soaks, with the time since START (in $SECONDS) that set-up and build
# took, and the tests'; ends the script with ctest's status.
run_suite() {
  local name=$1 dir=$2 jobs=$3 start=$4 built=$SECONDS status=0
  shift 4
  say "$name: set-up and build took $((built - start)) s"
  ctest --test-dir "$dir" -LE soak -j "$jobs" --output-on-failure --timeout 600 --no-tests=error "$@" ||
    status=$?
  say "$name: tests took $((SECONDS - built)) s (all: $((SECONDS - start)) s)"
  exit $status
}

# build_googletest TOOLCHAIN_FILE DIR JOBS: GoogleTest for the toolchain file's
# target, from the sources libgtest-dev ships, built and installed under DIR
# once (DIR/install/lib/cmake/GTest then holds its package).
build_googletest() {
  local toolchain=$1 dir=$2 jobs=$3
  [ ! -f "$dir/install/lib/cmake/GTest/GTestConfig.cmake" ] || return 0
  cmake -S /usr/src/googletest -B "$dir/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$dir/install" >/dev/null
  cmake --build "$dir/build" -j "$jobs" >/dev/null
  cmake --install "$dir/build" >/dev/null
}
