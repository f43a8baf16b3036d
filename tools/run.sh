#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-ins of the hosted services and runs
# Lectern against them. Without a display it runs under Xvfb and says so.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
source "$root/tools/node.sh"
# Only the program: the test suites and benchmarks are the test command's (tools/test.sh).
bash "$root/tools/build.sh" lectern

node "$root/tools/dev-services/main.mjs" --data-dir "$root/.dev-data/services" &
services=$!
trap 'kill $services 2>/dev/null || true' EXIT
# The auth stand-in answers its health route only with the public key, as the real service does.
key="${LECTERN_DEV_PUBLIC_KEY:-lectern-local-public-key}"
for _ in $(seq 1 100); do
  curl -sf -H "apikey: $key" http://127.0.0.1:8921/auth/v1/health > /dev/null 2>&1 && break
  sleep 0.1
done
echo "Demo account: reader@lectern.local / lectern-demo"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running Lectern under Xvfb (virtual screen 1440x900)."
  xvfb-run -a -s "-screen 0 1440x900x24" bash -c 'openbox --sm-disable >/dev/null 2>&1 & exec "$0"' "$root/build/lectern" "$@"
else
  "$root/build/lectern" "$@"
fi
