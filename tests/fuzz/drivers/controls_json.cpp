// controls.json: profiles, their bindings and the known controllers.
#include <tarnixinput/controls_file.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = kvn_fuzz::write_input("controls.json", data, size);
    tarnixinput::load_controls(path);
    return 0;
}
