#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer in build-tsan and runs every suite listed in
# scripts/tsan-suites.txt (the suites whose tests cross threads). Fails when a listed suite
# matches no test of the build (a renamed or mistyped suite would otherwise pass unseen), and on
# any report (halt_on_error). Extra arguments go to ctest. WF_JOBS bounds build and test jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
jobs=${WF_JOBS:-$(nproc 2>/dev/null || echo 4)}
dir=${WF_TSAN_BUILD_DIR:-build-tsan}

bash scripts/setup-deps.sh
source "$here/scripts/use-ninja.sh"
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DWF_SANITIZE=thread -DWF_BUILD_BENCH=OFF \
  -DWF_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "$jobs"

# One suite per line: "Suite" or "Prefix/Suite" for a parameterised one; '#' starts a comment.
mapfile -t suites < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' \
  "$here/scripts/tsan-suites.txt")
if [ ${#suites[@]} -eq 0 ]; then
  echo "tsan-tests: scripts/tsan-suites.txt lists no suite" >&2
  exit 1
fi

# ctest names a test "Suite.Test" or "Prefix/Suite.Test/Param": each listed suite must match.
count_tests() {  # count_tests REGEX
  ctest --test-dir "$dir" -N -R "$1" | sed -n 's/^Total Tests: *//p'
}
unmatched=()
for suite in "${suites[@]}"; do
  if [[ ! "$suite" =~ ^[A-Za-z0-9_/]+$ ]]; then
    echo "tsan-tests: '$suite' in scripts/tsan-suites.txt is not a suite name" >&2
    exit 1
  fi
  n=$(count_tests "^${suite}\\.")
  echo "tsan-tests: ${suite}: ${n:-0} tests"
  if [ "${n:-0}" -eq 0 ]; then unmatched+=("$suite"); fi
done
if [ ${#unmatched[@]} -gt 0 ]; then
  echo "tsan-tests: no test matches ${unmatched[*]} (listed in scripts/tsan-suites.txt)" >&2
  exit 1
fi
include="^($(IFS='|'; echo "${suites[*]}"))\\."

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
