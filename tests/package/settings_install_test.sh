#!/usr/bin/env bash
# Settings holding awkward characters install inside the prefix and DESTDIR
# only, and the installed programs find the installation's own tool and plugin
# where the installation put them: installed into the configured prefix (the
# configured directories searched) and under DESTDIR (the programs moved with
# it). The installed manual page names the configured directories as the
# programs hold them; in the case of a placeholder prefix, a text rewrite of
# the prefix in the installed pages leaves none of it behind.
#   settings_install_test.sh CMAKE SOURCE_DIR CASE
# Cases:
#   double_quotes          '"' in the target, the version and each directory
#   cmake_references       ${X}, $ENV{HOME}, $<...> and @X@ in the same
#   shell_characters       spaces, ', #, braces, brackets, *, ?, &, |, <, >,
#                          !, %, ~, =, ',', ':' and bytes beyond ASCII, in the
#                          prefix too
#   placeholder_prefix     a long padded prefix, rewritten after the install
set -euo pipefail
cmake=$1 source=$2 case=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

libexecdir=libexec/krel
case $case in
  double_quotes)
    target='sparc"64' version='14.2.0"' bindir='b"in' libdir='lib/k"rel' libexecdir='libexec/k"rel'
    prefix=$scratch/pre
    ;;
  cmake_references)
    # shellcheck disable=SC2016
    target='sp${X}arc$ENV{HOME}' version='14.2.0${X}$<1>@KREL_VERSION@' bindir='bin$<1:x>'
    # shellcheck disable=SC2016
    libdir='lib/$CACHE{KREL_TARGET}' libexecdir='libexec/${CMAKE_INSTALL_PREFIX}'
    prefix=$scratch/pre
    ;;
  shell_characters)
    target="sp'arc #{x}" version='[14] *?&|<>!%~=,é' bindir='my bin' libdir='lib/k:rel' libexecdir="-x/'q'"
    prefix="$scratch/pre fix 'a' #{b}[c] é"
    ;;
  placeholder_prefix)
    target=sparc64-unknown-freebsd14.0 version=14.2.0 bindir=bin libdir=lib/krel
    prefix=$scratch/build_env_placehold$(printf '_placehold%.0s' {1..12})/p
    ;;
  *) fail "unknown case $case" ;;
esac

# The programs are built with the build's own tool chain (a cross build's
# toolchain file, when the test is told of one).
toolchain=()
[ -z "${KREL_TEST_TOOLCHAIN_FILE:-}" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$KREL_TEST_TOOLCHAIN_FILE")
# The build and its logs lie in work/; the scratch directory holds nothing else
# but what the installs make.
work=$scratch/work build=$scratch/work/build log=$scratch/work/log
mkdir "$work"
"$cmake" -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BUILD_TESTS=OFF "${toolchain[@]}" \
  -DKREL_TARGET="$target" -DKREL_VERSION="$version" -DKREL_BINDIR="$bindir" -DKREL_LIBDIR="$libdir" \
  -DKREL_LIBEXECDIR="$libexecdir" -DCMAKE_INSTALL_PREFIX="$prefix" >"$log" 2>&1 ||
  { cat "$log"; fail "configure"; }
"$cmake" --build "$build" --parallel 2 >"$log" 2>&1 || { cat "$log"; fail "build"; }
top=${prefix#"$scratch/"}
top=${top%%/*}

# The directories as the test expects them, from the values alone.
climb=$(tr -cd / <<<"$libdir/")
climb=$(printf '../%.0s' $(seq $((${#climb} + 2))))
tool_dir=$prefix/$libdir/$target/$version/$climb$target/bin/
plugin_dir=$prefix/$libexecdir/$target/$version/
version_dir=$prefix/$libdir/$target/$version/

# Installs with DESTDIR set to $1 (empty: none), from an empty working
# directory, with the variables the values name set to texts that an expansion
# would put in; checks that everything installed lies under $1$prefix, and
# that the scratch directory holds nothing but work/ and $2.
install_into() {
  local destdir=$1 made=$2 cwd=$scratch/cwd
  mkdir "$cwd"
  (cd "$cwd" && DESTDIR=$destdir HOME=$scratch/home X=expanded "$cmake" --install "$build") >"$log" 2>&1 ||
    { cat "$log"; fail "cmake --install (DESTDIR '$destdir')"; }
  [ -z "$(ls -A "$cwd")" ] || fail "the install wrote into its working directory: $(cd "$cwd" && find .)"
  rmdir "$cwd"
  # The manifest names each file without DESTDIR.
  local root=$destdir$prefix line
  while IFS= read -r line; do
    [ "${line#"$prefix/"}" != "$line" ] && [ -e "$destdir$line" ] ||
      fail "installed outside $prefix/ (or not at all): $line"
  done <"$build/install_manifest.txt"
  # Nothing but the manifest's files (and their directories) under the prefix.
  local extra
  extra=$(find "$root" -type f | LC_ALL=C sort |
    LC_ALL=C comm -23 - <(sed "s|^|$destdir|" "$build/install_manifest.txt" | LC_ALL=C sort))
  [ -z "$extra" ] || fail "files under the prefix that the manifest does not list: $extra"
  [ -f "$root/$libdir/$target/$version/README" ] || fail "no README in the version directory $version_dir"
  [ -d "$destdir$plugin_dir" ] && [ -d "$root/$target/bin" ] ||
    fail "the plugin directory $plugin_dir or the tool directory $prefix/$target/bin/ was not made"
  local held
  held=$(ls -A "$scratch" | LC_ALL=C sort)
  [ "$held" = "$(printf '%s\n' work "$made" | LC_ALL=C sort)" ] || fail "the scratch directory holds: $held"
}

# Runs the installed krel-ar and krel-nm of the installation at $1 with its
# own tool and plugin, by identity.
runs_its_own_tool() {
  local root=$1 out p
  local tool=$root/$target/bin plugin=$root/$libexecdir/$target/$version/libvrell_plugin.so
  for p in ar nm; do
    printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@"\n' >"$tool/$p"
    chmod +x "$tool/$p"
  done
  echo plugin >"$plugin"
  for p in ar nm; do
    out=$(cd "$scratch" && env -i PATH=/usr/bin:/bin "$root/$bindir/krel-$p" x.a) ||
      fail "krel-$p of $root failed: $out"
    local got_tool got_option got_plugin
    { IFS= read -r got_tool; IFS= read -r got_option; IFS= read -r got_plugin; } <<<"$out"
    [ "$got_tool" -ef "$tool/$p" ] && [ "$got_option" = --plugin ] && [ "$got_plugin" -ef "$plugin" ] ||
      fail "krel-$p of $root ran, not its own tool $tool/$p with $plugin:
$out"
  done
  rm "$tool/ar" "$tool/nm" "$plugin"
}

# The page as configure and install leave it: each configured directory as
# the programs hold it, '"' as roff's \(dq; groff renders it without a
# warning, but that a line cannot be broken in a name longer than a line.
page_names_the_directories() {
  local page=$1 dir
  for dir in "$prefix/$bindir/" "$tool_dir" "$plugin_dir" "$version_dir" "$prefix/$target/bin/"; do
    grep -qF -- "${dir//\"/\\(dq}" "$page" || fail "the manual page does not hold $dir as it stands"
  done
  if command -v groff >/dev/null; then
    local warnings
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$(tr / '\n' <<<"$prefix" | awk 'length > 60')" ]; then
      warnings=$(grep -vF "can't break line" <<<"$warnings" || true)
    fi
    [ -z "$warnings" ] || fail "groff warns about the installed page: $warnings"
  fi
}

install_into "" "$top"
runs_its_own_tool "$prefix"
man1=$prefix/share/man/man1
page_names_the_directories "$man1/krel-ar.1"

rm -rf "${scratch:?}/$top" "$build/install_manifest.txt"
install_into "$scratch/stage" stage
runs_its_own_tool "$scratch/stage$prefix"

if [ "$case" = placeholder_prefix ]; then
  # As a relocating package manager does: the placeholder replaced in every
  # installed file that holds it as text.
  new=$scratch/p
  holding=$(grep -rlIF -- "$prefix" "$scratch/stage$prefix" || true)
  [ -n "$holding" ] || fail "no installed file names the placeholder prefix as text"
  while IFS= read -r file; do
    sed -i "s|$prefix|$new|g" "$file"
  done <<<"$holding"
  ! grep -qF -- "$prefix" "$scratch/stage$man1/krel-ar.1" ||
    fail "the placeholder prefix is left in the rewritten page: $(grep -F -- "$prefix" "$scratch/stage$man1/krel-ar.1")"
  page=$scratch/stage$man1/krel-ar.1
  tool_dir=$new${tool_dir#"$prefix"} plugin_dir=$new${plugin_dir#"$prefix"} version_dir=$new${version_dir#"$prefix"}
  prefix=$new
  page_names_the_directories "$page"
fi
echo "installed inside the prefix and DESTDIR only; the programs run their own tool and plugin"
