// controls.json: profiles, their bindings and the known controllers. Read from
// memory: the file path moves each unreadable input aside as a damaged copy.
#include <tarnixinput/controls_file.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnixinput::load_controls_text(kvn_fuzz::text(data, size));
    return 0;
}
