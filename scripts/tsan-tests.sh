#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer in build-tsan and runs those that exercise threads:
# dispatch, clocks, logging, the settings store, the HTTP client and its load test, the
# configuration swap, sessions, events, tags, the lifecycle and the shared facade instance.
# Any report fails the run (halt_on_error). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
jobs=$(nproc 2>/dev/null || echo 4)
dir=${WF_TSAN_BUILD_DIR:-build-tsan}

bash scripts/setup-deps.sh
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DWF_SANITIZE=thread -DWF_BUILD_BENCH=OFF \
  -DWF_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "$jobs"

# The suites come from scripts/tsan-suites.txt (comments and blank lines skipped).
suites=$(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$here/scripts/tsan-suites.txt" | paste -sd '|')
include="^(${suites})\\."

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp ${TSAN_OPTIONS:-}"

# Some kernels map memory where ThreadSanitizer cannot shadow it (high mmap randomisation); the
# sanitizer then stops at start-up with "unexpected memory mapping". Without address-space
# randomisation it runs; child processes inherit the setting.
probe=$(ls "$dir"/wf_tests_platform 2>/dev/null || true)
runner=()
if [ -n "$probe" ] && ! "$probe" --gtest_list_tests >/dev/null 2>&1; then
  if setarch "$(uname -m)" -R "$probe" --gtest_list_tests >/dev/null 2>&1; then
    echo "tsan-tests: running without address-space randomisation (setarch -R)"
    runner=(setarch "$(uname -m)" -R)
  else
    echo "tsan-tests: ThreadSanitizer cannot start on this kernel, even with setarch -R" >&2
    "$probe" --gtest_list_tests 2>&1 | tail -n 5 >&2
    exit 1
  fi
fi

"${runner[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" -R "$include" "$@"
