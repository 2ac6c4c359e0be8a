#!/usr/bin/env bash
# Checks the installed package the way a consumer meets it: builds the library (no tests) in a
# temporary folder, installs it into a temporary prefix, moves the prefix (the package must be
# relocatable), checks that the archive exports only the library's names and compiles every
# public header on its own, then builds Examples/Consumer against the prefix with CMake
# (find_package(Wrenfeather CONFIG)) and with pkg-config and runs the programs: the consumer, and
# an application with a Platform/Error.h and a sanitiseDeviceToken of its own first on its
# include path; it compiles and links the README's start-up program as written. Last, it builds
# the consumer with the library as a subproject (add_subdirectory).
#
#   scripts/check-package.sh          WF_PACKAGE_BUILD_TYPE=Debug|Release (default Release)
#                                     WF_KEEP_PACKAGE_CHECK=1 keeps the temporary folder
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 4)}
build_type=${WF_PACKAGE_BUILD_TYPE:-Release}
cxx=${CXX:-c++}
source "$root/scripts/use-ninja.sh"
# The release version, from the project() call, and the build number the exported constants carry.
version=$(sed -n 's/^project(Wrenfeather VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "check-package: no project version in CMakeLists.txt" >&2; exit 1; }
build_number=$(sed -n 's/^set(WF_BUILD_NUMBER \([0-9]*\))$/\1/p' "$root/CMakeLists.txt")
[ -n "$build_number" ] || { echo "check-package: no build number in CMakeLists.txt" >&2; exit 1; }
version_number="$build_number.0000"

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-package.XXXXXX")
cleanup() {
  if [ "${WF_KEEP_PACKAGE_CHECK:-0}" = 1 ]; then
    echo "check-package: kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

fail() {
  echo "check-package: FAILED: $*" >&2
  exit 1
}

step() { echo "== check-package: $*"; }

step "build the library ($build_type)"
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE="$build_type" -DWF_INSTALL=ON \
  -DWF_BUILD_TESTS=OFF -DWF_BUILD_BENCH=OFF -DWF_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null

step "install, then move the prefix"
cmake --install "$work/build" --prefix "$work/staging" >/dev/null
mv "$work/staging" "$work/prefix"
prefix=$work/prefix
pc_file=$(find "$prefix" -name wrenfeather.pc -print -quit)
[ -n "$pc_file" ] || fail "no wrenfeather.pc under the prefix"
export PKG_CONFIG_PATH="$(dirname "$pc_file")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
pkg-config --exists --print-errors wrenfeather || fail "pkg-config does not accept wrenfeather.pc"
include_dir=$prefix/include/wrenfeather
[ -f "$include_dir/Wrenfeather.h" ] || fail "Wrenfeather.h is not installed"
for private in Core/Wrenfeather+Internals.h Platform/SharedPort.h Platform/PropertyList.h \
  Platform/Simulated/CapturingSystemLog.h Core/Settings/WFSettings.h; do
  [ ! -e "$include_dir/$private" ] || fail "the private header $private is installed"
done
archive=$(find "$prefix" -name libwrenfeather.a -print -quit)
[ -n "$archive" ] || fail "no libwrenfeather.a under the prefix"
# Test and demo parts stay out of the installed archive.
if ar t "$archive" | grep -E 'CapturingSystemLog|ServiceStandIn|StandInURLs'; then
  fail "the archive carries test or demo parts (above)"
fi

step "exported names"
bash "$root/scripts/check-symbols.sh" "$archive" || fail "the archive exports names of no prefix"

# Each public header compiles alone with only the installed headers: none leans on a header the
# package keeps private, nor on one included before it.
step "compile each public header alone"
read -r -a cflags <<<"$(pkg-config --cflags wrenfeather)"
# Side by side, $jobs at a time; each header that fails is named at the end.
count=0
: >"$work/header-failures"
while IFS= read -r header; do
  rel=${header#"$include_dir/"}
  (printf '#include <wrenfeather/%s>\n' "$rel" |
    "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Wshadow -Werror "${cflags[@]}" -x c++ - ||
    echo "$rel" >>"$work/header-failures") &
  count=$((count + 1))
  if [ $((count % jobs)) -eq 0 ]; then wait; fi
done < <(find "$include_dir" -name '*.h' | sort)
wait
[ "$count" -gt 0 ] || fail "no public headers installed"
if [ -s "$work/header-failures" ]; then
  fail "public headers that do not compile on their own: $(tr '\n' ' ' <"$work/header-failures")"
fi

step "consumer with find_package(Wrenfeather CONFIG)"
cmake -S "$root/Examples/Consumer" -B "$work/consumer" -DCMAKE_BUILD_TYPE="$build_type" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
found_dir=$(sed -n 's/^Wrenfeather_DIR:PATH=//p' "$work/consumer/CMakeCache.txt")
case "$found_dir" in
  "$prefix"/*) ;;
  *) fail "the consumer found a Wrenfeather package outside the prefix: $found_dir" ;;
esac
cmake --build "$work/consumer" -j "$jobs" >/dev/null
output=$("$work/consumer/wf_consumer" 2>"$work/consumer.log") ||
  { cat "$work/consumer.log" >&2; fail "wf_consumer (CMake) exited non-zero"; }
grep -q '^tracking id: .' <<<"$output" || fail "wf_consumer (CMake) printed no tracking id"
[ "$(sed -n 's/^version: //p' <<<"$output")" = "$version $version_number @(#)PROGRAM:Wrenfeather  PROJECT:Wrenfeather-$build_number" ] ||
  fail "wf_consumer (CMake) read other version macros or constants than $version ($version_number)"
grep -qx "common fields: lv=$version" <<<"$output" ||
  fail "wf_consumer (CMake) got no library version from addCommonJsonData"
grep -qx 'documents folder: owner-only' <<<"$output" ||
  fail "wf_consumer (CMake): the missing documents folder was not made owner-only"
echo "$output"
output=$("$work/consumer/wf_own_names" 2>"$work/own_names.log") ||
  { cat "$work/own_names.log" >&2; fail "wf_own_names (CMake) exited non-zero"; }
grep -qx 'own names: ok' <<<"$output" || fail "wf_own_names (CMake) did not finish"
echo "$output"

step "consumer with pkg-config"
read -r -a pc_flags <<<"$(pkg-config --cflags --libs wrenfeather)"
"$cxx" -std=c++20 -Wall -Wextra -Werror "$root/Examples/Consumer/main.cpp" "${pc_flags[@]}" \
  -o "$work/pc_consumer" || fail "main.cpp does not build with pkg-config's flags"
output=$("$work/pc_consumer" 2>"$work/pc_consumer.log") ||
  { cat "$work/pc_consumer.log" >&2; fail "wf_consumer (pkg-config) exited non-zero"; }
grep -q '^tracking id: .' <<<"$output" || fail "wf_consumer (pkg-config) printed no tracking id"
grep -q "^version: $version $version_number " <<<"$output" ||
  fail "wf_consumer (pkg-config) read no version $version"
echo "$output"
# The application's own folder first on the include path, before the library's.
"$cxx" -std=c++20 -Wall -Wextra -Werror -I "$root/Examples/Consumer/OwnNames/include" \
  "$root/Examples/Consumer/OwnNames/main.cpp" "${pc_flags[@]}" -o "$work/pc_own_names" ||
  fail "OwnNames/main.cpp does not build with its own headers first on the include path"
output=$("$work/pc_own_names" 2>"$work/pc_own_names.log") ||
  { cat "$work/pc_own_names.log" >&2; fail "wf_own_names (pkg-config) exited non-zero"; }
grep -qx 'own names: ok' <<<"$output" || fail "wf_own_names (pkg-config) did not finish"
echo "$output"

step "the README's start-up program, as written"
awk '/^### Start the library/ { section = 1 } section && /^```cpp$/ { body = 1; next }
     body && /^```$/ { exit } body { print }' "$root/README.md" >"$work/readme_start.cpp"
[ -s "$work/readme_start.cpp" ] || fail "no start-up program in the README"
"$cxx" -std=c++20 -Wall -Wextra -Werror "$work/readme_start.cpp" "${pc_flags[@]}" \
  -o "$work/readme_start" || fail "the README's start-up program does not build"

step "consumer with the library as a subproject (add_subdirectory)"
# What this checks is the wiring, not the code generated: built unoptimised and without debug
# information, the library's second build here costs half as much.
cmake -S "$root/Examples/Consumer/Subproject" -B "$work/subproject" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 \
  -DWRENFEATHER_SOURCE_DIR="$root" >/dev/null ||
  fail "the subproject consumer does not configure"
[ ! -e "$work/subproject/wrenfeather/include/wrenfeather/Core/Settings/WFSettings.h" ] ||
  fail "the build tree's public include folder holds a private header"
cmake --build "$work/subproject" -j "$jobs" >/dev/null ||
  fail "the subproject consumer does not build"
output=$("$work/subproject/wf_subproject_consumer" 2>"$work/subproject.log") ||
  { cat "$work/subproject.log" >&2; fail "wf_subproject_consumer exited non-zero"; }
grep -q '^tracking id: .' <<<"$output" || fail "wf_subproject_consumer printed no tracking id"
echo "$output"

step "passed"
