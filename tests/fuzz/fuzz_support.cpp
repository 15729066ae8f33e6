#include "fuzz_support.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

namespace kvn_fuzz {

namespace {

struct ScratchFolder {
    ScratchFolder() {
        // In memory where the machine has it: the settings writers sync each file
        // they write, which on a disk costs tens of milliseconds a case.
        std::error_code error;
        const std::filesystem::path memory = "/dev/shm";
        const bool in_memory = std::filesystem::is_directory(memory, error) && ::access(memory.c_str(), W_OK) == 0;
        std::string pattern = ((in_memory ? memory : std::filesystem::temp_directory_path()) / "kvn-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("kvn-fuzz: mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

} // namespace

const std::filesystem::path& scratch_folder() {
    static const ScratchFolder folder;
    return folder.path;
}

std::filesystem::path write_input(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = scratch_folder() / name;
    // A new file each time: a file cut to nothing and written again is flushed
    // to the disk at close by some file systems (ext4), at milliseconds a case.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    KVN_FUZZ_CHECK(out.good());
    return path;
}

} // namespace kvn_fuzz
