// libFuzzer entry: the first byte picks the texture-pack front end, the rest is its input.
#include "replacement_fuzz_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Prismo::test;
    if (size == 0) return 0;
    static ZipFuzzer zip;
    const uint8_t* input = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 6) {
    case 0: zip.run(input, n); break;
    case 1: fuzzDDS(input, n); break;
    case 2: fuzzPNG(input, n); break;
    case 3: fuzzDatabase(input, n); break;
    case 4: fuzzWildcard(input, n); break;
    default: fuzzLowMip(input, n); break;
    }
    return 0;
}
