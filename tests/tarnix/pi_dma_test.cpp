/*
 * Exercises cartridge DMA both by calling do_dma directly and through the guest entry points,
 * which take their arguments from MIPS registers, the guest stack and message blocks in RAM.
 * Results are judged by comparing guest RAM with the synthetic ROM image or with the save buffer,
 * and by counting completion messages. The fixture rebuilds RAM, ROM, registers and a four-slot
 * queue before each of its tests. Completions reach the queue only once they are drained, and
 * nothing here receives them, so the count adds up within a test. The save type outlives the
 * fixture, so tests that set it put it back to None.
 */
#include <gtest/gtest.h>

#include "fixture/fixture_game.h"
#include "omnivale/message_queue.h"
#include "tarnix/pi.h"
#include "tarnix/rdram.h"
#include "tarnix/rom.h"
#include "tarnix/runtime_state.h"
#include "tarnix/save.h"
#include "tarnix/ultra_entry_points.h"
#include "test_support/synthetic_rom.h"

using namespace tarnix;

namespace {

constexpr std::uint32_t queue = 0x80400000;
constexpr std::uint32_t ring = 0x80400100;
constexpr std::uint32_t stack = 0x80410000;
constexpr std::uint32_t io = 0x80420000;
constexpr std::uint32_t dest = 0x80430000;

class PiDmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::clear_console_ram();
        rom = make_rom("PI TEST", 0x4000, 4);
        set_rom_data(rom);
        ctx = RegisterContext{};
        ctx.r29 = guest_address(stack);
        call4(osCreateMesgQueue_tarnix, queue, ring, 4, 0);
    }

    void call4(GuestFunction* f, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
        // Guest registers are 64 bits wide, so an address with the top bit set must be
        // sign-extended: 0x80400000 becomes 0xFFFFFFFF80400000.
        ctx.r4 = sign_extend(a0);
        ctx.r5 = sign_extend(a1);
        ctx.r6 = sign_extend(a2);
        ctx.r7 = sign_extend(a3);
        f(rdram, &ctx);
    }
    // The first four stack words are reserved for the register arguments, so the fifth argument is
    // n = 4, at stack + 16.
    void stack_word(unsigned n, std::uint32_t value) { write_u32(rdram, guest_address(stack + 4 * n), value); }

    // Delivers queued completion messages into the ring; returns the count there.
    std::int32_t messages() {
        omnivale::dequeue_external_messages(rdram);
        return omnivale::mesg_queue_record(rdram, static_cast<std::int32_t>(queue))->validCount;
    }
    std::vector<std::uint8_t> ram_bytes(std::uint32_t address, std::size_t n) {
        std::vector<std::uint8_t> out(n);
        copy_from_rdram(rdram, guest_address(address), out);
        return out;
    }
    std::vector<std::uint8_t> rom_bytes(std::size_t offset, std::size_t n) {
        return std::vector<std::uint8_t>(rom.begin() + offset, rom.begin() + offset + n);
    }

    std::uint8_t* rdram = fixture::rdram();
    RegisterContext ctx{};
    std::vector<std::uint8_t> rom;
};

} // namespace

TEST_F(PiDmaTest, UnalignedReadFollowsTheByteRule) {
    const std::uint32_t a = dest + 3;
    // Guard byte just past the transfer: seven bytes from dest + 3 end at dest + 9, and a copy
    // rounded up to whole words would overwrite dest + 10.
    write_u8(rdram, guest_address(a + 7), 0xEE);
    // Device address 0x10000001 is ROM offset 1. The last argument is the direction: 0 reads into
    // RAM, 1 writes to the device.
    do_dma(rdram, queue, static_cast<std::int32_t>(a), 0x10000001, 7, 0);
    EXPECT_EQ(ram_bytes(a, 7), rom_bytes(1, 7));
    EXPECT_EQ(read_u8(rdram, guest_address(a + 7)), 0xEE);
    EXPECT_EQ(read_u8(rdram, guest_address(a)), rom[1]);
    // The host byte of guest address a lives at a ^ 3.
    EXPECT_EQ(*host_address(rdram, guest_address(a) ^ 3), rom[1]);
    EXPECT_EQ(messages(), 1);
}

TEST_F(PiDmaTest, PiStartDmaReachesTheRomWhateverTheDeviceAddressSegment) {
    for (std::uint32_t device : {0x00001000u, 0x10001000u}) {
        SCOPED_TRACE(device);
        // Without a fresh RAM and queue, the second pass could succeed on the first pass's bytes,
        // and its message count would be 2.
        fixture::clear_console_ram();
        call4(osCreateMesgQueue_tarnix, queue, ring, 4, 0);
        stack_word(4, dest);
        stack_word(5, 0x20);
        stack_word(6, queue);
        call4(osPiStartDma_tarnix, io, 0, 0, device);
        EXPECT_EQ(ctx.r2, 0u);
        EXPECT_EQ(ram_bytes(dest, 0x20), rom_bytes(0x1000, 0x20));
        EXPECT_EQ(messages(), 1);
    }
}

TEST_F(PiDmaTest, EPiStartDmaWithTheCartHandle) {
    ctx.r2 = 0;
    osCartRomInit_tarnix(rdram, &ctx);
    EXPECT_EQ(ctx.r2, sign_extend(0x80800000));
    // 0xB0000000 is the uncached view of physical 0x10000000, the start of the ROM. The block's
    // offset 0x2000 is added to this base.
    EXPECT_EQ(read_u32(rdram, guest_address(0x8080000C)), 0xB0000000u);
    // The message block holds the return queue at +4, the RAM address at +8, the device offset at
    // +12 and the size at +16.
    write_u32(rdram, guest_address(io + 4), queue);
    write_u32(rdram, guest_address(io + 8), dest);
    write_u32(rdram, guest_address(io + 12), 0x2000);
    write_u32(rdram, guest_address(io + 16), 0x10);
    call4(osEPiStartDma_tarnix, 0x80800000, io, 0, 0);
    EXPECT_EQ(ram_bytes(dest, 0x10), rom_bytes(0x2000, 0x10));
    EXPECT_EQ(messages(), 1);

    // A second init rewrites the three fields and leaves the rest alone.
    write_u32(rdram, guest_address(0x80800000), 0x12345678);
    osCartRomInit_tarnix(rdram, &ctx);
    EXPECT_EQ(read_u32(rdram, guest_address(0x80800000)), 0x12345678u);
    EXPECT_EQ(ctx.r2, sign_extend(0x80800000));
}

TEST_F(PiDmaTest, ZeroSizeAndUnknownRegion) {
    do_dma(rdram, queue, dest, 0x10000000, 0, 0);
    EXPECT_EQ(messages(), 1) << "a read of size 0 still completes";
    ::testing::internal::CaptureStderr();
    do_dma(rdram, queue, dest, 0x04000000, 4, 0);
    do_dma(rdram, queue, dest, 0x04000000, 4, 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[WARN] PI DMA read from unknown region, phys address 0x04000000"), std::string::npos);
    EXPECT_NE(err.find("[WARN] PI DMA write to unknown region, phys address 0x04000000"), std::string::npos);
    // The 1 is the message left from the zero-size read; neither unknown-region transfer added to
    // it.
    EXPECT_EQ(messages(), 1) << "no completion for an unknown region";
    EXPECT_THROW(do_dma(rdram, queue, dest, 0x10000000, 4, 1), std::runtime_error);
}

TEST_F(PiDmaTest, ReadsPastTheEndOfTheImageAreBounded) {
    std::vector<std::uint8_t> small(0x10, 0xAB);
    set_rom_data(small);
    write_u32(rdram, guest_address(dest + 8), 0x11223344);
    ::testing::internal::CaptureStderr();
    // The image has 0x10 bytes and the read starts at offset 8, so 8 of the requested 0x100000 are
    // copied and returned.
    EXPECT_EQ(read_rom_dma(rdram, dest, 0x10000008, 0x100000), 8u);
    // A start beyond the image has to give 0, not a wrapped-around remainder.
    EXPECT_EQ(read_rom_dma(rdram, dest, 0x10100000, 0x10), 0u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ram_bytes(dest, 8), std::vector<std::uint8_t>(8, 0xAB));
    EXPECT_EQ(read_u32(rdram, guest_address(dest + 8)), 0x11223344u);
}

TEST_F(PiDmaTest, SramRegionGoesToTheSaveBuffer) {
    set_save_type(SaveType::Sram);
    init_save_buffer(SaveType::Sram);
    std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
    copy_to_rdram(rdram, guest_address(dest), data);
    write_u32(rdram, guest_address(io + 4), queue);
    write_u32(rdram, guest_address(io + 8), dest);
    write_u32(rdram, guest_address(io + 12), 0x100);
    write_u32(rdram, guest_address(io + 16), 5);
    // Uncached view of 0x08000000. With the block's offset 0x100 it names the same bytes that
    // do_dma reads back at 0x08000100.
    write_u32(rdram, guest_address(0x80801100 + 12), 0xA8000000); // an SRAM handle
    call4(osEPiStartDma_tarnix, 0x80801100, io, 1, 0);
    std::vector<std::uint8_t> buffer = copy_save_buffer();
    ASSERT_EQ(buffer.size(), 32768u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 0x100, buffer.begin() + 0x105), data);

    // Reads to a different RAM address, so the source bytes still at dest cannot pass for the
    // result.
    do_dma(rdram, queue, dest + 0x100, 0x08000100, 5, 0);
    EXPECT_EQ(ram_bytes(dest + 0x100, 5), data);
    EXPECT_EQ(messages(), 2);

    // Past the end of the buffer: only the part inside is copied.
    do_dma(rdram, queue, dest, 0x08000000 + 32768 - 2, 5, 1);
    buffer = copy_save_buffer();
    EXPECT_EQ(buffer[32766], 1);
    EXPECT_EQ(buffer[32767], 2);
    set_save_type(SaveType::None);
}

TEST(PiDmaDeathTest, RawStartDmaIsFatal) {
    RegisterContext ctx{};
    EXPECT_EXIT(osEPiRawStartDma_tarnix(fixture::rdram(), &ctx), ::testing::ExitedWithCode(1),
                "Stub `osEPiRawStartDma_tarnix` function called!");
}

TEST(PiDmaDeathTest, SramUnderAnotherSaveTypeIsFatal) {
    set_save_type(SaveType::Eeprom4Kbit);
    // The exit happens in a child process, so the save type set above still has to be reset in
    // this one.
    EXPECT_EXIT(do_dma(fixture::rdram(), 0, 0x80400000, 0x08000000, 4, 0), ::testing::ExitedWithCode(1),
                "Attempted to use SRAM saving with other save type");
    set_save_type(SaveType::None);
}
