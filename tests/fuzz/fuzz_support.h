#pragma once
// What the fuzz drivers share: the input as text, a scratch folder of the
// process for the readers that take a path, and a check that aborts, which
// libFuzzer and the replay program both report with the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kvn_fuzz {

using Bytes = std::vector<std::uint8_t>;

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A folder of this process, made at first use and removed at exit.
const std::filesystem::path& scratch_folder();

// Writes the bytes to `name` in the scratch folder, replacing it; its path.
std::filesystem::path write_input(const std::string& name, const std::uint8_t* data, std::size_t size);

} // namespace kvn_fuzz

#define KVN_FUZZ_CHECK(condition)                                                                              \
    do {                                                                                                       \
        if (!(condition)) {                                                                                    \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);                       \
            std::abort();                                                                                      \
        }                                                                                                      \
    } while (0)
