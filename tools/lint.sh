#!/usr/bin/env bash
# The checks that hold the code, each failing the run on what it finds: ESLint and Prettier over
# the TypeScript and JavaScript, clang-format and clang-tidy over the C++.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source "$root/tools/node.sh"

echo "== ESLint"
npx eslint --max-warnings=0 .
echo "== Prettier"
npx prettier --check --log-level=warn .
echo "== clang-format"
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
if [ -f "$root/tools/clang-tidy.sh" ]; then
  echo "== clang-tidy"
  bash "$root/tools/clang-tidy.sh"
fi
