#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a release build and
# an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/tools/setup.sh"

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# Windows of the UI and renderer tests use SDL's offscreen driver; no display needed.
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

build() {  # build <dir> <cmake args...>
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" --parallel "$jobs"
}

build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_SANITIZE=address -DKVN_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --parallel "$jobs" --timeout 600 -LE no-asan

build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release --parallel "$jobs" --timeout 600
