// The low-mip cache of a texture pack: its records and their levels.
#include "replacement/replacement_fuzz_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Prismo::test::fuzzLowMip(data, size);
    return 0;
}
