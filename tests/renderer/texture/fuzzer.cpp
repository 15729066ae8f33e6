// libFuzzer entry: every input is one case of the texture keys' fuzz driver.
#include "fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prismo::fuzz::runTextureCase(data, size);
    return 0;
}
