// Runs fuzz drivers over their seeds and then over deterministic mutations of
// them, so that every driver runs under the sanitizers of an ordinary test build.
//
//   kvn_fuzz_replay [--mutations N] [--seed S] [driver...]   (default: all drivers)
//
// A broken check or a sanitizer report aborts; the driver and the case number
// are printed first, and the input goes to kvn-fuzz-failure.bin in the working
// folder so that it can be given to the libFuzzer build.

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string_view>

#include "mutation.h"
#include "seeds.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#define KVN_FUZZ_DRIVER(name) extern "C" int kvn_fuzz_##name(const std::uint8_t*, std::size_t);
#include "fuzz_drivers.inc"
#undef KVN_FUZZ_DRIVER

namespace {

struct Driver {
    const char* name;
    int (*run)(const std::uint8_t*, std::size_t);
};

constexpr Driver drivers[] = {
#define KVN_FUZZ_DRIVER(name) {#name, &kvn_fuzz_##name},
#include "fuzz_drivers.inc"
#undef KVN_FUZZ_DRIVER
};

// The case under way, written out only if the process is about to die of it.
const kvn_fuzz::Bytes* current = nullptr;

void save_current() {
    if (current == nullptr) {
        return;
    }
    std::ofstream out("kvn-fuzz-failure.bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(current->data()), static_cast<std::streamsize>(current->size()));
}

void run_one(const Driver& driver, const kvn_fuzz::Bytes& input) {
    current = &input;
    // libFuzzer never hands a driver a null pointer; neither does the replay.
    static const std::uint8_t empty = 0;
    driver.run(input.empty() ? &empty : input.data(), input.size());
    current = nullptr;
}

void replay(const Driver& driver, int mutations, std::uint32_t seed) {
    const auto start = std::chrono::steady_clock::now();
    const kvn_fuzz::Seeds seeds = kvn_fuzz::seeds_for(driver.name);
    for (const kvn_fuzz::Bytes& input : seeds) {
        run_one(driver, input);
    }
    std::seed_seq sequence(driver.name, driver.name + std::strlen(driver.name));
    std::mt19937 random(sequence);
    random.discard(seed);
    for (int i = 0; i < mutations; i++) {
        const kvn_fuzz::Bytes& base = seeds[random() % seeds.size()];
        const kvn_fuzz::Bytes& other = seeds[random() % seeds.size()];
        const kvn_fuzz::Bytes input = kvn_fuzz::mutate(base, other, random);
        run_one(driver, input);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-18s %zu seeds, %d mutations, %.2f s\n", driver.name, seeds.size(), mutations, seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int mutations = 10000;
    std::uint32_t seed = 0;
    std::vector<const Driver*> chosen;
    for (int i = 1; i < argc; i++) {
        const std::string_view arg = argv[i];
        if (arg == "--mutations" && i + 1 < argc) {
            mutations = std::atoi(argv[++i]);
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            const Driver* found = nullptr;
            for (const Driver& d : drivers) {
                if (arg == d.name) {
                    found = &d;
                }
            }
            if (found == nullptr) {
                std::fprintf(stderr, "kvn_fuzz_replay: no driver '%s'\n", argv[i]);
                return 2;
            }
            chosen.push_back(found);
        }
    }
    if (chosen.empty()) {
        for (const Driver& d : drivers) {
            chosen.push_back(&d);
        }
    }
    // A broken check aborts; a sanitizer report ends the process through its
    // death callback.
    std::signal(SIGABRT, [](int) { save_current(); });
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(save_current);
#endif
    for (const Driver* driver : chosen) {
        std::printf("%s: ", driver->name);
        std::fflush(stdout);
        replay(*driver, mutations, seed);
    }
    return 0;
}
