#!/usr/bin/env bash
# Checks that the C and C++ sources are laid out as .clang-format says, with
# the clang-format that setup.sh installs. Prints the files that differ and
# how to fix them; exits 77 (skipped) when clang-format is missing.
# usage: tests/format_check.sh SOURCE_DIR
set -uo pipefail
src=${1:?usage: format_check.sh SOURCE_DIR}
cd "$src" || exit 1
# The layout was settled with this major version; others break lines
# differently, so they are not asked.
want=14
format=${CLANG_FORMAT:-}
if [ -z "$format" ]; then
  for f in clang-format-$want clang-format; do
    if command -v "$f" >/dev/null; then format=$f; break; fi
  done
fi
if [ -z "$format" ]; then
  echo "clang-format is missing: install clang-format (bash setup.sh does)"
  exit 77
fi
have=$("$format" --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
if [ "$have" != "$want" ]; then
  echo "the sources are laid out with clang-format $want; $format is version ${have:-unknown}: install clang-format-$want"
  exit 77
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.h')
else
  mapfile -t files < <(find driver search pex support tests bench fuzz -name '*.c' -o -name '*.cc' -o -name '*.h' | sort)
fi
[ "${#files[@]}" -gt 0 ] || { echo "no sources found under $src"; exit 1; }
bad=()
for f in "${files[@]}"; do
  "$format" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ "${#bad[@]}" -gt 0 ]; then
  echo "not formatted as .clang-format says ($("$format" --version)):"
  printf '  %s\n' "${bad[@]}"
  echo "fix with: clang-format -i ${bad[*]}"
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
