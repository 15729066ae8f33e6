#!/usr/bin/env bash
# Builds the fuzz drivers of tests/fuzz/ with clang's libFuzzer (AddressSanitizer
# and UndefinedBehaviorSanitizer on) in build/fuzz and runs each one.
#
#   tools/fuzz.sh [--time SECONDS | --runs N] [--jobs J] [--workers W] [--rss-mb MB] [--timeout S] [driver...]
#
#   --time S     run each driver for S seconds (default 60)
#   --runs N     run each driver for N inputs instead (with --time as well: whichever
#                comes first)
#   --jobs J     drivers run at once (default 2)
#   --workers W  processes per driver (default 1), each fuzzing on its own and
#                taking up the others' finds from the shared corpus; --runs
#                counts per process
#   --rss-mb MB  memory cap of a driver process (default 2048)
#   --exit-leak-check
#                look for leaks once, as a process ends, instead of after every
#                input that left the heap larger: for drivers whose state carries
#                over from input to input, where the per-input check reruns nearly
#                every input and the run is many times slower
#   --timeout S  time cap of one input (default 10)
#   --max-mb MB  size cap of one input file (default 64): larger files in the corpus
#                or the seeds are moved to build/fuzz/quarantine/<driver> before a run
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
# saved as build/fuzz/findings/<driver>-<kind>-<hash> (a leak found as a process
# ends has no input: its log counts as the finding); the log of each run is
# build/fuzz/logs/<driver>.log, and each run adds a line to build/fuzz/logs/
# <driver>.runs (time, inputs, seconds, cov, ft), so that runs add up across
# invocations. At the end a table gives per driver the inputs of the last run
# and of all runs, the coverage (libFuzzer's cov: and ft:), the files over the
# size cap and the findings.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

time_limit=60 time_given="" runs="" cpus="" jobs=2 workers=1 rss=2048 timeout=10 max_mb=64 leak_check=1 list="" seeds="" no_build="" report=""
drivers=()
while (($#)); do
    case $1 in
    --time) time_limit=$2; time_given=1; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --rss-mb) rss=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --exit-leak-check) leak_check=0; shift ;;
    --max-mb) max_mb=$2; shift 2 ;;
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

# The last run's figures of a log: inputs, seconds, cov, ft. A run ended
# by a signal still has its final counts (libFuzzer prints them as it
# stops), else its last status line's.
run_figures() {  # run_figures <log>
    local log=$1 inputs seconds last cov ft
    inputs=$(LC_ALL=C sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    last=$(grep -a -E '^#[0-9]+' "$log" | tail -n1 || true)
    [[ -n $inputs ]] || inputs=$(LC_ALL=C sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$last")
    seconds=$(LC_ALL=C sed -n 's/.*Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n1)
    [[ -n $seconds ]] || seconds=$(LC_ALL=C sed -n 's/.* exec\/s: \([0-9]*\).*/\1/p' <<<"$last" |
        awk -v n="${inputs:-0}" '$1 > 0 { printf "%d", n / $1 }')
    cov=$(LC_ALL=C sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(LC_ALL=C sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    echo "${inputs:-0} ${seconds:-0} ${cov:-?} ${ft:-?}"
}

build=build/fuzz
worker_log() {  # worker_log <driver> <worker>
    if (($2 == 1)); then echo "$build/logs/$1.log"; else echo "$build/logs/$1.$2.log"; fi
}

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

    mkdir -p "$build/corpus" "$build/findings" "$build/logs" "$build/quarantine"
    limit=()
    [[ -n $runs ]] && limit+=(-runs="$runs")
    [[ -z $runs || -n $time_given ]] && limit+=(-max_total_time="$time_limit")
    launch=()
    [[ -n $cpus ]] && launch=(nice -n 19 taskset -c "$cpus")

    # Files over the size cap are kept out of a run: libFuzzer reads every
    # corpus file whole and takes the largest as its length limit.
    quarantine() {  # quarantine <driver> <folder>
        local f
        while IFS= read -r -d '' f; do
            mkdir -p "$build/quarantine/$1"
            mv -f "$f" "$build/quarantine/$1/"
        done < <(find "$2" -type f -size +"$((max_mb << 20))"c -print0 2>/dev/null)
    }

    run_driver() {  # run_driver <driver>
        local d=$1 corpus="$build/corpus/$1" seed_dir started
        mkdir -p "$corpus"
        quarantine "$d" "$corpus"
        seed_dir="$seeds/$d"
        if find "$seed_dir" -type f -size +"$((max_mb << 20))"c 2>/dev/null | grep -q .; then
            # The seeds are the build's: the run takes a copy without the large ones.
            rm -rf "$build/seeds-capped/$d"
            mkdir -p "$build/seeds-capped/$d"
            cp -a "$seed_dir/." "$build/seeds-capped/$d/"
            seed_dir="$build/seeds-capped/$d"
            quarantine "$d" "$seed_dir"
        fi
        started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
        rm -f "$build/logs/$d".[0-9]*.log
        local w
        for ((w = 1; w <= workers; w++)); do
            run_worker "$d" "$corpus" "$seed_dir" "$started" "$(worker_log "$d" "$w")" &
        done
        wait
    }

    run_worker() {  # run_worker <driver> <corpus> <seeds> <started> <log>
        local d=$1 corpus=$2 seed_dir=$3 started=$4 log=$5
        # Leaks are checked at exit and, unless --exit-leak-check, after each input
        # that grew the heap; stdout of the readers is closed (their messages are
        # not findings).
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
        SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
            "${launch[@]}" "$build/tests/fuzz/kvn_fuzz_$d" "${limit[@]}" -rss_limit_mb="$rss" -detect_leaks="$leak_check" \
            -timeout="$timeout" -close_fd_mask=1 -print_final_stats=1 \
            -artifact_prefix="$build/findings/$d-" "$corpus" "$seed_dir" \
            >"$log" 2>&1 || true
        echo "$started $(run_figures "$log")" >>"$build/logs/$d.runs"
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

printf '%-18s %12s %12s %8s %8s %8s %8s %6s  %s\n' driver inputs total exec/s cov ft corpus capped findings
status=0
for d in "${drivers[@]}"; do
    inputs="?" speed="?" cov="?" ft="?" total="?"
    # The last run's workers: their inputs and speeds add up, the shared
    # corpus's coverage is the largest any of them saw.
    if [[ -f $build/logs/$d.log ]]; then
        inputs=0 speed=0 cov=0 ft=0
        for log in "$build/logs/$d.log" "$build/logs/$d".[0-9]*.log; do
            [[ -f $log ]] || continue
            read -r n _ c f <<<"$(run_figures "$log")"
            s=$(LC_ALL=C sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
            inputs=$((inputs + n)) speed=$((speed + ${s:-0}))
            [[ $c == "?" ]] || ((c <= cov)) || cov=$c
            [[ $f == "?" ]] || ((f <= ft)) || ft=$f
        done
    fi
    [[ -f $build/logs/$d.runs ]] && total=$(awk '{ n += $2 } END { printf "%d", n }' "$build/logs/$d.runs")
    # A folder not made yet counts none.
    files=$(find "$build/corpus/$d" -type f 2>/dev/null | wc -l || true)
    capped=$(find "$build/quarantine/$d" -type f 2>/dev/null | wc -l || true)
    found=$(find "$build/findings" -name "$d-*" -type f 2>/dev/null | wc -l || true)
    # A leak reported as a process ended is in its log only (one found after an
    # input has its file too).
    if ! find "$build/findings" -name "$d-leak-*" -type f 2>/dev/null | grep -q .; then
        for log in "$build/logs/$d.log" "$build/logs/$d".[0-9]*.log; do
            [[ -f $log ]] && grep -aq '^==[0-9]*==ERROR: LeakSanitizer' "$log" && found=$((found + 1))
        done
    fi
    printf '%-18s %12s %12s %8s %8s %8s %8s %6s  %s\n' "$d" "$inputs" "$total" "${speed:-?}" "$cov" "$ft" "$files" \
        "$capped" "$found"
    ((found == 0)) || status=1
done
exit $status
