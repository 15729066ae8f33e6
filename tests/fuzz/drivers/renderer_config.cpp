// The renderer's user configuration file: read, checked, written and read back.
#include "fuzz_support.h"
#include "frame/user_configuration_json.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Prismo::UserConfiguration config;
    std::istringstream in(kvn_fuzz::text(data, size));
    if (!Prismo::readUserConfiguration(in, config)) {
        return 0;
    }
    // Validation comes before the round trip, so equality is demanded of the validated values and
    // not of the raw input.
    config.validate();
    std::ostringstream out;
    KVN_FUZZ_CHECK(Prismo::writeUserConfiguration(config, out));
    Prismo::UserConfiguration again;
    std::istringstream back(out.str());
    KVN_FUZZ_CHECK(Prismo::readUserConfiguration(back, again) && again == config);
    std::ostringstream twice;
    // Writing the configuration that was read back must give the same text, byte for byte.
    KVN_FUZZ_CHECK(Prismo::writeUserConfiguration(again, twice) && twice.str() == out.str());
    return 0;
}
