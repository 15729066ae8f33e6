/*
 * Joins the three areas' lists into one and looks a driver up in it by exact name. The first match
 * wins, and only that entry's maker runs, so other drivers' seeds are not built.
 */
#include "seeds.h"

namespace kvn_fuzz {

std::vector<SeedSource> all_seed_sources() {
    std::vector<SeedSource> all = mod_seed_sources();
    for (auto more : {texture_seed_sources(), front_end_seed_sources()}) {
        all.insert(all.end(), more.begin(), more.end());
    }
    return all;
}

Seeds seeds_for(const std::string& driver) {
    for (const SeedSource& source : all_seed_sources()) {
        if (source.driver == driver) {
            Seeds seeds = source.make();
            KVN_FUZZ_CHECK(!seeds.empty());
            return seeds;
        }
    }
    std::fprintf(stderr, "kvn-fuzz: no seeds for driver %s\n", driver.c_str());
    std::abort();
}

} // namespace kvn_fuzz
