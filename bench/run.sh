#!/usr/bin/env bash
# Benchmarks against build/; they print figures, nothing here passes or fails.
#   bench/run.sh            Lectern beside Evince, Foliate and a bare WebKitGTK window, one
#                           interleaved pass: 1 warm-up and 3 measured rounds (about 10 minutes)
#   bench/run.sh --quick    the same, 1 round, no warm-up, fewer page turns (for iteration)
#   bench/run.sh --micro    the program's own benchmarks (shell, database, library, reader)
# Options after these go to compare.py (e.g. --cases floor,lectern-first --rounds 5).
# The peers and the documents the test books are made of: bench/install-peers.sh. The books are
# built once under $LECTERN_BENCH_BOOKS (default: a folder in the temporary directory).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/node.sh"
export LECTERN_BINARY="${LECTERN_BINARY:-$root/build/lectern}"
mode=compare
args=()
for a in "$@"; do
  case "$a" in
    --quick) args+=(--rounds 1 --warmup 0 --turns 12) ;;
    --micro) mode=micro ;;
    *) args+=("$a") ;;
  esac
done

if [ -z "${LECTERN_BENCH_INNER:-}" ]; then
  export LECTERN_BENCH_INNER=1
  # The stand-ins listen on fixed loopback ports: as root, each run gets a network namespace of
  # its own, so that runs at the same time never meet.
  if [ "$(id -u)" = 0 ] && command -v ip > /dev/null && unshare --net true 2> /dev/null; then
    exec unshare --net bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
  fi
fi

if [ "$mode" = compare ]; then
  books="${LECTERN_BENCH_BOOKS:-${TMPDIR:-/tmp}/lectern-bench-books}"
  bash "$root/bench/compare/make_books.sh" "$books"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  python3 "$root/bench/compare/compare.py" --root "$root" --build "$(dirname "$LECTERN_BINARY")" \
    --books "$books" --work "$work" "${args[@]+"${args[@]}"}"
  exit 0
fi

if [ -z "${DISPLAY:-}" ] || [ -z "${LECTERN_BENCH_X:-}" ]; then
  export LECTERN_BENCH_X=1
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
node "$root/bench/shell/bridge_rss.mjs"
if [ -x "$build/bench/db/bench_db" ]; then
  echo "== database and library commands"
  "$build/bench/db/bench_db"
fi
for script in "$root"/bench/library/run.mjs "$root"/bench/library/listings_rss.mjs "$root"/bench/reader/run.mjs "$root"/bench/reader/snip.mjs "$root"/bench/reader/hostilePdfs.mjs "$root"/bench/reader/text.mjs "$root"/bench/ai/run.mjs "$root"/bench/ai/sketchBounds.mjs "$root"/bench/archivist/run.mjs "$root"/bench/companions/run.mjs "$root"/bench/companions/indexing.mjs "$root"/bench/companions/graphs.mjs; do
  [ -f "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  node "$script"
done
