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

# build_googletest TOOLCHAIN_FILE DIR JOBS [CMAKE_OPTION...]: GoogleTest for
# the toolchain file's target, from the sources libgtest-dev ships, built and
# installed under DIR once (DIR/install/lib/cmake/GTest then holds its
# package); the options go to its configure.
build_googletest() {
  local toolchain=$1 dir=$2 jobs=$3
  shift 3
  [ ! -f "$dir/install/lib/cmake/GTest/GTestConfig.cmake" ] || return 0
  cmake -S /usr/src/googletest -B "$dir/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$dir/install" "$@" >/dev/null
  cmake --build "$dir/build" -j "$jobs" >/dev/null
  cmake --install "$dir/build" >/dev/null
}

# compile_every_object BUILD_DIR JOBS: compiles every object file that ninja
# would compile in BUILD_DIR, each by its own command (ninja itself would also
# link, and an object waits in it for programs linked before it), JOBS at a
# time. Names each object that fails (with its first errors) and each that
# warns, through the caller's say(), then the counts. Leaves the objects in
# the array `objects`, and `failed` and `warned` set; logs go to
# BUILD_DIR/object-logs.
compile_every_object() {
  local build=$1 jobs=$2 logs=$1/object-logs i
  mapfile -t objects < <(ninja -C "$build" -t targets all | sed -n 's/^\(.*\): C\(XX\)\?_COMPILER__.*/\1/p' | sort -u)
  failed=0 warned=0
  if [ ${#objects[@]} -eq 0 ]; then
    say "ninja lists no object file to compile in $build"
    failed=1
    return
  fi
  rm -rf "$logs" && mkdir -p "$logs"
  _compile_one() {  # index object
    local command
    command=$(ninja -C "$build" -t commands -s "$2") &&
      mkdir -p "$build/$(dirname "$2")" &&
      (cd "$build" && sh -c "$command") >"$logs/$1.log" 2>&1
    echo $? >"$logs/$1.status"
  }
  say "compiling ${#objects[@]} objects ($jobs at a time)"
  for i in "${!objects[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    _compile_one "$i" "${objects[$i]}" &
  done
  wait
  for i in "${!objects[@]}"; do
    if [ "$(cat "$logs/$i.status")" != 0 ]; then
      failed=$((failed + 1))
      say "FAILED ${objects[$i]}"
      grep -m 5 'error' "$logs/$i.log" | sed 's/^/    /'
    elif grep -q 'warning:' "$logs/$i.log"; then
      warned=$((warned + 1))
      say "warns: ${objects[$i]}"
      grep -m 5 'warning:' "$logs/$i.log" | sed 's/^/    /'
    fi
  done
  say "$((${#objects[@]} - failed)) of ${#objects[@]} objects compiled, $failed failed, $warned with warnings (logs: $logs)"
}

# product_system_symbols BUILD_DIR NM: the C symbols that the library's and
# the programs' objects (every object of `objects` outside tests/ and fuzz/)
# take from the system: those they leave undefined and define nowhere
# themselves, less the C++ run-time's and the linker's own. Mach-O's leading
# '_' is dropped. One a line, sorted.
product_system_symbols() {
  local build=$1 nm=$2 object product=() defined
  for object in "${objects[@]}"; do
    case $object in tests/* | fuzz/*) ;; *) [ -f "$build/$object" ] && product+=("$build/$object") ;; esac
  done
  [ ${#product[@]} -gt 0 ] || return 0
  defined=$("$nm" --defined-only "${product[@]}" | awk 'NF == 3 { print $3 }' | sort -u)
  "$nm" -u "${product[@]}" | awk 'NF >= 2 && $(NF-1) == "U" { print $NF }' | sort -u |
    comm -23 - <(echo "$defined") |
    grep -v -E '^_?(_Z|__cxa_|__gxx_personality|_Unwind_|__dynamic_cast$|_GLOBAL_OFFSET_TABLE_$|__dso_handle$|dyld_stub_binder$)'
}

# unpack_debian_packages DIR PACKAGE...: downloads the Debian packages named
# (for this machine's architecture, without installing them) and unpacks each
# into DIR/<package>. Needs apt-get and dpkg-deb; says what failed through the
# caller's say() and returns 1.
unpack_debian_packages() {
  local dir=$1 p deb out
  shift
  command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null ||
    { say "needs Debian's apt-get and dpkg-deb to unpack $*"; return 1; }
  # apt-get as root drops its privileges to a user that must be able to write
  # the download directory.
  mkdir -p "$dir/debs" && chmod 755 "$dir" "$dir/debs"
  for p in "$@"; do
    out=$(cd "$dir/debs" && apt-get download "$p" 2>&1) ||
      { say "apt-get download $p failed (apt-get update first?): ${out##*$'\n'}"; return 1; }
    deb=$(ls "$dir/debs/${p}"_*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] || { say "apt-get download brought no $p package"; return 1; }
    dpkg-deb -x "$deb" "$dir/$p" || { say "cannot unpack $deb"; return 1; }
  done
}

# sysroot_arguments NAME "$@": reads the command line of a check over a
# sysroot, `tests/cross/NAME.sh [SYSROOT] | --make-sysroot DIR --headers-git
# GITDIR`, into `sysroot`, `make_dir` and `headers_git` (each set by the
# caller beforehand from its environment); a usage error ends the script with
# status 2.
sysroot_arguments() {
  local name=$1
  shift
  make_dir=""
  while [ $# -gt 0 ]; do
    case $1 in
      --make-sysroot) [ $# -ge 2 ] || break; make_dir=$2; shift 2 ;;
      --headers-git) [ $# -ge 2 ] || break; headers_git=$2; shift 2 ;;
      -*) break ;;
      *) sysroot=$1; shift ;;
    esac
  done
  [ $# -eq 0 ] && return 0
  echo "usage: tests/cross/$name.sh [SYSROOT] | --make-sysroot DIR --headers-git GITDIR" >&2
  exit 2
}

# sysroot_to_make DIR MARKER COMMIT: sets `real` to the absolute path of DIR,
# where a check may lay out its sysroot from the repository $headers_git at
# COMMIT: outside the source tree (nothing it brings may be committed) or
# under its ignored build/, and empty or marked by MARKER as one of the
# check's own. Ends the script through the caller's die() otherwise.
sysroot_to_make() {
  local dir=$1 marker=$2 commit=$3 parent
  parent=$(cd "$(dirname "$dir")" 2>/dev/null && pwd -P) || die "no directory $(dirname "$dir") to make $dir in"
  real=$parent/$(basename "$dir")
  case $real/ in
    "$root"/build/*) ;;
    "$root"/*) die "$dir is inside the source tree: make the sysroot outside it or under build/" ;;
  esac
  if [ -n "$(ls -A "$real" 2>/dev/null)" ] && [ ! -e "$real/$marker" ]; then
    die "$dir is neither empty nor a sysroot made here: name an empty or new directory"
  fi
  [ -n "$headers_git" ] || die "--make-sysroot needs --headers-git GITDIR: $headers_what"
  git --git-dir="$headers_git" cat-file -e "$commit^{commit}" 2>/dev/null ||
    die "$headers_git has no commit $commit"
}
