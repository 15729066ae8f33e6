// Writes each fuzz driver's seeds into <folder>/<driver>/seed-<n>, the starting
// corpus of the libFuzzer runs.
#include <fstream>

#include "seeds.h"

// Returns 2 on wrong usage and 1 at the first seed that cannot be written, leaving the files
// written so far in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    for (const kvn_fuzz::SeedSource& source : kvn_fuzz::all_seed_sources()) {
        const std::filesystem::path folder = std::filesystem::path(argv[1]) / source.driver;
        std::filesystem::create_directories(folder);
        const kvn_fuzz::Seeds seeds = source.make();
        for (std::size_t i = 0; i < seeds.size(); i++) {
            // Numbering starts at 0 for each driver, so a second run overwrites the same names;
            // files with higher numbers from a longer earlier set stay.
            std::ofstream out(folder / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
            if (!out) {
                std::fprintf(stderr, "make_seeds: cannot write %s\n", folder.c_str());
                return 1;
            }
        }
    }
    return 0;
}
