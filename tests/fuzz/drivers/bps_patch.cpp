// BPS patches: the first byte sizes the source file, the rest is the patch.
#include "fuzz_support.h"
#include "mods/bps_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    kvn_fuzz::Bytes source(data[0]);
    for (std::size_t i = 0; i < source.size(); i++) {
        source[i] = static_cast<std::uint8_t>('A' + i % 26);
    }
    kvn_fuzz::Bytes output;
    const std::int32_t result = tarnix::mods::apply_bps_patch(source, {data + 1, size - 1}, output);
    KVN_FUZZ_CHECK(result >= 0 && result <= 2);
    if (result == 0) {
        KVN_FUZZ_CHECK(output.size() <= tarnix::mods::max_bps_target_size);
    } else {
        KVN_FUZZ_CHECK(output.empty());
    }
    return 0;
}
