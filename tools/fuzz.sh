#!/usr/bin/env bash
# Builds the fuzz drivers of tests/fuzz/ with clang's libFuzzer (AddressSanitizer
# and UndefinedBehaviorSanitizer on) in build/fuzz and runs each one.
#
#   tools/fuzz.sh [--time SECONDS | --runs N] [--jobs J] [--rss-mb MB] [--timeout S] [driver...]
#
#   --time S     run each driver for S seconds (default 60)
#   --runs N     run each driver for N inputs instead (with --time as well: whichever
#                comes first)
#   --jobs J     drivers run at once, one process each (default 2)
#   --rss-mb MB  memory cap of a driver process (default 2048)
#   --timeout S  time cap of one input (default 10)
#   --cpus LIST  run the drivers on these cores only (taskset -c LIST) at the lowest
#                priority, so that a shared machine keeps its other cores
#   --seeds DIR  take the seeds from DIR/<driver> (as the test build leaves them in
#                build/asan/tests/fuzz/seeds) instead of building their maker, which
#                links every reader
#   --no-build   run the drivers as last built (with --seeds, or the corpus made before)
#   --report     only print the table of the drivers' last runs
#   driver...    the drivers to run (default: all; --list names them)
#
# Each driver keeps its corpus in build/fuzz/corpus/<driver>, starting from the
# seeds the build makes (build/fuzz/tests/fuzz/seeds/<driver>), so later runs go
# on from earlier ones. A crash, leak, timeout or input over the memory cap is
# saved as build/fuzz/findings/<driver>-<kind>-<hash>; the log of each run is
# build/fuzz/logs/<driver>.log. At the end a table gives per driver the inputs
# run, the coverage (libFuzzer's cov: and ft:) and the findings.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

time_limit=60 time_given="" runs="" cpus="" jobs=2 rss=2048 timeout=10 list="" seeds="" no_build="" report=""
drivers=()
while (($#)); do
    case $1 in
    --time) time_limit=$2; time_given=1; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --rss-mb) rss=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --seeds) seeds=$(cd "$2" && pwd); shift 2 ;;
    --list) list=1; shift ;;
    --no-build) no_build=1; shift ;;
    --report) report=1; shift ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) drivers+=("$1"); shift ;;
    esac
done

all=$(sed -n '/^set(kvn_fuzz_drivers/,/)/p' tests/fuzz/CMakeLists.txt | sed -e 's/set(kvn_fuzz_drivers//' -e 's/)//')
if [[ -n $list ]]; then
    echo $all | tr ' ' '\n'
    exit 0
fi
((${#drivers[@]})) || read -ra drivers <<<"$(echo $all)"
for d in "${drivers[@]}"; do
    [[ " $(echo $all) " == *" $d "* ]] || { echo "fuzz.sh: no driver '$d' (--list)" >&2; exit 2; }
done

build=build/fuzz
if [[ -z $report ]]; then
    if [[ -z $no_build ]]; then
        "$root/tools/setup.sh" fuzz

        # -O1 as the sanitizer builds; the libraries get the coverage instrumentation
        # (fuzzer-no-link) and each driver links the fuzzer's main.
        flags="-O1 -g1 -DNDEBUG -fsanitize=fuzzer-no-link"
        CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
            -DKVN_SANITIZE=address -DKVN_LIBFUZZER=ON -DKVN_BUILD_BENCHMARKS=OFF -DKVN_HEADER_CHECKS=OFF >/dev/null
        targets=()
        for d in "${drivers[@]}"; do targets+=("kvn_fuzz_$d"); done
        # The seeds' maker links every reader: built after the drivers.
        cmake --build "$build" --parallel "${KVN_JOBS:-$jobs}" --target "${targets[@]}"
        if [[ -z $seeds ]]; then
            cmake --build "$build" --parallel "${KVN_JOBS:-$jobs}" --target kvn_fuzz_seeds
        fi
    fi
    [[ -n $seeds ]] || seeds=$root/$build/tests/fuzz/seeds

    mkdir -p "$build/corpus" "$build/findings" "$build/logs"
    limit=()
    [[ -n $runs ]] && limit+=(-runs="$runs")
    [[ -z $runs || -n $time_given ]] && limit+=(-max_total_time="$time_limit")
    launch=()
    [[ -n $cpus ]] && launch=(nice -n 19 taskset -c "$cpus")

    run_driver() {  # run_driver <driver>
        local d=$1 corpus="$build/corpus/$1"
        mkdir -p "$corpus"
        # Leaks are checked at exit and after each input that grew the heap; stdout
        # of the readers is closed (their messages are not findings).
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
        SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
            "${launch[@]}" "$build/tests/fuzz/kvn_fuzz_$d" "${limit[@]}" -rss_limit_mb="$rss" \
            -timeout="$timeout" -close_fd_mask=1 -print_final_stats=1 \
            -artifact_prefix="$build/findings/$d-" "$corpus" "$seeds/$d" \
            >"$build/logs/$d.log" 2>&1 || true
    }

    running=0
    for d in "${drivers[@]}"; do
        run_driver "$d" &
        running=$((running + 1))
        if ((running >= jobs)); then
            wait -n || true
            running=$((running - 1))
        fi
    done
    wait
fi

printf '%-18s %12s %8s %8s %8s %8s  %s\n' driver inputs exec/s cov ft corpus findings
status=0
for d in "${drivers[@]}"; do
    log="$build/logs/$d.log"
    inputs=$(LC_ALL=C sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    last=$(grep -a -E '^#[0-9]+' "$log" | tail -n1 || true)
    cov=$(LC_ALL=C sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    speed=$(LC_ALL=C sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
    files=$(find "$build/corpus/$d" -type f | wc -l)
    found=$(find "$build/findings" -name "$d-*" -type f | wc -l)
    printf '%-18s %12s %8s %8s %8s %8s  %s\n' "$d" "${inputs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$files" "$found"
    ((found == 0)) || status=1
done
exit $status
