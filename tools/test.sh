#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the GoogleTest suites under CTest, the
# front end's Vitest suites and type check, and the end-to-end tests of the real program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/install-deps.sh
source "$root/tools/node.sh"
bash tools/build.sh

echo "== native tests (CTest)"
ctest --test-dir build --output-on-failure -j "$(nproc)"

echo "== front-end tests (Vitest)"
npx tsc --noEmit -p tsconfig.json
npx vitest run

echo "== end-to-end tests (real program under Xvfb)"
LECTERN_BINARY="$root/build/lectern" bash tests/e2e/run.sh
