#!/usr/bin/env bash
# An installation made by `cmake --install`, moved as a whole to another
# directory and started through a symbolic link, still finds its plugin and tool.
# The installed krel-nm is the build's program that is to be installed (the
# musl-linked one when the build has it).
# Arguments: cmake binary, build directory, fake tool, that krel-nm.
set -euo pipefail
cmake=$1 build=$2 fake_tool=$3 expected_nm=$4
# shellcheck disable=SC1091
. "$build/krel_layout.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$cmake" --install "$build" --prefix "$scratch/first" >/dev/null
cmp -s "$scratch/first/$KREL_BINDIR_REL/krel-nm" "$expected_nm" ||
  { echo "installed krel-nm is not $expected_nm"; exit 1; }
mv "$scratch/first" "$scratch/moved"
prefix=$scratch/moved

# The tool and plugin go where the installed lookups search.
tool_dir=$prefix/$KREL_TOOL_DIR_REL
plugin_dir=$prefix/$KREL_PLUGIN_DIR_REL
[ -d "$plugin_dir" ] || { echo "no plugin directory was installed: $plugin_dir"; exit 1; }
[ -d "$tool_dir" ] || { echo "no tool directory was installed: $tool_dir"; exit 1; }
cp "$fake_tool" "$tool_dir/nm"
echo plugin > "$plugin_dir/libvrell_plugin.so"

ln -s "$prefix/$KREL_BINDIR_REL/krel-nm" "$scratch/krel-nm"
log=$scratch/tool.log
env -i PATH=/usr/bin:/bin FAKE_TOOL_LOG="$log" ASAN_OPTIONS=detect_leaks=0 "$scratch/krel-nm" -A x.o

grep -qx -- "8:--plugin" "$log" || { echo "tool did not get --plugin:"; cat "$log"; exit 1; }
grep -q "libvrell_plugin.so$" "$log" || { echo "tool did not get the plugin path:"; cat "$log"; exit 1; }
grep -qx "3:x.o" "$log" || { echo "tool did not get x.o:"; cat "$log"; exit 1; }
case $(sed -n 2p "$log") in
  *"$prefix/$KREL_BINDIR_REL/../"*"/$KREL_TOOL_DIR_REL/nm") ;;
  *) echo "unexpected tool path: $(sed -n 2p "$log")"; exit 1 ;;
esac
echo "moved installation works"
