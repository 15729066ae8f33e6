// PNG files: the size read from the header, then the decode.
#include "replacement/replacement_fuzz_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Prismo::test::fuzzPNG(data, size);
    return 0;
}
