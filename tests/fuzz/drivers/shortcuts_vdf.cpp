// shortcuts.vdf, the binary key-value tree: a tree that parses writes out as
// bytes that parse to the same tree.
#include "fuzz_support.h"
#include "kvn/steam/vdf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kvn::steam;
    VdfNode root;
    std::size_t cursor = 0;
    if (!parse_vdf({data, size}, cursor, root)) {
        return 0;
    }
    KVN_FUZZ_CHECK(cursor <= size);
    Bytes written;
    write_vdf(written, root);
    VdfNode again;
    std::size_t again_cursor = 0;
    KVN_FUZZ_CHECK(parse_vdf(written, again_cursor, again) && again_cursor == written.size());
    Bytes rewritten;
    write_vdf(rewritten, again);
    KVN_FUZZ_CHECK(rewritten == written);
    return 0;
}
