// A mod's zip container: opened from memory, then the files a mod may hold read.
#include "fuzz_support.h"
#include "tarnix/mod_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnix::mods;
    ModOpenError error = ModOpenError::Good;
    ZipModFileHandle zip({data, size}, error);
    // Damaged input may fail in one way only, as an invalid zip.
    KVN_FUZZ_CHECK(error == ModOpenError::Good || error == ModOpenError::InvalidZip);
    if (error != ModOpenError::Good) {
        return 0;
    }
    for (const char* name : {"mod.json", "mod_binary.bin", "mod_syms.bin", "thumb.png", "patch.bps", "dir/"}) {
        bool found = false;
        const kvn_fuzz::Bytes content = zip.read_file(name, found);
        KVN_FUZZ_CHECK(content.size() <= max_mod_file_size(name));
        // A file that was not found must come back without bytes, while a found one may be empty
        // too. The size limit above depends on the name asked for.
        KVN_FUZZ_CHECK(found || content.empty());
        zip.file_exists(name);
    }
    return 0;
}
