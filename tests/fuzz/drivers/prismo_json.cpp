// prismo.json: the replacement database, resolved against a small pack, written and read again.
#include "replacement/replacement_fuzz_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Prismo::test::fuzzDatabase(data, size);
    return 0;
}
