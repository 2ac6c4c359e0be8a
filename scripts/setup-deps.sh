#!/usr/bin/env bash
# Installs the Debian packages a command needs; only missing packages are installed.
#
#   scripts/setup-deps.sh [all|test|demo|bench|fuzz|analysis]     (default: all)
#
# demo installs only what building the library and running the demo takes (no test framework,
# no clang, no fuzzing runtime); test adds the test tools, bench the benchmark library, fuzz
# clang and its fuzzing runtime, analysis clang alone (the thread-safety check); all installs
# everything (CI).
set -euo pipefail

mode=${1:-all}

# Building the library.
library=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev
  libplist-dev libssl-dev uuid-dev liburiparser-dev libutfcpp-dev
  libxml2-dev libpng-dev libjpeg-dev
)
# The loopback stand-in of the service (demo, tests, benchmarks).
standin=(libcpp-httplib-dev)
# openssl: the TLS tests make a throw-away certificate with it.
tests=(libgtest-dev libgmock-dev libplist-utils openssl)
bench=(libbenchmark-dev)
fuzz=(clang libclang-rt-14-dev)
# The thread-safety check (CI) builds the library with clang.
analysis=(clang)
# The format check (CI).
format=(clang-format-14)

case "$mode" in
  all) packages=("${library[@]}" "${standin[@]}" "${tests[@]}" "${bench[@]}" "${fuzz[@]}" "${format[@]}") ;;
  test) packages=("${library[@]}" "${standin[@]}" "${tests[@]}") ;;
  demo) packages=("${library[@]}" "${standin[@]}") ;;
  bench) packages=("${library[@]}" "${standin[@]}" "${bench[@]}") ;;
  fuzz) packages=("${library[@]}" "${fuzz[@]}") ;;
  analysis) packages=("${library[@]}" "${analysis[@]}") ;;
  *)
    echo "usage: scripts/setup-deps.sh [all|test|demo|bench|fuzz|analysis]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
