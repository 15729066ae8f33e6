// libFuzzer entry: every input is one case of the interpreter's fuzz driver.
#include "fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Prismo::fuzz::Machine machine;
    machine.run(data, size);
    return 0;
}
