#!/usr/bin/env bash
# Every registered test has a stable, readable name: no parameter printed as
# the bytes of its value (which differ from build to build) and no bare row
# number where a parameterised test's row should give its name.
#   stable_names_test.sh CTEST BUILD_DIR
set -euo pipefail
ctest=$1 build=$2

names=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "no tests listed in $build"; exit 1; }
bad=$(grep -E 'GetParam\(\)|TypeParam|-byte object|/[0-9]+$' <<<"$names" || true)
if [ -n "$bad" ]; then
  echo "tests named after their parameter's value or row number (register them with NO_PRETTY_VALUES and give each row a name):"
  echo "$bad" | cut -c1-160
  exit 1
fi
echo "$(wc -l <<<"$names") test names, all stable"
