// write_mod_symbols <object.o> <descriptor.json> <output folder>
// Writes mod_binary.bin and mod_syms.bin for a code mod into the folder.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hexfold/mod_symbols_writer.h"

namespace {

// Copies the whole file into out, replacing what it held. An empty file still counts as success
// and leaves out empty.
bool read_file(const char* path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a late write error still reaches the test below. A
    // failed open or write also leaves its error state set until then.
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    // Three arguments plus the program name make 4. Wrong usage exits with 2, later failures with
    // 1.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <object.o> <descriptor.json> <output folder>\n", argv[0]);
        return 2;
    }
    std::vector<std::uint8_t> object, descriptor_text;
    if (!read_file(argv[1], object) || !read_file(argv[2], descriptor_text)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], object.empty() ? argv[1] : argv[2]);
        return 1;
    }
    std::string error;
    std::optional<Hexfold::ModDescriptor> descriptor = Hexfold::parse_mod_descriptor(
        std::string_view(reinterpret_cast<const char*>(descriptor_text.data()), descriptor_text.size()), error);
    // Stays empty if either parsing or building fails, so one check covers both steps, which share
    // the error string.
    std::optional<Hexfold::ModFiles> files;
    if (descriptor) files = Hexfold::write_mod_files(object, *descriptor, error);
    if (!files) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    const std::filesystem::path folder = argv[3];
    std::error_code ec;
    // The error_code overload doesn't throw on a filesystem error. If the folder can't be made,
    // opening the first output fails and is reported there.
    std::filesystem::create_directories(folder, ec);
    // If the second write fails, the first file stays on disk.
    if (!write_file(folder / "mod_binary.bin", files->binary) || !write_file(folder / "mod_syms.bin", files->symbols)) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], argv[3]);
        return 1;
    }
    return 0;
}
