#pragma once
// Valid inputs for each fuzz driver, made by the readers' own writers or the
// tests' fixture builders: the replay program mutates them, and the seed
// writer puts them in a corpus folder per driver for libFuzzer.

#include <functional>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace kvn_fuzz {

using Seeds = std::vector<Bytes>;

struct SeedSource {
    std::string driver;
    std::function<Seeds()> make;
};

// One list per file, by the readers' area.
std::vector<SeedSource> mod_seed_sources();
std::vector<SeedSource> texture_seed_sources();
std::vector<SeedSource> front_end_seed_sources();

// All of them; aborts when a driver has none, since its run would test nothing.
Seeds seeds_for(const std::string& driver);
std::vector<SeedSource> all_seed_sources();

inline Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The given bytes with `prefix` in front: for drivers whose first byte picks a mode.
inline Bytes prefixed(std::uint8_t prefix, const Bytes& rest) {
    Bytes out{prefix};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

} // namespace kvn_fuzz
