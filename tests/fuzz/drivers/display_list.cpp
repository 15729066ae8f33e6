// Display lists of every microcode family and raw RDP command lists, walked by
// the interpreter over a small RDRAM (the interpreter tests' fuzz machine: the
// input's first bytes pick the family, the options and the list's address).
#include "interpreter/fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Prismo::fuzz::Machine machine;
    machine.run(data, size);
    return 0;
}
