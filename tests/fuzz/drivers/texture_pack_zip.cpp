// Texture-pack zips: the archive reader through a memory file, then the pack's
// file system over it (walk, sizes, loads).
#include "fuzz_support.h"
#include "packs/file_system_zip.h"
#include "replacement/replacement_fuzz_drivers.h"

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Prismo::test::ZipFuzzer reader;
    reader.run(data, size);

    // One memory file serves all inputs, which spares creating one for each case.
    static const int fd = ::memfd_create("kvn-fuzz-pack", 0);
    KVN_FUZZ_CHECK(fd >= 0);
    // Cutting the file to nothing first removes the old tail: without it, a 40-byte input after a
    // 100-byte one would keep 60 stale bytes.
    KVN_FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    KVN_FUZZ_CHECK(size == 0 || ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    Prismo::ZipLimits limits;
    // This limit also bounds the buffer below to 1 MiB for each entry.
    limits.maxEntrySize = 1u << 20;
    limits.ratioFreeSize = 1u << 16;
    // The pack is opened by path, and this path leads to the descriptor's memory file.
    const auto pack = Prismo::FileSystemZip::create("/proc/self/fd/" + std::to_string(fd), "", limits);
    if (pack == nullptr) {
        return 0;
    }
    std::vector<std::uint8_t> buffer;
    for (auto it = pack->begin(); it != pack->end(); ++it) {
        const std::string path = *it;
        const std::uint64_t file_size = pack->getSize(path);
        KVN_FUZZ_CHECK(pack->exists(path) && file_size <= limits.maxEntrySize);
        buffer.assign(file_size, 0);
        pack->load(path, buffer.data(), buffer.size());
        pack->makeCanonical(path);
    }
    return 0;
}
