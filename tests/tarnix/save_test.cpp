/*
 * Checks the save layer from the guest's EEPROM calls down to the files on disk. The EEPROM tests
 * place a block number, a buffer address and a length in registers, call an entry point, then
 * compare guest RAM with a copy of the save buffer. The file tests set the config folder, size the
 * buffer and choose a file name before loading or writing. Save type, buffer and file path are
 * shared by the whole process, so tests pass the buffer through SaveType::None to begin from
 * zeros.
 */
#include <gtest/gtest.h>

#include "fixture/fixture_game.h"
#include "tarnix/game_registry.h"
#include "tarnix/rdram.h"
#include "tarnix/runtime_state.h"
#include "tarnix/save.h"
#include "tarnix/ultra_entry_points.h"
#include "test_support/temp_folder.h"

using namespace tarnix;

namespace {

constexpr std::uint32_t buffer_address = 0x80500003; // deliberately not word-aligned

class EepromTest : public ::testing::Test {
protected:
    void use(SaveType type) {
        set_save_type(type);
        // None has size zero, so bytes from an earlier test are dropped even when the type stays
        // the same.
        init_save_buffer(SaveType::None);
        init_save_buffer(type);
    }
    void TearDown() override { set_save_type(SaveType::None); }

    // Calls an EEPROM entry point with (queue, block, buffer, length).
    std::uint64_t call(GuestFunction* f, std::uint32_t block, std::uint32_t length = 0) {
        ctx.r4 = 0;
        ctx.r5 = block;
        ctx.r6 = sign_extend(buffer_address);
        ctx.r7 = length;
        // A marker in the result register: a 0 returned later must have been stored by the entry
        // point.
        ctx.r2 = 0xDEAD;
        f(rdram, &ctx);
        return ctx.r2;
    }
    void fill(std::size_t n, std::uint8_t first) {
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; i++) {
            // Values count up from first and wrap at 256, so a shifted or partial copy shows up as
            // a wrong byte.
            bytes[i] = static_cast<std::uint8_t>(first + i);
        }
        copy_to_rdram(rdram, guest_address(buffer_address), bytes);
    }
    std::vector<std::uint8_t> ram(std::size_t n) {
        std::vector<std::uint8_t> out(n);
        copy_from_rdram(rdram, guest_address(buffer_address), out);
        return out;
    }

    std::uint8_t* rdram = fixture::rdram();
    RegisterContext ctx{};
};

} // namespace

TEST(SaveTypeTest, BufferSizesAndProbeAnswers) {
    struct Case {
        std::uint32_t type;
        std::size_t size;
        std::uint32_t probe;
    };
    // Type 5 has the size of type 4 but still answers the probe with 2, as 16 Kbit EEPROM does. 9
    // is no known type and gets zeros.
    const Case cases[] = {{0, 0, 0},      {1, 512, 1},    {2, 2048, 2}, {3, 32768, 0},
                          {4, 131072, 0}, {5, 131072, 2}, {9, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(save_buffer_size(static_cast<SaveType>(c.type)), c.size);
        EXPECT_EQ(eeprom_probe_answer(static_cast<SaveType>(c.type)), c.probe);
    }
}

TEST_F(EepromTest, LongTransfersUseEightByteBlocks) {
    use(SaveType::Eeprom16Kbit);
    fill(16, 0x40);
    // 0x104 & 0xFF is 4, and 4 * 8 puts the data at byte 32 of the buffer.
    EXPECT_EQ(call(osEepromLongWrite_tarnix, 0x104, 16), 0u) << "the block is the low byte: 4";
    std::vector<std::uint8_t> buffer = copy_save_buffer();
    for (std::size_t i = 0; i < 16; i++) {
        EXPECT_EQ(buffer[32 + i], 0x40 + i);
    }
    // Overwrites the source pattern, so the bytes compared below must come from the save buffer.
    fill(16, 0);
    EXPECT_EQ(call(osEepromLongRead_tarnix, 4, 16), 0u);
    std::vector<std::uint8_t> back = ram(16);
    EXPECT_EQ(back, std::vector<std::uint8_t>(buffer.begin() + 32, buffer.begin() + 48));

    fill(8, 0x90);
    // The short forms take no length and move one block: block 1 is bytes 8 to 15, whose last
    // value is 0x90 + 7 = 0x97.
    call(osEepromWrite_tarnix, 1);
    fill(8, 0);
    call(osEepromRead_tarnix, 1);
    EXPECT_EQ(ram(8)[7], 0x97);
    EXPECT_EQ(call(osEepromProbe_tarnix, 0), 2u);
}

TEST_F(EepromTest, TransfersPastTheEndAreBounded) {
    use(SaveType::Eeprom4Kbit); // 64 blocks
    fill(16, 1);
    // Block 63 starts at byte 504 of 512, so the first eight of the sixteen bytes are stored.
    call(osEepromLongWrite_tarnix, 63, 16); // half inside
    // Block 200 would start at byte 1600; the write must neither grow the buffer nor change its
    // last block.
    call(osEepromWrite_tarnix, 200);        // wholly outside
    std::vector<std::uint8_t> buffer = copy_save_buffer();
    ASSERT_EQ(buffer.size(), 512u);
    EXPECT_EQ(buffer[504], 1);
    EXPECT_EQ(buffer[511], 8);

    fill(16, 0xCC);
    call(osEepromLongRead_tarnix, 63, 16);
    std::vector<std::uint8_t> back = ram(16);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[8], 0xCC + 8) << "bytes past the buffer leave RDRAM as it was";
}

TEST_F(EepromTest, OtherSaveTypesEndTheProgram) {
    use(SaveType::Sram);
    // Probing is allowed under any save type and reports 0 here, while the transfers below end the
    // process.
    EXPECT_EQ(call(osEepromProbe_tarnix, 0), 0u);
    for (GuestFunction* f :
         {osEepromWrite_tarnix, osEepromLongWrite_tarnix, osEepromRead_tarnix, osEepromLongRead_tarnix}) {
        // Each call runs in a child process, so the loop survives the exit and reaches the next
        // entry point.
        EXPECT_EXIT(call(f, 0, 8), ::testing::ExitedWithCode(1), "Attempted to use EEPROM saving with other save type");
    }
}

TEST(SaveFileTest, UnsafeNamesAreRefused) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Dots inside a name are fine, but ".." and both kinds of path separator are refused, whatever
    // the host system uses.
    const Case cases[] = {{"kvn.n64.jp.1.0", true}, {"slot 2", true}, {"../escape", false},  {"..", false},
                          {"a/b", false},           {"a\\b", false},  {"/etc/passwd", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_safe_save_name(c.name), c.safe);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(change_save_file("", "../../x"));
    // The folder is checked as well as the name. An empty folder is allowed and means the saves
    // folder itself, but an empty name is refused.
    EXPECT_FALSE(change_save_file("../mods", "x"));
    EXPECT_FALSE(change_save_file("", ""));
    ::testing::internal::GetCapturedStderr();
}

TEST(SaveFileTest, UncreatableFolderMeansPlayingWithoutSaving) {
    TempFolder dir;
    // A regular file already holds the name "saves", so creating the directory must fail.
    write_text(dir / "saves", "a file where the folder should be");
    set_config_path(dir.path());
    init_save_buffer(SaveType::Eeprom4Kbit);
    set_save_file_path("", "game");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load_save_file());
    EXPECT_FALSE(write_save_file());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to create the save folder"), std::string::npos);
    // After both failures the buffer is still full size and zeroed, so a game can go on using it.
    EXPECT_EQ(copy_save_buffer(), std::vector<std::uint8_t>(512, 0));
    init_save_buffer(SaveType::None);
}

TEST(SaveFileTest, ShortFileLoadsIntoTheStartAndAWriteMakesItFullSize) {
    TempFolder dir;
    set_config_path(dir.path());
    std::filesystem::create_directories(dir / "saves");
    write_text(dir / "saves" / "game.bin", "\x01\x02\x03");
    init_save_buffer(SaveType::None);
    init_save_buffer(SaveType::Eeprom4Kbit);
    set_save_file_path("", "game");
    EXPECT_EQ(get_save_file_path(), dir / "saves" / "game.bin");
    ASSERT_TRUE(load_save_file());
    std::vector<std::uint8_t> buffer = copy_save_buffer();
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(buffer[3], 0);
    ASSERT_TRUE(write_save_file());
    EXPECT_EQ(std::filesystem::file_size(dir / "saves" / "game.bin"), 512u);
    // The file's earlier contents are kept as the backup, still three bytes long, while game.bin
    // becomes the full 512.
    EXPECT_EQ(read_text(dir / "saves" / "game.bin.bak"), "\x01\x02\x03");

    // The file is gone: the backup is read.
    std::filesystem::remove(dir / "saves" / "game.bin");
    // Empties memory first, so the 2 checked below can only come from the backup file.
    init_save_buffer(SaveType::None);
    init_save_buffer(SaveType::Eeprom4Kbit);
    ASSERT_TRUE(load_save_file());
    EXPECT_EQ(copy_save_buffer()[1], 2);

    // Loading a short file over a full buffer clears the tail.
    std::vector<std::uint8_t> full(512, 0xEE);
    {
        // The inner scope closes the stream, which flushes all 512 bytes before the file is
        // loaded.
        std::ofstream out(dir / "saves" / "full.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(full.data()), static_cast<std::streamsize>(full.size()));
    }
    set_save_file_path("", "full");
    ASSERT_TRUE(load_save_file());
    ASSERT_EQ(copy_save_buffer(), full);
    // game.bin was removed above, so this load starts from three bytes again. Bytes 3 to 511 must
    // be cleared, or 0xEE from the other save would leak into this one.
    set_save_file_path("", "game");
    ASSERT_TRUE(load_save_file());
    std::vector<std::uint8_t> expected(512, 0);
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 3;
    EXPECT_EQ(copy_save_buffer(), expected);
    init_save_buffer(SaveType::None);
}
