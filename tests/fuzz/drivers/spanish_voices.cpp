// The Spanish voice bank file. The reader takes only a file of the bank's exact
// size (13 MB) and reads just its header, so the input is the header: its first
// byte's low bit says whether the file is of the bank's size or the input's.
// The file path itself is run with the input as the whole file, which must be
// refused (it is never of the bank's size).
#include "fuzz_support.h"
#include "kvn/spanish_voices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kvn::dub;
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> header(data + 1, size - 1);
    const std::uint64_t file_size = (data[0] & 1) ? voice_file_size : header.size();
    std::uint32_t table[voice_count];
    if (read_voice_header(header, file_size, table)) {
        for (std::uint32_t offset : table) {
            KVN_FUZZ_CHECK(offset < bank_size);
        }
    }
    if (!(data[0] & 1)) {
        KVN_FUZZ_CHECK(!load_voice_file(kvn_fuzz::write_input("voices.bin", header.data(), header.size())));
    }
    return 0;
}
