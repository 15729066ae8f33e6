// BPS patches: the first byte sizes the source file, the rest is the patch.
// The cap on the result is 64 KiB here: every check is met as it is under
// the real cap, and an input costs microseconds, not the tenth of a second
// of a legal patch that makes hundreds of MiB.
#include "fuzz_support.h"
#include "mods/bps_patch.h"

namespace {

constexpr std::uint64_t target_cap = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    kvn_fuzz::Bytes source(data[0]);
    for (std::size_t i = 0; i < source.size(); i++) {
        source[i] = static_cast<std::uint8_t>('A' + i % 26);
    }
    kvn_fuzz::Bytes output;
    const std::int32_t result = tarnix::mods::apply_bps_patch(source, {data + 1, size - 1}, output, target_cap);
    KVN_FUZZ_CHECK(result >= 0 && result <= 2);
    if (result == 0) {
        KVN_FUZZ_CHECK(output.size() <= target_cap);
    } else {
        KVN_FUZZ_CHECK(output.empty());
    }
    return 0;
}
