#!/usr/bin/env bash
# Every registered test takes one processor slot, so that the test presets
# run no more tests at once than the machine has processors (see
# tests/CMakeLists.txt); a test without one would run outside the count.
#   processor_share_test.sh CTEST BUILD_DIR
set -euo pipefail
ctest=$1 build=$2

tests=$("$ctest" --test-dir "$build" -N | grep -c '^ *Test *#' || true)
[ "$tests" -gt 0 ] || { echo "no tests listed in $build"; exit 1; }
json=$("$ctest" --test-dir "$build" --show-only=json-v1)
taking=$(grep -c '"name" : "RESOURCE_GROUPS"' <<<"$json" || true)
if [ "$taking" != "$tests" ]; then
  echo "$tests tests, but $taking take a processor slot: give each gtest_discover_tests"
  echo "PROPERTIES \${KREL_TEST_PROCESSOR}, and call krel_tests_take_a_processor in a new test directory"
  exit 1
fi
[ -s "$build/test_processors.json" ] || { echo "no $build/test_processors.json"; exit 1; }
slots=$(grep -o '"slots": [0-9]*' "$build/test_processors.json" | grep -o '[0-9]*$')
echo "$tests tests, each taking one of $slots processor slots"
