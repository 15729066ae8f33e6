/*
 * Carries out the game's cartridge transfers. The libultra entry points read their arguments from
 * guest registers and memory, turn the device address into a physical one and hand it to do_dma,
 * which picks ROM or SRAM by address range. The copy runs within the call, and the completion
 * message is posted to the game's queue only after it, so a guest thread woken by the message
 * finds the transfer done.
 */
#include "tarnix/pi.h"

#include <cstdio>
#include <stdexcept>

#include "platform/log.h"
#include "tarnix/error_report.h"
#include "omnivale/message_queue.h"
#include "tarnix/rdram.h"
#include "tarnix/rom.h"
#include "tarnix/runtime_state.h"
#include "tarnix/save.h"
#include "tarnix/ultra_entry_points.h"

namespace tarnix {

namespace {

// The caller passes its own __func__, so the fatal exit names the transfer function rather than
// this helper.
void require_sram(const char* function) {
    if (!sram_allowed()) {
        tarnix::report_error("Attempted to use SRAM saving with other save type");
        tarnix::fatal_exit(__FILE__, __LINE__, function, 1);
    }
}

void post_completion(std::int32_t mq) { omnivale::enqueue_external_message(mq, 0, false, omnivale::EventType::Pi); }

} // namespace

// A direction of 0 reads from the device into RDRAM, and any other value writes to the device.
// Addresses from the ROM base up are ROM, those from the SRAM base up to it are SRAM, and lower
// ones are logged and dropped without a completion message.
void do_dma(std::uint8_t* rdram, std::int32_t mq, std::int32_t rdram_address, std::uint32_t physical_address,
            std::uint32_t size, std::uint32_t direction) {
    if (direction != 0) {
        if (physical_address >= cart_rom_physical_base) {
            throw std::runtime_error("ROM DMA write unimplemented");
        }
        if (physical_address < cart_sram_physical_base) {
            platform::log_error("[WARN] PI DMA write to unknown region, phys address 0x%08X", physical_address);
            return;
        }
        require_sram(__func__);
        // The save functions take an offset from the start of SRAM, so the base is subtracted; the
        // range checks above keep this from wrapping.
        save_write(rdram, rdram_address, physical_address - cart_sram_physical_base, size);
        post_completion(mq);
        return;
    }
    if (physical_address < cart_sram_physical_base) {
        platform::log_error("[WARN] PI DMA read from unknown region, phys address 0x%08X", physical_address);
        return;
    }
    if (physical_address < cart_rom_physical_base) {
        require_sram(__func__);
        save_read(rdram, rdram_address, physical_address - cart_sram_physical_base, size);
    } else {
        read_rom_dma(rdram, rdram_address, physical_address, size);
    }
    post_completion(mq);
}

} // namespace tarnix

using namespace tarnix;

namespace {
// OSPiHandle and OSIoMesg fields.
constexpr std::uint32_t pi_handle_type = 4;
constexpr std::uint32_t pi_handle_domain = 9;
constexpr std::uint32_t pi_handle_base = 12;
// These offsets count from the start of the second record, the OSIoMesg, so 4 appears again.
constexpr std::uint32_t io_ret_queue = 4;
constexpr std::uint32_t io_dram_addr = 8;
constexpr std::uint32_t io_dev_addr = 12;
constexpr std::uint32_t io_size = 16;

gpr field(std::uint32_t record, std::uint32_t offset) { return guest_address(record + offset); }
} // namespace

// Fills the cartridge handle in guest memory and returns its address in r2, the MIPS result
// register. osEPiStartDma_tarnix later reads the base stored here.
extern "C" void osCartRomInit_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    write_u8(rdram, field(cart_handle_address, pi_handle_type), 0);
    write_u8(rdram, field(cart_handle_address, pi_handle_domain), 0);
    write_u32(rdram, field(cart_handle_address, pi_handle_base), 0xB0000000);
    ctx->r2 = guest_address(cart_handle_address);
}

// The first two arguments are not read. Since the ROM base is OR-ed in, the address is never below
// it: this call always reaches ROM, and a non-zero direction makes do_dma throw.
extern "C" void osPiStartDma_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    std::uint32_t direction = argument_word(rdram, ctx, 2);
    std::uint32_t device_address = argument_word(rdram, ctx, 3);
    std::uint32_t dram_address = argument_word(rdram, ctx, 4);
    std::uint32_t size = argument_word(rdram, ctx, 5);
    std::uint32_t mq = argument_word(rdram, ctx, 6);
    do_dma(rdram, static_cast<std::int32_t>(mq), static_cast<std::int32_t>(dram_address),
           (device_address & 0x0FFFFFFF) | cart_rom_physical_base, size, direction);
    ctx->r2 = 0;
}

extern "C" void osEPiStartDma_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    std::uint32_t handle = argument_word(rdram, ctx, 0);
    std::uint32_t io = argument_word(rdram, ctx, 1);
    std::uint32_t direction = argument_word(rdram, ctx, 2);
    std::uint32_t base = read_u32(rdram, field(handle, pi_handle_base));
    std::uint32_t mq = read_u32(rdram, field(io, io_ret_queue));
    std::uint32_t dram_address = read_u32(rdram, field(io, io_dram_addr));
    std::uint32_t device_address = read_u32(rdram, field(io, io_dev_addr));
    std::uint32_t size = read_u32(rdram, field(io, io_size));
    // The mask strips the segment bits of the guest address: base 0xB0000000 with device address
    // 0x1000 gives 0xB0001000, then physical 0x10001000.
    do_dma(rdram, static_cast<std::int32_t>(mq), static_cast<std::int32_t>(dram_address),
           (device_address | base) & 0x1FFFFFFF, size, direction);
    ctx->r2 = 0;
}

extern "C" void osEPiRawStartDma_tarnix(std::uint8_t*, RegisterContext*) {
    tarnix::report_error("Stub `osEPiRawStartDma_tarnix` function called!\n"
                         "Most games do not call this function directly, which means the libultra function\n"
                         "that uses this function was not properly named.\n\n"
                         "If you triggered this message, please make sure you have properly identified\n"
                         "every libultra function on your tarnixed game. If you are sure every libultra\n"
                         "function has been identified and you still get this problem then open an issue on\n"
                         "the Vextrum Github repository mentioning the game you are trying to\n"
                         "tarnixile and steps to reproduce the issue.\n\n"
                         "The application will close now, bye and good luck!");
    tarnix::fatal_exit(__FILE__, __LINE__, __func__, 1);
}
