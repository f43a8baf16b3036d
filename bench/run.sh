#!/usr/bin/env bash
# Runs every benchmark against build/ and prints its figures (nothing here passes or fails).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export LECTERN_BINARY="${LECTERN_BINARY:-$root/build/lectern}"
if [ -z "${LECTERN_BENCH_INNER:-}" ]; then
  export LECTERN_BENCH_INNER=1
  # The stand-ins listen on fixed loopback ports: as root, each run gets a network namespace of
  # its own, so that runs at the same time never meet.
  if [ "$(id -u)" = 0 ] && command -v ip > /dev/null && unshare --net true 2> /dev/null; then
    exec unshare --net bash -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" "$0" "$@"' "$0" "$@"
  fi
  exec xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" "$0" "$@"
fi
openbox --sm-disable > /dev/null 2>&1 &
work="$(mktemp -d)"
node "$root/tools/dev-services/main.mjs" --data-dir "$work/services" > /dev/null 2>&1 &
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1
build="$(dirname "$LECTERN_BINARY")"
echo "== shell"
node "$root/bench/shell/run.mjs"
if [ -x "$build/bench/db/bench_db" ]; then
  echo "== database and library commands"
  "$build/bench/db/bench_db"
fi
for script in "$root"/bench/library/run.mjs "$root"/bench/reader/run.mjs "$root"/bench/reader/snip.mjs "$root"/bench/ai/run.mjs "$root"/bench/archivist/run.mjs "$root"/bench/companions/run.mjs; do
  [ -f "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  node "$script"
done
