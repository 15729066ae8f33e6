/*
 * Tests the path of the Spanish voices from a patched ROM to the running game. Extraction checks a
 * chosen ROM, then writes spanish_voices.bin: an 8-byte magic, 40 big-endian offsets and the voice
 * bank. At start apply_spanish_voices appends that bank to the game's ROM and redirects the voice
 * table and four code sites, both in the ROM and in console RAM. The ROMs are built here with
 * matching digests, so no game data is needed. The refusal tests change one thing at a time and
 * check that the old bank or the game's ROM stays as it was.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "fixture/fixture_game.h"
#include "kvn/spanish_voices.h"
#include "settings_fixture.h"
#include "tarnix/rdram.h"
#include "tarnix/rom.h"

namespace {

using namespace kvn_test;

// The bank is 0x1FF2F80 - 0x138D310 = 0xC65C70, or 12999792 bytes, a number the tests below use
// directly.
constexpr std::size_t bank_start = 0x138D310, bank_end = 0x1FF2F80;
// Equal to bank_end: the bank runs to the last byte of the dubbed ROM, so a file one byte shorter
// has lost part of it.
constexpr std::size_t dub_size = 33501056;
// ROM offset of 40 big-endian words. The game has the table in RAM at 0x80025C00 + 0x399A8 -
// 0x1000 = 0x8005E5A8.
constexpr std::size_t voice_table = 0x399A8;
// ROM offsets of the instruction pairs that load the address of the first voice; each is two words
// long.
constexpr std::uint32_t sites[] = {0x15F28, 0x15F78, 0x15FA4, 0x15FF0};

// A patched ROM as the dub's patch leaves it: the bank with its signature and
// a voice table pointing into it.
std::vector<std::uint8_t> make_dub_rom(std::size_t size = dub_size) {
    std::vector<std::uint8_t> rom = make_rom("VELMORAAN OSKA", size, 21);
    // Sits 16 bytes into the bank, just past the first hashed block, so the digest doesn't cover
    // it and it needs a check of its own.
    const std::string signature = "N64 PTR by orvel";
    std::copy(signature.begin(), signature.end(), rom.begin() + 0x138D320);
    // Entries are ROM offsets spread over the bank. The last, 39 * 0x4F000 + 0x130 = 12620080 from
    // the bank's start, is still inside its 12999792 bytes.
    for (std::uint32_t j = 0; j < 40; j++) {
        put_be32(rom, voice_table + 4 * j, static_cast<std::uint32_t>(bank_start) + j * 0x4F000 + 0x130);
    }
    return rom;
}

// The digest of the bank's blocks, worked out here: 16 bytes of every 4 KiB.
std::uint64_t blocks_digest(const std::vector<std::uint8_t>& rom) {
    Fnv fnv;
    // 12999792 / 4096 is about 3173.8, hence 3174 blocks. The last one starts at 12996608, leaving
    // 3184 bytes, so its 16 bytes fit.
    for (std::size_t k = 0; k < 3174; k++) {
        fnv.add(&rom[bank_start + k * 0x1000], 16);
    }
    return fnv.h;
}

constexpr char not_the_dub[] =
    "This isn't the Spanish dub of Korvane.\nChoose the Japanese ROM patched with KRVESP.10.DOBLADO.xdelta.";

// Holds a dubbed ROM built in memory and the digests that go with it. Tests change a copy of the
// ROM or a digest, call extract() and look at the messages and the written bank.
class SpanishVoices : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        declare_all();
        load_all();
        dub = make_dub_rom();
        // The first digest is taken from the ROM just built, which makes extraction accept it as
        // the dub.
        digests = {blocks_digest(dub), 0x5B5B5B5B5B5B5B5Bull};
    }
    // Goes through a real file, as a ROM chosen in the picker would. The first argument says that
    // a file was chosen; with false nothing happens and no message appears.
    void extract(const std::vector<std::uint8_t>& rom) {
        write_bytes(folder / "chosen.z64", rom);
        kvn::dub::extract_spanish_voices(true, folder / "chosen.z64", digests);
    }
    std::filesystem::path voices() { return folder / "spanish_voices.bin"; }

    std::vector<std::uint8_t> dub;
    kvn::dub::DubDigests digests;
};

TEST_F(SpanishVoices, PatchedRomGivesTheBankInEveryByteOrder) {
    for (const auto& file : {dub, to_byteswapped(dub), to_little_endian(dub)}) {
        // Removes the previous round's bank, so a byte order that writes nothing can't pass on the
        // old file.
        std::filesystem::remove(voices());
        ui.messages.clear();
        extract(file);
        ASSERT_EQ(ui.messages,
                  std::vector<std::string>{"The Spanish voices are ready. Turn on Spanish Voices to use them."});
        const std::vector<std::uint8_t> bin = read_bytes(voices());
        // 8 bytes of magic, 40 * 4 = 160 bytes of table and 12999792 bytes of bank.
        ASSERT_EQ(bin.size(), 12999960u);
        // The explicit length keeps the terminating zero, which is the eighth byte of the magic.
        EXPECT_EQ(std::string(bin.begin(), bin.begin() + 8), std::string("KVNVOX1\0", 8));
        for (std::uint32_t j = 0; j < 40; j++) {
            // The file stores offsets from the start of the bank, not ROM offsets, so the bank can
            // be placed anywhere later.
            EXPECT_EQ(get_be32(bin, 8 + 4 * j), j * 0x4F000 + 0x130) << j;
        }
        EXPECT_TRUE(std::equal(bin.begin() + 168, bin.end(), dub.begin() + bank_start));
    }
    // No temporary file may be left beside the finished bank.
    EXPECT_FALSE(std::filesystem::exists(folder / "spanish_voices.bin.temp"));
}

TEST_F(SpanishVoices, OtherFilesAreRefusedAndTheOldBankKept) {
    extract(dub);
    const std::vector<std::uint8_t> good = read_bytes(voices());
    std::vector<std::uint8_t> short_rom(dub.begin(), dub.end() - 1);
    std::vector<std::uint8_t> unsigned_rom = dub;
    // Outside the hashed blocks, so the digest still matches and the signature check has to refuse
    // this one.
    unsigned_rom[0x138D321] = 'X';
    std::vector<std::uint8_t> other_bank = dub;
    other_bank[bank_start + 0x5000] ^= 1; // inside a hashed block
    std::vector<std::uint8_t> not_a_rom = dub;
    not_a_rom[0] = 0;
    std::vector<std::uint8_t> moved_table = dub;
    // bank_end is the first offset past the bank. The table lies outside the bank, so signature
    // and digest still pass and the ROM gets as far as the table check, with its different
    // message.
    put_be32(moved_table, voice_table + 4 * 7, static_cast<std::uint32_t>(bank_end));
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {short_rom, not_the_dub},
        {unsigned_rom, not_the_dub},
        {other_bank, not_the_dub},
        {not_a_rom, not_the_dub},
        {std::vector<std::uint8_t>(63, 0x80), not_the_dub},
        {moved_table, "This Spanish dub's voice table isn't where it should be."},
    };
    for (const auto& [rom, message] : cases) {
        ui.messages.clear();
        extract(rom);
        EXPECT_EQ(ui.messages, std::vector<std::string>{message});
        // A refused ROM must leave the earlier bank byte for byte as it was.
        EXPECT_EQ(read_bytes(voices()), good);
    }
    // The subtitled ROM has a message of its own.
    ui.messages.clear();
    // The ROM refused a moment ago as unknown is now recognised, so the digest alone decides
    // between the two messages.
    digests.subtitled = blocks_digest(other_bank);
    extract(other_bank);
    EXPECT_EQ(ui.messages,
              std::vector<std::string>{"This is the subtitled Spanish version, which keeps the original "
                                       "voices.\nChoose the dubbed one (KRVESP.10.DOBLADO.xdelta) instead."});
    ui.messages.clear();
    kvn::dub::extract_spanish_voices(true, folder / "missing.z64", digests);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"Failed to open the ROM file."});
    ui.messages.clear();
    kvn::dub::extract_spanish_voices(false, {}, digests);
    EXPECT_TRUE(ui.messages.empty());
}

// Linux reports ru_maxrss in KiB. It is a high-water mark that doesn't fall, so callers compare it
// before and after.
long peak_memory_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Only the dubbed ROM's size is read: a patched ROM with a huge tail (here a
// sparse gigabyte) gives the bank like any other, and the peak of the
// process's memory shows that the tail was never read.
TEST_F(SpanishVoices, OnlyTheDubbedRomsSizeIsRead) {
    // Runs in a child process, and its exit code tells what went wrong: 10 when the file couldn't
    // be enlarged, 11 when memory grew too much, 1 when the bank or message is wrong.
    EXPECT_EXIT(
        {
            write_bytes(folder / "padded.z64", dub);
            std::error_code ec;
            std::filesystem::resize_file(folder / "padded.z64", std::uintmax_t{1} << 30, ec);
            if (ec) {
                std::_Exit(10);
            }
            const long peak_before = peak_memory_kib();
            kvn::dub::extract_spanish_voices(true, folder / "padded.z64", digests);
            if (peak_memory_kib() - peak_before > 256 * 1024) {
                // The limit is 256 * 1024 KiB = 256 MiB: room for copies of the 32 MiB ROM, but
                // far less than the gigabyte file.
                std::_Exit(11);
            }
            const std::vector<std::uint8_t> bin = read_bytes(voices());
            const bool ready = ui.messages == std::vector<std::string>{"The Spanish voices are ready. Turn on "
                                                                       "Spanish Voices to use them."};
            std::_Exit(ready && bin.size() == 12999960u &&
                               std::equal(bin.begin() + 168, bin.end(), dub.begin() + bank_start)
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The game's own ROM: its voice table in the unpatched layout and the four
// code sites, as LUI/ADDIU pairs.
std::vector<std::uint8_t> make_game_rom(std::size_t size) {
    std::vector<std::uint8_t> rom = make_rom("VELMORAAN OSKA", size, 9);
    for (std::uint32_t j = 0; j < 40; j++) {
        put_be32(rom, voice_table + 4 * j, 0x13C2AF0 + j * 0x10000);
    }
    for (std::uint32_t site : sites) {
        // The pair loads 0x013C0000 + 0x2AF0 = 0x13C2AF0, the first entry of the table above, so
        // code and table agree.
        put_be32(rom, site, 0x3C0E013C);     // lui t6, 0x013C
        put_be32(rom, site + 4, 0x25CE2AF0); // addiu t6, t6, 0x2AF0
    }
    return rom;
}

// Starts with the bank extracted and the setting on, so a test has only to set a ROM and apply.
// RAM is cleared last, so any word found there later was written by the call under test.
class VoicesAtStart : public SpanishVoices {
protected:
    void SetUp() override {
        SpanishVoices::SetUp();
        extract(dub);
        sound->set_option_value("spanish_voices", true);
        fixture::clear_console_ram();
    }
    std::uint32_t ram_word(std::uint32_t address) {
        return tarnix::read_u32(fixture::rdram(), tarnix::guest_address(address));
    }
};

TEST_F(VoicesAtStart, BankAppendedAndVoiceTablePointedAtIt) {
    tarnix::set_rom_data(make_game_rom(32u << 20));
    kvn::dub::apply_spanish_voices(fixture::rdram(), nullptr);
    std::span<const std::uint8_t> rom = tarnix::get_rom_data();
    // The 32 MiB ROM ends at 0x2000000 and the bank at 0x2C65C70; the size is rounded up to the
    // next megabyte, 0x2D00000, with zeros in the gap.
    ASSERT_EQ(rom.size(), 0x2D00000u);
    std::vector<std::uint8_t> image(rom.begin(), rom.end());
    EXPECT_TRUE(std::equal(image.begin() + 0x2000000, image.begin() + 0x2000000 + 12999792, dub.begin() + bank_start));
    EXPECT_TRUE(std::all_of(image.begin() + 0x2C65C70, image.end(), [](std::uint8_t b) { return b == 0; }));
    for (std::uint32_t site : sites) {
        // The new pair loads 0x02000000 + 0x0130, the bank's new place plus the offset of voice 0.
        EXPECT_EQ(get_be32(image, site), 0x3C0E0200u);
        EXPECT_EQ(get_be32(image, site + 4), 0x25CE0130u);
        // ROM offset 0x1000 corresponds to RAM address 0x80025C00, so site 0x15F28 is at
        // 0x8003AB28. Both copies must change, because the code may already be in RAM.
        EXPECT_EQ(ram_word(0x80025C00 + site - 0x1000), 0x3C0E0200u);
        EXPECT_EQ(ram_word(0x80025C00 + site - 0x1000 + 4), 0x25CE0130u);
    }
    for (std::uint32_t j = 0; j < 40; j++) {
        const std::uint32_t expected = 0x2000000 + j * 0x4F000 + 0x130;
        EXPECT_EQ(get_be32(image, voice_table + 4 * j), expected);
        EXPECT_EQ(ram_word(0x8005E5A8 + 4 * j), expected);
    }
}

TEST_F(VoicesAtStart, LargerRomPutsTheBankAtTheNextMegabyte) {
    // 0x2080000 isn't on a megabyte boundary, so the bank starts at 0x2100000. It ends at
    // 0x2D65C70, which rounds up to the 0x2E00000 checked below.
    tarnix::set_rom_data(make_game_rom(0x2080000));
    kvn::dub::apply_spanish_voices(fixture::rdram(), nullptr);
    std::vector<std::uint8_t> image(tarnix::get_rom_data().begin(), tarnix::get_rom_data().end());
    EXPECT_EQ(get_be32(image, sites[0]), 0x3C0E0210u);
    EXPECT_EQ(get_be32(image, voice_table), 0x2100000u + 0x130);
    EXPECT_EQ(image.size(), 0x2E00000u);
}

TEST_F(VoicesAtStart, NothingChangesUnlessEveryCheckPasses) {
    const std::vector<std::uint8_t> game = make_game_rom(32u << 20);
    const std::vector<std::uint8_t> good_file = read_bytes(voices());
    // Puts the unpatched ROM and empty RAM back before each try, so one case can't affect the
    // next. An unchanged size means no bank was appended, and a zero first table word means RAM
    // wasn't touched.
    auto unchanged = [&](const char* why) {
        tarnix::set_rom_data(game);
        fixture::clear_console_ram();
        kvn::dub::apply_spanish_voices(fixture::rdram(), nullptr);
        EXPECT_EQ(tarnix::get_rom_data().size(), game.size()) << why;
        EXPECT_EQ(ram_word(0x8005E5A8), 0u) << why;
    };
    std::vector<std::uint8_t> damaged = good_file;
    // Offsets count from the bank's start, so 12999792, its size, is the first one out of range.
    put_be32(damaged, 8 + 4 * 39, 12999792); // points past the bank
    write_bytes(voices(), damaged);
    EXPECT_FALSE(kvn::dub::load_voice_file(voices()));
    unchanged("an entry past the bank");
    std::vector<std::uint8_t> truncated(good_file.begin(), good_file.end() - 1);
    write_bytes(voices(), truncated);
    EXPECT_FALSE(kvn::dub::load_voice_file(voices()));
    unchanged("a truncated bank");
    std::vector<std::uint8_t> no_magic = good_file;
    no_magic[3] = 'X';
    write_bytes(voices(), no_magic);
    unchanged("no magic");
    std::filesystem::remove(voices());
    unchanged("no file");
    write_bytes(voices(), good_file);
    // With a good file back in place and loaded, the setting is the one thing left that can stop
    // the next call.
    ASSERT_TRUE(kvn::dub::load_voice_file(voices()));
    sound->set_option_value("spanish_voices", false);
    unchanged("the setting off");
    sound->set_option_value("spanish_voices", true);
    std::vector<std::uint8_t> patched = game;
    // The unpatched layout would have 0x13C2AF0 + 5 * 0x10000 = 0x1412AF0 here. One differing
    // entry is enough to leave the ROM alone.
    put_be32(patched, voice_table + 4 * 5, 0x1FF3000);
    tarnix::set_rom_data(patched);
    kvn::dub::apply_spanish_voices(fixture::rdram(), nullptr);
    EXPECT_EQ(tarnix::get_rom_data().size(), game.size()) << "a ROM whose table isn't the unpatched layout";
}

TEST_F(SpanishVoices, ButtonOpensThePicker) {
    write_bytes(folder / "picked.z64", dub);
    ui.chosen = folder / "picked.z64";
    // The Spanish ROM button is the second, so the list must hold both before it is indexed.
    ASSERT_EQ(tabs.buttons().size(), 2u);
    // The program's build has no digests, so the bank is refused: the picker's path reached the extraction.
    tabs.buttons()[1].action();
    EXPECT_EQ(ui.messages, std::vector<std::string>{not_the_dub});
}

// The header check alone, for the file sizes and first bytes a reader meets.
TEST(VoiceHeader, AcceptsOnlyTheBanksSizeMagicAndEntriesInsideIt) {
    std::vector<std::uint8_t> header(168, 0);
    const char magic[] = "KVNVOX1";
    // Copies eight bytes, the seven letters and the terminating zero, which is part of the magic.
    std::copy(magic, magic + 8, header.begin());
    for (std::uint32_t j = 0; j < 40; j++) {
        put_be32(header, 8 + 4 * j, j * 0x100);
    }
    put_be32(header, 8 + 4 * 39, 12999791); // the bank's last byte
    // The file size is passed as a number, so lengths of nearly 13 MB are tried without creating
    // files.
    struct Case {
        const char* what;
        std::size_t header_bytes;
        std::uint64_t file_size;
        std::size_t changed_at; // a byte set to 0xFF, or none
        bool accepted;
    };
    const std::size_t none = ~std::size_t{0};
    const Case cases[] = {
        {"a good header", 168, 168 + 12999792, none, true},
        {"a file a byte short", 168, 168 + 12999791, none, false},
        {"a file a byte long", 168, 168 + 12999793, none, false},
        {"the header alone", 168, 168, none, false},
        {"a header cut short", 167, 168 + 12999792, none, false},
        {"a changed magic", 168, 168 + 12999792, 6, false},
        {"an entry past the bank", 168, 168 + 12999792, 8 + 4 * 7, false},
        {"the last entry past the bank", 168, 168 + 12999792, 167, false},
        {"the magic's end byte changed", 168, 168 + 12999792, 7, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(c.header_bytes));
        if (c.changed_at != none) {
            // In byte 36 this turns entry 7 from 0x700 into 0xFF000700. In byte 167 it changes the
            // low byte of the last entry, 0xC65C6F to 0xC65CFF, just past the bank's end at
            // 0xC65C70.
            bytes[c.changed_at] = 0xFF;
        }
        std::uint32_t table[40] = {};
        EXPECT_EQ(kvn::dub::read_voice_header(bytes, c.file_size, table), c.accepted) << c.what;
        // The table is compared for accepted headers alone; what a refused one leaves in it isn't
        // part of the check.
        if (c.accepted) {
            EXPECT_EQ(table[3], 0x300u) << c.what;
            EXPECT_EQ(table[39], 12999791u) << c.what;
        }
    }
}

} // namespace
