#!/usr/bin/env bash
# Fails when clang-format-14, with the repository's .clang-format, would change a tracked C++ file.
# Prints the files that differ; `clang-format-14 -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format-14 >/dev/null || { echo "check-format: clang-format-14 is missing" >&2; exit 1; }
unformatted=()
while IFS= read -r -d '' file; do
  clang-format-14 --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files -z -- '*.h' '*.cpp')
if [ ${#unformatted[@]} -ne 0 ]; then
  echo "check-format: clang-format-14 would change ${#unformatted[@]} file(s):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: every C++ file is formatted"
