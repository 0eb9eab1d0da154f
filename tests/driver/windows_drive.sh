#!/usr/bin/env bash
# Another drive letter for the Windows tests under wine, whose drives are the
# links in its prefix's dosdevices directory (DefineDosDeviceW defines a
# letter wine finds no path on). The fixture of the Windows test run:
#   windows_drive.sh map DIR LETTER    links LETTER (k:) to DIR, made if missing
#   windows_drive.sh unmap DIR LETTER  removes that link again
# A letter the prefix already has for another directory is left alone, and
# mapping fails saying so.
set -euo pipefail
action=$1 dir=$2 letter=$3
link=${WINEPREFIX:-$HOME/.wine}/dosdevices/$letter
case $action in
  map)
    mkdir -p "$dir"
    if [ -L "$link" ] || [ -e "$link" ]; then
      [ "$(readlink "$link")" = "$dir" ] || { echo "$link is taken: it leads to $(readlink "$link")"; exit 1; }
    else
      ln -s "$dir" "$link"
    fi
    echo "$letter is $dir"
    ;;
  unmap)
    if [ -L "$link" ] && [ "$(readlink "$link")" = "$dir" ]; then rm -f "$link"; fi
    ;;
  *) echo "usage: windows_drive.sh map|unmap DIR LETTER" >&2; exit 2 ;;
esac
