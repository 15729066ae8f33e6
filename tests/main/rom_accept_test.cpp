/*
 * Checks how a ROM image is recognised: by a digest over its code and overlays, by the name in its
 * header, and by whole-file hashes in the registry. Synthetic ROMs carry just enough structure for
 * the digest, and a second computation here gives the expected value. The tests alter single bytes
 * or fields and check the verdict at each level, from digest to acceptor to the runtime's ROM
 * selection. The English image is the Japanese one with another name and other data, so both share
 * one code digest.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include "helpers.h"
#include "kvn/game_table.h"
#include "kvn/rom_accept.h"
#include "tarnix/game_registry.h"

namespace {

using namespace kvn_test;

constexpr std::size_t rom_size = 0x100000;

// A ROM laid out like the game's: code at 0x1000, the overlay table at
// 0x34BAC naming two overlays, then an empty record.
std::vector<std::uint8_t> make_game_rom(const std::string& name, std::uint32_t seed) {
    std::vector<std::uint8_t> rom = make_rom(name, rom_size, seed);
    const std::size_t table = 0x34BAC;
    // Three records of 20 bytes. Clearing them first leaves the unset fields and the whole third
    // record zero, whatever `make_rom` put there.
    std::fill(rom.begin() + table, rom.begin() + table + 60, 0);
    put_be32(rom, table + 0, 0x40000);
    put_be32(rom, table + 4, 0x80100000);
    // Load address and end address give the overlay's size: 0x80101000 - 0x80100000 = 0x1000
    // bytes, read from ROM offset 0x40000. The second record gives 0x800 bytes at 0x41000.
    put_be32(rom, table + 8, 0x80101000);
    put_be32(rom, table + 16, 0x80102000);
    put_be32(rom, table + 20, 0x41000);
    put_be32(rom, table + 24, 0x80100000);
    put_be32(rom, table + 28, 0x80100800);
    return rom;
}

// The code digest worked out here, by the rule as written: the code region
// with its normalised bytes zeroed, then the table's records, each followed
// by the bytes of its overlay, up to and including the empty record.
std::uint64_t expected_code_digest(const std::vector<std::uint8_t>& rom) {
    std::vector<std::uint8_t> code(rom.begin() + 0x1000, rom.begin() + 0x1000 + 201344);
    // Offset and length inside the code region, not in the ROM: {0x615C, 4} is ROM 0x715C to
    // 0x715F.
    const std::pair<std::size_t, std::size_t> zeroed[] = {{0, 16},      {0x615C, 4},  {0x618C, 4},  {0x6198, 4},
                                                          {0x14F28, 8}, {0x14F78, 8}, {0x14FA4, 8}, {0x14FF0, 8},
                                                          {0x16558, 8}, {0x16598, 8}, {0x165EC, 8}};
    for (auto [at, n] : zeroed) {
        std::fill(code.begin() + at, code.begin() + at + n, 0);
    }
    // The result depends on the order in which the pieces are added, so record and overlay must
    // alternate.
    Fnv fnv;
    fnv.add(code.data(), code.size());
    fnv.add(&rom[0x34BAC], 20);
    fnv.add(&rom[0x40000], 0x1000);
    fnv.add(&rom[0x34BAC + 20], 20);
    fnv.add(&rom[0x41000], 0x800);
    fnv.add(&rom[0x34BAC + 40], 20);
    return fnv.h;
}

tarnix::GameDefinition game(const char* id) {
    tarnix::GameDefinition g;
    g.game_id = id;
    return g;
}

TEST(RomCodeDigest, FollowsTheRuleAndIgnoresTheNormalisedBytes) {
    std::vector<std::uint8_t> rom = make_game_rom("VELMORAAN OSKA", 1);
    const std::uint64_t expected = expected_code_digest(rom);
    ASSERT_EQ(kvn::rom_code_digest(rom), expected);

    // Bytes of the normalised ranges (offsets inside the code region) and
    // bytes that no part of the digest covers change nothing.
    for (std::size_t at : {0x1000 + 0x5, 0x1000 + 0x615D, 0x1000 + 0x14FF7, 0x1000 + 0x165EC, 0x90000}) {
        // 0x14FF7 is the last byte of its range (0x14FF0 + 8 - 1) and 0x165EC the first of its
        // own; 0x90000 lies beyond both overlays.
        std::vector<std::uint8_t> changed = rom;
        changed[at] ^= 0x5A;
        EXPECT_EQ(kvn::rom_code_digest(changed), expected) << std::hex << at;
    }
    // A byte of code or of an overlay does.
    for (std::size_t at : {0x1000 + 0x6160, 0x1000 + 0x14F30, 0x40010, 0x417FF}) {
        // 0x6160 and 0x14F30 are the first bytes after a normalised range, and 0x417FF is the last
        // byte of the second overlay, so a range one byte too long or an overlay cut short shows
        // here.
        std::vector<std::uint8_t> changed = rom;
        changed[at] ^= 0x5A;
        EXPECT_NE(kvn::rom_code_digest(changed), expected) << std::hex << at;
    }
}

TEST(RomCodeDigest, MalformedRomsFail) {
    std::vector<std::uint8_t> rom = make_game_rom("VELMORAAN OSKA", 1);

    // The table starts at 0x34BAC = 215980, so 216000 bytes are exactly enough for its first
    // 20-byte record, and 215999 are one short.
    std::vector<std::uint8_t> short_rom(rom.begin(), rom.begin() + 215999);
    EXPECT_FALSE(kvn::rom_code_digest(short_rom));
    std::vector<std::uint8_t> just_long_enough(rom.begin(), rom.begin() + 216000);
    // Only this word is cleared; the record's addresses stay set, so the zero ROM offset alone
    // ends the table.
    just_long_enough[0x34BAC + 0] = 0; // an empty first record: the table ends at once
    just_long_enough[0x34BAC + 1] = 0;
    just_long_enough[0x34BAC + 2] = 0;
    just_long_enough[0x34BAC + 3] = 0;
    EXPECT_TRUE(kvn::rom_code_digest(just_long_enough));

    std::vector<std::uint8_t> end_below_load = rom;
    put_be32(end_below_load, 0x34BAC + 8, 0x800FFFFF);
    EXPECT_FALSE(kvn::rom_code_digest(end_below_load));

    std::vector<std::uint8_t> past_the_end = rom;
    // 0x100000 - 0xFFF = 0xFF001; adding the overlay's 0x1000 bytes ends at 0x100001, one past the
    // ROM.
    put_be32(past_the_end, 0x34BAC, static_cast<std::uint32_t>(rom_size - 0xFFF));
    EXPECT_FALSE(kvn::rom_code_digest(past_the_end));
}

TEST(RomAcceptor, NameDecidesBetweenTheTwoGames) {
    std::vector<std::uint8_t> jp = make_game_rom("VELMORAAN OSKA", 1);
    kvn::RomAcceptor acceptor(expected_code_digest(jp));
    EXPECT_TRUE(acceptor.accept(game(kvn::game_id_jp), jp));
    EXPECT_FALSE(acceptor.accept(game(kvn::game_id_en), jp));

    std::vector<std::uint8_t> en = jp;
    // Padded to 14 characters, the length of the Japanese name, so that none of it is left behind.
    // The header lies before the code at 0x1000, so the digest stays the same.
    const std::string name = "Korvane       ";
    std::copy(name.begin(), name.end(), en.begin() + 0x20);
    EXPECT_FALSE(acceptor.accept(game(kvn::game_id_jp), en));
    EXPECT_TRUE(acceptor.accept(game(kvn::game_id_en), en));
}

TEST(RomAcceptor, AnotherRomInTheSameBufferIsJudgedAfresh) {
    std::vector<std::uint8_t> rom = make_game_rom("VELMORAAN OSKA", 1);
    kvn::RomAcceptor acceptor(expected_code_digest(rom));
    ASSERT_TRUE(acceptor.accept(game(kvn::game_id_jp), rom));

    // Same vector, same size, different code.
    const std::uint8_t* before = rom.data();
    rom[0x2000] ^= 1;
    // Address and size are both unchanged, so a verdict remembered by those alone would be wrong
    // here.
    ASSERT_EQ(rom.data(), before);
    EXPECT_FALSE(acceptor.accept(game(kvn::game_id_jp), rom));
    // And back: accepted again, not a stale refusal.
    rom[0x2000] ^= 1;
    EXPECT_TRUE(acceptor.accept(game(kvn::game_id_jp), rom));
}

TEST(GameTable, EntriesInRegistrationOrder) {
    auto table = kvn::make_game_table({0x1111, 0x2222}, nullptr);
    EXPECT_EQ(table[0].rom_hash, 0x1111u);
    EXPECT_EQ(table[0].internal_name, "VELMORAAN OSKA");
    EXPECT_EQ(table[0].display_name, "Korvane (Japan)");
    EXPECT_EQ(table[0].game_id, "kvn.n64.jp.1.0");
    EXPECT_EQ(table[1].rom_hash, 0x2222u);
    EXPECT_EQ(table[1].internal_name, "Korvane");
    EXPECT_EQ(table[1].display_name, "Korvane (English translation)");
    EXPECT_EQ(table[1].game_id, "kvn.n64.en.fan");
    for (const tarnix::GameDefinition& g : table) {
        EXPECT_EQ(g.mod_game_id, "kvn");
        EXPECT_EQ(g.save_type, tarnix::SaveType::Eeprom4Kbit);
        EXPECT_EQ(g.entrypoint_address, static_cast<std::int32_t>(0x80025C00));
        EXPECT_TRUE(g.thumbnail_image.empty());
        EXPECT_EQ(g.thread_create_callback, nullptr);
        EXPECT_NE(g.on_init_callback, nullptr);
    }
}

// Through the runtime's registry: ROM files in every byte order, chosen for
// either game.
class RomSelection : public ::testing::Test {
protected:
    void SetUp() override {
        tarnix::set_config_path(folder.path());
        kvn::register_games(
            kvn::make_game_table({XXH3_64bits(jp.data(), jp.size()), XXH3_64bits(en.data(), en.size())}, nullptr));
        // The callback reaches `acceptor` through `this`, so it is bound to this one fixture and
        // each test installs its own.
        tarnix::set_rom_accept_callback([this](const tarnix::GameDefinition& g, std::span<const std::uint8_t> rom) {
            return acceptor.accept(g, rom);
        });
    }
    tarnix::RomValidationError select(const std::vector<std::uint8_t>& bytes, const char* game_id) {
        const std::filesystem::path file = folder / "chosen.rom";
        write_bytes(file, bytes);
        return tarnix::select_rom(file, game_id);
    }

    TempFolder folder;
    // Members are initialised in this order: `en` and `acceptor` are both built from `jp`, so `jp`
    // has to come before them.
    std::vector<std::uint8_t> jp = make_game_rom("VELMORAAN OSKA", 1);
    // The translation changes text and graphics, not code.
    std::vector<std::uint8_t> en = [this] {
        std::vector<std::uint8_t> rom = jp;
        const std::string name = "Korvane       ";
        std::copy(name.begin(), name.end(), rom.begin() + 0x20);
        // 0x80000 to 0x90000 lies past the last overlay, which ends at 0x41800, so the digest is
        // unchanged while the whole-file hash is not.
        fill_random(rom, 0x80000, 0x90000, 99);
        return rom;
    }();
    kvn::RomAcceptor acceptor{expected_code_digest(jp)};
};

TEST_F(RomSelection, EveryByteOrderIsStoredBigEndian) {
    using tarnix::RomValidationError;
    for (const auto& file : {jp, to_byteswapped(jp), to_little_endian(jp)}) {
        ASSERT_EQ(select(file, kvn::game_id_jp), RomValidationError::Good);
        EXPECT_EQ(read_bytes(folder / "kvn.n64.jp.1.0.z64"), jp);
    }
    ASSERT_EQ(select(to_little_endian(en), kvn::game_id_en), RomValidationError::Good);
    EXPECT_EQ(read_bytes(folder / "kvn.n64.en.fan.z64"), en);
}

TEST_F(RomSelection, EachDigestPicksItsGame) {
    using tarnix::RomValidationError;
    // The bytes are known, but as the other game: that is IncorrectRom, not the IncorrectVersion
    // that changed code gets below.
    EXPECT_EQ(select(jp, kvn::game_id_en), RomValidationError::IncorrectRom);
    EXPECT_EQ(select(en, kvn::game_id_jp), RomValidationError::IncorrectRom);
    EXPECT_EQ(select(jp, kvn::game_id_jp), RomValidationError::Good);
    EXPECT_EQ(select(en, kvn::game_id_en), RomValidationError::Good);
}

TEST_F(RomSelection, OtherReleaseWithTheSameCodeIsAcceptedAndChangedCodeRefused) {
    using tarnix::RomValidationError;
    std::vector<std::uint8_t> other = jp;
    other[0x1000 + 0x615C] ^= 0xFF;          // a normalised byte
    fill_random(other, 0xA0000, 0xA1000, 5); // data outside the code
    // With a different whole-file hash the registry can't match it directly, so acceptance has to
    // come from the callback.
    ASSERT_NE(XXH3_64bits(other.data(), other.size()), XXH3_64bits(jp.data(), jp.size()));
    EXPECT_EQ(select(to_byteswapped(other), kvn::game_id_jp), RomValidationError::Good);
    EXPECT_EQ(read_bytes(folder / "kvn.n64.jp.1.0.z64"), other);

    std::vector<std::uint8_t> changed = jp;
    // Region offset 0x2000, outside the normalised ranges. The name is still the Japanese one, so
    // the refusal is about the version rather than the game.
    changed[0x3000] ^= 0x10;
    EXPECT_EQ(select(changed, kvn::game_id_jp), RomValidationError::IncorrectVersion);
}

} // namespace
