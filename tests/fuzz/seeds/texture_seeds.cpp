// Seeds of the renderer's readers: texture packs, DDS, PNG, the low-mip cache,
// prismo.json, the user configuration, display lists and RDP command lists.
#include <sstream>

#include "frame/user_configuration_json.h"
#include "prismo/replacement/replacement_database.h"
#include "replacement/image_fixtures.h"
#include "replacement/low_mip_fixtures.h"
#include "replacement/pack_fixtures.h"
#include "seeds.h"

namespace kvn_fuzz {

namespace {

using namespace Prismo::test;

Seeds pack_seeds() {
    std::vector<std::uint8_t> text(2000);
    for (std::size_t i = 0; i < text.size(); i++) {
        // The index stops at 5, before the literal's terminator, so the text repeats every six
        // bytes and gives the compressor long matches.
        text[i] = static_cast<std::uint8_t>("abcab "[i % 6]);
    }
    const Bytes png = makePNG(4, 4, randomBytes(64, 9), PNG_COLOR_TYPE_RGBA);
    std::vector<ZipItem> items = {storedItem("tex/a.png", png), deflateItem("tex\\b.dds", text),
                                  zstdItem("prismo.json", bytes("{\"textures\": []}")), storedItem("d/", {})};
    ZipWriter writer;
    Seeds seeds = {writer.build(items), writer.build(items, true)};
    // This changes the items in place, so the two archives without zip64 have to be built before
    // the loop.
    for (ZipItem& item : items) {
        item.zip64 = true;
    }
    seeds.push_back(writer.build(items, true));
    return seeds;
}

Seeds dds_seeds() { return sampleDDSFiles(); }

Seeds png_seeds() {
    // The byte counts must fit the images: 8 x 8 pixels of 4 bytes are 256, and 5 x 3 pixels of 3
    // bytes are 45.
    return {makePNG(8, 8, randomBytes(256, 4), PNG_COLOR_TYPE_RGBA), makePNG(5, 3, randomBytes(45, 5), PNG_COLOR_TYPE_RGB)};
}

Seeds low_mip_seeds() { return sampleLowMipFiles(randomBytes); }

Seeds database_seeds() {
    Prismo::ReplacementDatabase database;
    database.configuration.autoPath = Prismo::ReplacementAutoPath::Rice;
    // The two replacements complement each other: this one has a path and only the first hash, the
    // next an empty path and both hashes.
    database.addReplacement({"tex/a.png", {"00000000000000aa", ""}, Prismo::ReplacementOperation::Preload,
                             Prismo::ReplacementShift::Auto});
    database.addReplacement({"", {"00000000000000cc", "1a2b3c4d#2#1"}, Prismo::ReplacementOperation::Auto,
                             Prismo::ReplacementShift::None});
    database.operationFilters.push_back({"ui/*", Prismo::ReplacementOperation::Preload});
    database.shiftFilters.push_back({"*.dds", Prismo::ReplacementShift::Half});
    database.extraFiles.push_back("x");
    return {bytes(Prismo::writeReplacementDatabase(database)), bytes(Prismo::writeReplacementDatabase({}))};
}

Seeds user_configuration_seeds() {
    Prismo::UserConfiguration config;
    std::ostringstream defaults;
    KVN_FUZZ_CHECK(Prismo::writeUserConfiguration(config, defaults));
    config.resolution = Prismo::UserConfiguration::Resolution::Manual;
    config.developerMode = true;
    // A second stream keeps the two documents apart; writing to the first again would append to
    // the defaults.
    std::ostringstream changed;
    KVN_FUZZ_CHECK(Prismo::writeUserConfiguration(config, changed));
    return {bytes(defaults.str()), bytes(changed.str())};
}

// Four control bytes (family, options, list address), then the words as RDRAM holds them.
Bytes list_input(std::uint8_t family, std::uint8_t options, std::initializer_list<std::uint32_t> words) {
    Bytes input = {family, options, 0x10, 0x00};
    for (std::uint32_t w : words) {
        // Lowest byte first, the reverse of the MIPS seeds. The first word's low byte therefore
        // lands right behind the four control bytes: 0x00000001 puts a 1 there, 0xE7000000 a 0,
        // and that byte selects the kind of list.
        for (int shift : {0, 8, 16, 24}) {
            input.push_back(static_cast<std::uint8_t>(w >> shift));
        }
    }
    return input;
}

// A frame of images, matrices, vertices, triangles, loads and rectangles, after a
// no-op whose first byte asks for a display list; and RDP commands alone, led by a
// sync whose first byte asks for a raw command list.
Seeds display_list_seeds() {
    Seeds seeds;
    for (std::uint8_t family = 0; family < 12; family++) {
        // Each family gets the same words with another options value, from 0 to 55. The commands
        // are numbered as in F3DEX2: 0x01004008 loads four vertices, and triangles give doubled
        // indices, so 0x05020406 joins vertices 1, 2 and 3. An index past 3 would name a vertex
        // that this list has not loaded.
        seeds.push_back(list_input(
            family, static_cast<std::uint8_t>(family * 5),
            {0x00000001, 0x00000000, 0xDB060004, 0x00030000, 0xFF10013F, 0x00100000, 0xFE000000, 0x00120000,
             0xDC080008, 0x03000100, 0xDA380007, 0x03000000, 0xDA380003, 0x03000040, 0xD9000000, 0x00220405,
             0xD7000002, 0x80008000, 0x01004008, 0x03001000, 0x05020406, 0x00000000, 0x06000204, 0x00020406,
             0xFD100000, 0x03002000, 0xF5100000, 0x07000000, 0xF4000000, 0x0707C07C, 0xF5100800, 0x00000000,
             0xF2000000, 0x0007C07C, 0xE4100100, 0x00000000, 0xE1000000, 0x00000000, 0xF1000000, 0x04000400,
             0xFC121824, 0xFF33FFFF, 0xEF000000, 0x00000000, 0xF6100100, 0x00000000, 0xE3001801, 0x00300000,
             0xDF000000, 0x00000000}));
    }
    // Unlike the frame above, this list sets a fill colour (0xF7) before its fill rectangle.
    // Rectangle corners are in quarter pixels, so the 0x100 in 0xF6100100 means 64.
    seeds.push_back(list_input(2, 0, {0xE7000000, 0x00000000, 0xFF10013F, 0x00100000, 0xFE000000, 0x00120000,
                                      0xEF000000, 0x00000000, 0xF7000000, 0x00FF00FF, 0xF6100100, 0x00000000,
                                      0xFD100000, 0x00002000, 0xF5100000, 0x07000000, 0xF4000000, 0x0707C07C,
                                      0xE4100100, 0x00000000, 0xE1000000, 0x00000000, 0xF1000000, 0x04000400,
                                      0xC8000000, 0x00000000, 0x00000000, 0x00000000, 0xE9000000, 0x00000000}));
    return seeds;
}

} // namespace

// A driver's name must not repeat one from the mod list: that list is searched first and the
// lookup stops at the first match, so the entry here would not be reached.
std::vector<SeedSource> texture_seed_sources() {
    return {{"texture_pack_zip", pack_seeds},
            {"dds", dds_seeds},
            {"png", png_seeds},
            {"low_mip_cache", low_mip_seeds},
            {"prismo_json", database_seeds},
            {"renderer_config", user_configuration_seeds},
            {"display_list", display_list_seeds}};
}

} // namespace kvn_fuzz
