#!/usr/bin/env bash
# Builds the GoogleTest suites a second time with the sanitizers and runs them under CTest; any
# finding fails the test that made it, and so the script:
#   build-asan  AddressSanitizer (with its leak checker) and UndefinedBehaviorSanitizer, every suite
#   build-tsan  ThreadSanitizer: the pool, writer and runtime tests
# Both build with -O1 and line tables (-g1: the file and line of every frame, inlined ones too,
# which is what the sanitizers' stacks print, at a quarter less compile time than -g), without
# the benchmarks and without building the front end: the embedder reads dist/ as the main build
# (tools/build.sh) left it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# GCC 12's ThreadSanitizer cannot lay out its shadow memory when the kernel randomises mappings
# over more than 28 bits: every program stops with "unexpected memory mapping", the test
# discovery at build time included. Then everything below runs with address-space randomisation
# off for this process and its children only (setarch -R), or, where that is not allowed and this
# is root, with the kernel's entropy lowered to 28 bits until the script ends.
rnd_bits="$(cat /proc/sys/vm/mmap_rnd_bits 2> /dev/null || echo 0)"
if [ "$rnd_bits" -gt 28 ] && [ -z "${LECTERN_SANITIZE_NO_ASLR:-}" ]; then
  if setarch "$(uname -m)" -R true 2> /dev/null; then
    echo "== vm.mmap_rnd_bits is $rnd_bits: running with address-space randomisation off (setarch -R)"
    LECTERN_SANITIZE_NO_ASLR=1 exec setarch "$(uname -m)" -R bash "$0" "$@"
  elif [ "$(id -u)" -eq 0 ] && sysctl -q -w vm.mmap_rnd_bits=28 2> /dev/null; then
    echo "== vm.mmap_rnd_bits was $rnd_bits: lowered to 28 until the sanitizer runs end"
    trap 'sysctl -q -w vm.mmap_rnd_bits='"$rnd_bits" EXIT
  else
    echo "tools/sanitize.sh: vm.mmap_rnd_bits is $rnd_bits and neither setarch -R nor lowering it is allowed here;" \
      "the sanitizers need 28 (sysctl -w vm.mmap_rnd_bits=28)" >&2
    exit 1
  fi
fi

source "$root/tools/node.sh"
cd "$root"
if [ ! -f dist/index.html ]; then
  echo "tools/sanitize.sh: dist/index.html is missing: run tools/build.sh first (it builds the front end)" >&2
  exit 1
fi
jobs="$(nproc)"

configure() { # build folder, sanitizers
  cmake -S "$root" -B "$1" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    "-DLECTERN_SANITIZE=$2" -DLECTERN_BUILD_FRONTEND=OFF -DLECTERN_BUILD_BENCHMARKS=OFF > /dev/null
}

# Every finding stops its program with a stack and a non-zero end (SIGABRT). Stack frames of
# returned functions are kept poisoned, so a callback that outlives the locals it refers to is
# caught; the order of static initialisation across files is checked as well.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:second_deadlock_stack=1"

# The test of 2,200 adds started at once runs alone, after the others: it holds the program's
# own 30 s check-out time-out, and under a sanitizer each of its threads costs ten times its
# plain cost (most of it in starting and ending the thread), so sharing the cores with the other
# suites' tests could push the last check-outs past that time-out.
alone='^db\.Writers\.AddsStartedTogetherAllLandWhileTheLibraryIsRead$'
run_tests() { # build folder
  ctest --test-dir "$1" --output-on-failure -j "$jobs" -E "$alone"
  ctest --test-dir "$1" --output-on-failure --no-tests=error -R "$alone"
}

started=$SECONDS
echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
configure "$root/build-asan" "address,undefined"
cmake --build "$root/build-asan" -j "$jobs"
run_tests "$root/build-asan"

echo "== ThreadSanitizer (build-tsan)"
configure "$root/build-tsan" "thread"
cmake --build "$root/build-tsan" -j "$jobs" --target lectern_db_tests shell_tests
run_tests "$root/build-tsan"

echo "== sanitizer builds and tests took $((SECONDS - started)) s"
