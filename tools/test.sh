#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: an AddressSanitizer +
# UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the tests
# labelled tsan, and a release build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/tools/setup.sh"

# Window tests need an X display; without one, run everything under a virtual one.
if [[ -z ${DISPLAY:-} && -z ${KVN_UNDER_XVFB:-} ]] && command -v xvfb-run >/dev/null; then
    export KVN_UNDER_XVFB=1
    exec xvfb-run -a "$0" "$@"
fi

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# Windows of the UI and renderer tests use SDL's offscreen driver; no display needed.
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

configure() {  # configure <dir> <cmake args...>
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}
build() {  # build <dir> <cmake args...>
    configure "$@"
    cmake --build "$1" --parallel "$jobs"
}

build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_SANITIZE=address -DKVN_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --parallel "$jobs" --timeout 600 -LE no-asan

# ThreadSanitizer: only the tests labelled tsan (threads, queues, timers).
configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_SANITIZE=thread -DKVN_BUILD_BENCHMARKS=OFF
cmake --build build/tsan --parallel "$jobs" --target kvn_tsan_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan --parallel "$jobs" --timeout 600 -L tsan

build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release --parallel "$jobs" --timeout 600
