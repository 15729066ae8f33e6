#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests.
#
#   tools/test.sh [asan|tsan|release ...]   (default: asan, then tsan)
#
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer build; runs every test but
#            those labelled gui, which drive a real desktop dialog
#            (ctest --test-dir build/asan -L gui runs them), and one quick pass of
#            every benchmark, so that each keeps building and running cleanly.
#   tsan     ThreadSanitizer build of the tests labelled tsan (threads, queues, timers).
#   release  optimised build of the libraries and benchmarks, for benchmark figures;
#            runs each benchmark once.
#
# Each build keeps its own tree under build/<name>, so the edit-test loop can use one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

builds=("$@")
((${#builds[@]})) || builds=(asan tsan)
for b in "${builds[@]}"; do
    case $b in asan|tsan|release) ;; *) echo "test.sh: unknown build '$b' (asan, tsan or release)" >&2; exit 2 ;; esac
done

"$root/tools/setup.sh"

# Window tests need an X display; without one, run everything under a virtual one.
# -noreset: by default the server resets whenever its last client leaves, and a
# test that connects during the reset is refused ("x11 not available").
if [[ -z ${DISPLAY:-} && -z ${KVN_UNDER_XVFB:-} ]] && command -v xvfb-run >/dev/null; then
    export KVN_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "${builds[@]}"
fi

# KVN_JOBS bounds the parallel jobs, for machines that run several builds at once.
jobs=${KVN_JOBS:-$(nproc)}
export CTEST_OUTPUT_ON_FAILURE=1
# Windows of the UI and renderer tests use SDL's offscreen driver; no display needed.
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

# Line tables only (-g1): sanitizer reports keep file and line, and compiling and
# linking cost far less than with full debug information. The sanitizer builds use -O1,
# which those tools are made for and which compiles in about half the time of -O2.
# The release build only feeds the benchmarks, which need no debug information.
sanitizer_flags="-O1 -g1 -DNDEBUG"
# The CI run (.ci/run sets KVN_CI) has a time budget on two cores. It leaves out:
#   - compiling each public header on its own, an eighth of the sanitizer build;
#   - the line tables, a fifth of each compile (its reports name functions, not lines);
#   - the benchmarks and their quick passes;
#   - the undefined-behaviour checks of the test programs' own code, two fifths of
#     compiling a test file (the libraries they call keep them);
#   - in the libraries, the four checks on every pointer use, a quarter of compiling a
#     library file (AddressSanitizer stops a null or out-of-object access anyway).
# A local run keeps them all.
header_checks=ON
benchmarks=ON
test_ubsan=ON
ubsan_lean=OFF
if [[ -n ${KVN_CI:-} ]]; then
    header_checks=OFF
    benchmarks=OFF
    test_ubsan=OFF
    ubsan_lean=ON
    sanitizer_flags="-O1 -DNDEBUG"
fi
release_flags="-O2 -DNDEBUG"

build() {  # build <dir> <flags> [--target <t>] -- <cmake args...>
    local dir=$1 flags=$2; shift 2
    local target=()
    if [[ ${1:-} == --target ]]; then target=(--target "$2"); shift 2; fi
    [[ ${1:-} == -- ]] && shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_WERROR=ON \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" "$@" >/dev/null
    cmake --build "$dir" --parallel "$jobs" "${target[@]}"
}
run_ctest() {  # run_ctest <dir> <ctest args...>
    local dir=$1; shift
    ctest --test-dir "$dir" --parallel "$jobs" --timeout 600 "$@"
}

for b in "${builds[@]}"; do
    echo "== $b build"
    case $b in
    asan)
        build build/asan "$sanitizer_flags" -- -DKVN_SANITIZE=address -DKVN_BUILD_BENCHMARKS=$benchmarks \
            -DKVN_HEADER_CHECKS=$header_checks -DKVN_TEST_UBSAN=$test_ubsan \
            -DKVN_UBSAN_LEAN=$ubsan_lean
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
            LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" run_ctest build/asan -LE gui
        ;;
    tsan)
        build build/tsan "$sanitizer_flags" --target kvn_tsan_tests -- -DKVN_SANITIZE=thread -DKVN_BUILD_BENCHMARKS=OFF
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build/tsan -L tsan
        ;;
    release)
        build build/release "$release_flags" -- -DKVN_BUILD_TESTS=OFF
        run_ctest build/release -L bench
        ;;
    esac
done
