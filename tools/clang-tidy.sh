#!/usr/bin/env bash
# clang-tidy over every C++ source of src/, tests/ and bench/ with the checks of .clang-tidy, one
# process per core; any finding fails the run. The compile commands come from a build folder of
# its own (build-tidy, or LECTERN_TIDY_BUILD_DIR), which is only configured here: the generated
# sources in it (embedded assets, migrations) are not ours to lint and are left out.
#
#   tools/clang-tidy.sh [file.cpp ...]   (no files: all of them; LECTERN_TIDY_JOBS processes, or nproc)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files=()
for file in "$@"; do files+=("$(realpath "$file")"); done
cd "$root"
source "$root/tools/node.sh"

build="${LECTERN_TIDY_BUILD_DIR:-$root/build-tidy}"
tidy="${CLANG_TIDY:-$(command -v clang-tidy || command -v clang-tidy-14 || true)}"
if [ -z "$tidy" ]; then
  echo "tools/clang-tidy.sh: clang-tidy is not installed" >&2
  exit 1
fi

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLECTERN_BUILD_FRONTEND=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$logs/configure.txt" 2>&1 || {
  cat "$logs/configure.txt" >&2
  exit 1
}
commands="$build/compile_commands.json"

if [ "${#files[@]}" -gt 0 ]; then
  :
elif git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t files < <(git -C "$root" ls-files 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp')
else
  mapfile -t files < <(find src tests bench -name '*.cpp' | sort)
fi

# A source that no target builds has no compile command: say so rather than guess its flags.
missing=0
for file in "${files[@]}"; do
  if ! grep -qF "\"file\": \"$root/${file#"$root"/}\"" "$commands"; then
    echo "tools/clang-tidy.sh: no compile command for $file (is it in a CMakeLists.txt?)" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1

# Findings in our own headers count too; the root is matched literally.
root_pattern="$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')"
export tidy build logs
export header_filter="^$root_pattern/(src|tests)/"

# One file (its number, its path): its findings go to a log of its own, so that the parallel runs
# do not interleave them, and they are printed in the order of the files.
lint_one() {
  local log
  log="$logs/$(printf '%05d' "$1").log"
  if ! "$tidy" -p "$build" --quiet --header-filter="$header_filter" "$2" > "$log" 2>&1; then
    touch "$log.failed"
  fi
}
export -f lint_one

for index in "${!files[@]}"; do printf '%s\0%s\0' "$index" "${files[$index]}"; done |
  xargs -0 -n 2 -P "${LECTERN_TIDY_JOBS:-$(nproc)}" bash -c 'lint_one "$1" "$2"' lint_one

status=0
for log in "$logs"/*.log; do
  if [ -e "$log.failed" ]; then
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" >&2 || true
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "tools/clang-tidy.sh: findings above" >&2
else
  echo "clang-tidy: ${#files[@]} files, no findings"
fi
exit "$status"
