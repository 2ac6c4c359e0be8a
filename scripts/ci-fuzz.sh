#!/usr/bin/env bash
# CI: every fuzz target for about 20 seconds (./run fuzz does the set-up and the clang build).
# Fails on any finding; the failing input is kept in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
exec ./run fuzz "${WF_FUZZ_SECONDS:-20}"
