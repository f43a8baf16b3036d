#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check and test: the linters and format checks,
# the GoogleTest suites under CTest (and again under the sanitizers), the front end's type check
# and Vitest suites, and the end-to-end tests of the real program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/install-deps.sh
source "$root/tools/node.sh"
# Everything below runs on the project's Node.js, never on one of the machine's.
[ "$(command -v node)" = "$root/tools/node/node_modules/.bin/node" ] || {
  echo "test.sh: node is $(command -v node), not the project's" >&2
  exit 1
}
echo "== Node.js $(node --version) (tools/node), npm $(npm --version)"
bash tools/build.sh

echo "== linters and format checks"
bash tools/lint.sh

echo "== native tests (CTest)"
ctest --test-dir build --output-on-failure -j "$(nproc)"

echo "== native tests under the sanitizers"
bash tools/sanitize.sh

echo "== front-end tests (Vitest)"
npx tsc --noEmit -p tsconfig.json
npx vitest run

echo "== end-to-end tests (real program under Xvfb)"
LECTERN_BINARY="$root/build/lectern" bash tests/e2e/run.sh
