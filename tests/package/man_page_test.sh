#!/usr/bin/env bash
# A manual page renders without a single warning and mentions what it must:
# the words after the page's path, or the programs' page's own by default.
set -euo pipefail
groff=$1 page=$2
shift 2
wants=("$@")
[ ${#wants[@]} -gt 0 ] || wants=("KREL_EXEC_PREFIX" "KREL_TRACE" "Cannot find plugin" "Cannot find binary" "EXIT STATUS" "-B"
  "krel-ar.exe" "-B C:\\tc\\bin" "terminated with exception 0xC0000005 [access violation]")
[ -x "$groff" ] || { echo "skipped: groff is missing: install groff (bash setup.sh does)"; exit 77; }
warnings=$("$groff" -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns about $page:"
  echo "$warnings"
  exit 1
fi
text=$("$groff" -man -Tutf8 "$page" 2>/dev/null | sed 's/.\x08//g')
for want in "${wants[@]}"; do
  grep -qF -- "$want" <<<"$text" || { echo "the page does not mention $want"; exit 1; }
done
echo "manual page renders cleanly"
