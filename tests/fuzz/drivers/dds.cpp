// DDS files: the header, the mip layout and the copy into staging memory.
#include "replacement/replacement_fuzz_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Prismo::test::fuzzDDS(data, size);
    return 0;
}
