#!/usr/bin/env bash
# Builds the front end and the native host into build/ (Release with debug info): every target
# (the program, the test suites, the benchmarks), or only the targets named, e.g. `build.sh lectern`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/node.sh"
build="${LECTERN_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]+"${targets[@]}"}"
