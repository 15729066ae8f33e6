// mod.json: the manifest reader, and through it the parser of the mod's config schema.
#include "fuzz_support.h"
#include "tarnix/config.h"
#include "tarnix/mod_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnix::mods;
    ModInfo info;
    tarnix::config::Config config = tarnix::config::create_mod_config();
    std::string detail;
    const ModOpenError result = parse_mod_manifest(info, kvn_fuzz::Bytes(data, data + size), detail, &config);
    if (result == ModOpenError::Good) {
        // Only an accepted manifest has to carry a valid id; a refused one is not looked at
        // further.
        KVN_FUZZ_CHECK(is_valid_mod_id(info.mod_id));
        // Asks about every option so that its conditions are evaluated. The answers are dropped:
        // the queries only have to run without a fault.
        for (std::size_t i = 0; i < config.get_config_schema().options.size(); i++) {
            config.is_option_disabled(i);
            config.is_option_hidden(i);
        }
    }
    return 0;
}
