/*
 * Keeps the cartridge ROM image in one process-wide buffer and copies parts of it into RDRAM. A
 * physical cartridge address becomes an offset into the image, and a request running past the end
 * is cut to what the image holds.
 */
#include "tarnix/rom.h"

#include <algorithm>
#include <cstdio>

#include "platform/log.h"
#include "tarnix/rdram.h"

namespace tarnix {

namespace {
std::vector<std::uint8_t> g_rom_image;
} // namespace

void set_rom_data(std::vector<std::uint8_t> data) { g_rom_image = std::move(data); }

std::span<const std::uint8_t> get_rom_data() { return g_rom_image; }

std::uint32_t read_rom_dma(std::uint8_t* rdram, std::int32_t rdram_address, std::uint32_t physical_address,
                           std::uint32_t size) {
    std::uint64_t offset = physical_address - std::uint64_t{cart_rom_physical_base};
    // With no image loaded the size is 0, so any offset ends here. A zero-sized request is not
    // logged.
    if (physical_address < cart_rom_physical_base || offset >= g_rom_image.size()) {
        if (size != 0) {
            platform::log_error("[WARN] ROM read past the end of the image, phys address 0x%08X size 0x%X",
                                physical_address, size);
        }
        return 0;
    }
    std::uint64_t available = g_rom_image.size() - offset;
    // For a 0x1000-byte image, offset 0xF00 and size 0x200 give a count of 0x100.
    std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, available));
    if (count < size) {
        platform::log_error("[WARN] ROM read past the end of the image, phys address 0x%08X size 0x%X",
                            physical_address, size);
    }
    copy_to_rdram(rdram, sign_extend(static_cast<std::uint32_t>(rdram_address)),
                  std::span<const std::uint8_t>(g_rom_image).subspan(static_cast<std::size_t>(offset), count));
    return count;
}

} // namespace tarnix
