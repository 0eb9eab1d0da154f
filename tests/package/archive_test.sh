#!/usr/bin/env bash
# A build system archives a static library through the installed krel-ar and
# krel-ranlib (the host's ar and ranlib behind them, the test plugin handed to
# them), links it into a program, and the program runs.
# Arguments: cmake, build directory, this directory, plugin, cmake|make.
set -euo pipefail
cmake=$1 build=$2 here=$3 plugin=$4 mode=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

# shellcheck disable=SC1091
. "$build/krel_layout.sh"
bin=$prefix/$KREL_BINDIR_REL

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for tool in ar ranlib nm; do ln -s "/usr/bin/$tool" "$prefix/$KREL_TOOL_DIR_REL/$tool"; done
cp "$plugin" "$prefix/$KREL_PLUGIN_DIR_REL/libvrell_plugin.so"
export KREL_TEST_PLUGIN_LOG=$scratch/plugin.log
export ASAN_OPTIONS=detect_leaks=0

check_run() {  # program
  local out
  out=$("$1")
  [ "$out" = "42" ] || { echo "$1 printed '$out'"; exit 1; }
  [ -s "$KREL_TEST_PLUGIN_LOG" ] || { echo "no tool loaded the plugin"; exit 1; }
  grep -q "libvrell_plugin.so" "$KREL_TEST_PLUGIN_LOG"
  rm -f "$KREL_TEST_PLUGIN_LOG"
}

case $mode in
  cmake)
    for rsp in OFF ON; do
      b=$scratch/build-$rsp
      # The Ninja generator writes a response file for every command when this
      # is in its environment, the archiving command included.
      if [ $rsp = ON ]; then export CMAKE_NINJA_FORCE_RESPONSE_FILE=1; else unset CMAKE_NINJA_FORCE_RESPONSE_FILE; fi
      "$cmake" -S "$here/archive_project" -B "$b" -G Ninja \
        -DCMAKE_AR="$bin/krel-ar" -DCMAKE_RANLIB="$bin/krel-ranlib" >/dev/null
      "$cmake" --build "$b" >/dev/null
      if [ $rsp = ON ]; then
        grep -q 'RSP_FILE = CMakeFiles/parts.rsp' "$b/build.ninja" ||
          { echo "the archive was not made through a response file"; exit 1; }
      fi
      check_run "$b/answer"
    done
    ;;
  make)
    cp -r "$here/make_project" "$scratch/make"
    cp "$here/archive_project/"*.c "$scratch/make/"
    make -s -C "$scratch/make" AR="$bin/krel-ar" RANLIB="$bin/krel-ranlib" >/dev/null
    check_run "$scratch/make/answer"
    ;;
esac
echo "archived through the wrappers ($mode)"
