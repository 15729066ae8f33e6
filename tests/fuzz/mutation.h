#pragma once
// Deterministic damage to valid inputs for the replay program: bit flips, byte
// and word overwrites with edge values, insertions, deletions, truncation,
// repeated runs and splices with another seed, one to four at a time.

#include <random>

#include "fuzz_support.h"

namespace kvn_fuzz {

Bytes mutate(const Bytes& base, const Bytes& other, std::mt19937& random);

} // namespace kvn_fuzz
