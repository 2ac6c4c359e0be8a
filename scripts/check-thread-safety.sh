#!/usr/bin/env bash
# Builds the library's own targets (no tests, benchmarks or demo) with clang and its
# thread-safety analysis in build-thread-safety; any -Wthread-safety warning fails the build.
# WF_JOBS bounds the build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
jobs=${WF_JOBS:-$(nproc 2>/dev/null || echo 4)}
dir=${WF_THREAD_SAFETY_BUILD_DIR:-build-thread-safety}

bash scripts/setup-deps.sh analysis
source "$here/scripts/use-ninja.sh"
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DWF_THREAD_SAFETY_ANALYSIS=ON -DWF_BUILD_TESTS=OFF \
  -DWF_BUILD_BENCH=OFF -DWF_BUILD_EXAMPLES=OFF >/dev/null
# wrenfeather is the top of the module chain: building it builds every module of the library.
cmake --build "$dir" -j "$jobs" --target wrenfeather
echo "check-thread-safety: the library builds without a thread-safety warning"
