#pragma once
// Low-mip cache files laid out by the test, field by field.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Prismo::test {

struct LowMipFixtureRecord {
    const char* magic = "LOMC";
    uint32_t version = 0;
    uint32_t width = 0, height = 0, format = 0;
    std::vector<uint32_t> sizes, pitches;
    std::string path;
    std::vector<std::vector<uint8_t>> levels; // written at their 512-byte places
    uint32_t declaredMipCount = ~0u;          // overrides sizes.size()
    uint32_t declaredPathLength = ~0u;        // overrides path.size()
};

inline void appendLowMip(std::vector<uint8_t>& file, const LowMipFixtureRecord& r) {
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) file.push_back(uint8_t(v >> (8 * i)));
    };
    file.insert(file.end(), r.magic, r.magic + 4);
    u32(r.version);
    u32(r.width);
    u32(r.height);
    u32(r.format);
    u32(r.declaredMipCount != ~0u ? r.declaredMipCount : uint32_t(r.sizes.size()));
    u32(r.declaredPathLength != ~0u ? r.declaredPathLength : uint32_t(r.path.size()));
    for (uint32_t s : r.sizes) u32(s);
    for (uint32_t p : r.pitches) u32(p);
    file.insert(file.end(), r.path.begin(), r.path.end());
    for (const auto& level : r.levels) {
        file.resize((file.size() + 511) / 512 * 512, 0xCD);
        file.insert(file.end(), level.begin(), level.end());
    }
}

// A cache of two records (RGBA with one level, BC1 with two) and one of the BC1
// record alone; the level bytes come from `levelBytes(size, seed)`.
template <typename LevelBytes>
std::vector<std::vector<uint8_t>> sampleLowMipFiles(LevelBytes&& levelBytes) {
    LowMipFixtureRecord rgba;
    rgba.width = 4;
    rgba.height = 4;
    rgba.format = 28;
    rgba.sizes = {1024};
    rgba.pitches = {256};
    rgba.path = "a\\b.png";
    rgba.levels = {levelBytes(1024, 6)};
    LowMipFixtureRecord bc1;
    bc1.width = 8;
    bc1.height = 8;
    bc1.format = 71;
    bc1.sizes = {512, 256};
    bc1.pitches = {256, 256};
    bc1.path = "c.dds";
    bc1.levels = {levelBytes(512, 7), levelBytes(256, 8)};
    std::vector<uint8_t> file;
    appendLowMip(file, rgba);
    appendLowMip(file, bc1);
    std::vector<uint8_t> single;
    appendLowMip(single, bc1);
    return {file, single};
}

} // namespace Prismo::test
