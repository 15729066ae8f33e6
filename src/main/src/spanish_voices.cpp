/*
 * Takes the voice bank out of a dubbed ROM the user picks, keeps it in a file of its own, and
 * grafts it onto the loaded ROM. The option's button leads through the file dialog to
 * extract_spanish_voices, which checks the ROM and writes a header (magic, then offsets relative
 * to the bank) followed by the bank. With the setting on, apply_spanish_voices reads that file
 * back, appends the bank to a copy of the ROM and repoints the voice table and the code sites,
 * both in that copy and in guest memory.
 */
#include "kvn/spanish_voices.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "kvn/build_config.h"
#include "kvn/config_tabs.h"
#include "kvn/services.h"
#include "settings_state.h"
#include "tarnix/file_utils.h"
#include "tarnix/rdram.h"
#include "tarnix/rom.h"

namespace kvn::dub {

namespace {

// All eight bytes, the terminator included, are written and compared; the offset table follows at
// byte 8 of the header.
constexpr char magic[8] = {'K', 'V', 'N', 'V', 'O', 'X', '1', '\0'};
constexpr std::uint32_t rom_voice_table = 0x399A8;
constexpr std::uint32_t ram_voice_table = 0x8005E5A8;
constexpr std::uint32_t dub_bank_start = 0x138D310;
constexpr std::uint32_t dub_bank_end = 0x1FF2F80;
constexpr std::uint32_t signature_offset = 0x138D320;
constexpr char signature[] = "N64 PTR by orvel";
// The same number as dub_bank_end, 0x1FF2F80, so a ROM that passes the size test holds the whole
// bank and the digest and copy need no bounds checks of their own.
constexpr std::size_t dub_rom_min_size = 33501056;
constexpr std::uint32_t unpatched_first = 0x13C2AF0;
constexpr std::uint32_t unpatched_end = 0x1FF3000;
// ROM offsets, turned into guest addresses through code_rom and code_ram: 0x15F28 - 0x1000 +
// 0x80025C00 is 0x8003AB28. The two voice table addresses above differ by the same amount.
constexpr std::uint32_t code_sites[] = {0x15F28, 0x15F78, 0x15FA4, 0x15FF0};
constexpr std::uint32_t code_rom = 0x1000;
constexpr std::uint32_t code_ram = 0x80025C00;

constexpr char not_the_dub[] = "This isn't the Spanish dub of Korvane.\nChoose the Japanese ROM patched with "
                               "KRVESP.10.DOBLADO.xdelta.";

// Does no bounds check; callers make sure that four bytes exist at the offset.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

// Tells the byte order from the first word and reorders the ROM in place: 37 80 40 12 is swapped
// in pairs, 40 12 37 80 reversed in fours, and both end as 80 37 12 40. Needs at least four bytes.
// False means an unknown first word, with the data untouched.
bool to_big_endian(std::vector<std::uint8_t>& rom) {
    const std::uint32_t first = be32(rom, 0);
    if (first == 0x80371240) {
        return true;
    }
    if (first == 0x37804012) {
        for (std::size_t i = 0; i + 1 < rom.size(); i += 2) {
            std::swap(rom[i], rom[i + 1]);
        }
        return true;
    }
    if (first == 0x40123780) {
        for (std::size_t i = 0; i + 3 < rom.size(); i += 4) {
            std::reverse(rom.begin() + static_cast<std::ptrdiff_t>(i),
                         rom.begin() + static_cast<std::ptrdiff_t>(i + 4));
        }
        return true;
    }
    return false;
}

// FNV-1a 64 over one 16-byte block of every 4 KiB page of the bank.
std::uint64_t bank_digest(std::span<const std::uint8_t> rom) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The last block starts 3173 * 0x1000 = 12,996,608 bytes into a bank of 12,999,792, so it
    // still fits; one more step would read past the end of the ROM buffer.
    for (std::uint32_t k = 0; k < 3174; k++) {
        const std::size_t block = dub_bank_start + std::size_t{k} * 0x1000;
        for (std::size_t i = 0; i < 16; i++) {
            hash = (hash ^ rom[block + i]) * 0x100000001b3ull;
        }
    }
    return hash;
}

} // namespace

DubDigests build_dub_digests() { return {build_config::dub_digest_dubbed, build_config::dub_digest_subtitled}; }

std::filesystem::path spanish_voices_path() { return ui_service().app_folder_path() / "spanish_voices.bin"; }

void add_spanish_voices_option(tarnix::config::Config& sound) {
    config::detail::SettingsState& s = config::detail::state();
    s.spanish_voices_added = true;
    sound.add_bool_option(
        "spanish_voices", "Spanish Voices",
        "Plays the Spanish dub's voices (Pennrow and the Spanish translation team, 2015), with the loaded ROM's text. "
        "The Spanish translation itself changes the game's code, so it can't run here.<br/><br/>First press Load "
        "Spanish ROM and choose the Japanese ROM patched with KRVESP.10.DOBLADO.xdelta. Its voices are kept, so this "
        "is only needed once.<br/><br/>Can only be changed before the game starts.",
        false);
    config::detail::mirror(sound, "spanish_voices", s.spanish_voices);
    config::tab_registry().add_option_button("spanish_voices", "Load Spanish ROM", [] {
        ui_service().open_file_dialog(
            [](bool chosen, const std::filesystem::path& path) { extract_spanish_voices(chosen, path); });
    });
}

void extract_spanish_voices(bool chosen, const std::filesystem::path& path) {
    extract_spanish_voices(chosen, path, build_dub_digests());
}

void extract_spanish_voices(bool chosen, const std::filesystem::path& path, const DubDigests& digests) {
    if (!chosen) {
        return;
    }
    UiService& ui = ui_service();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        ui.show_error_message("Failed to open the ROM file.");
        return;
    }
    // Nothing past the dubbed ROM's size is looked at, so nothing past it is
    // read: a huge (or endless) file must not fill memory.
    std::vector<std::uint8_t> rom = tarnix::read_file(path, dub_rom_min_size);
    // The order of these tests matters: to_big_endian reads the first word, so the 64-byte test
    // comes before it, and the signature can be compared only once the bytes are in order and the
    // size is known to reach it. The 16 compared bytes leave out the terminator.
    if (rom.size() < 64 || !to_big_endian(rom) || rom.size() < dub_rom_min_size ||
        std::memcmp(rom.data() + signature_offset, signature, 16) != 0) {
        ui.show_error_message(not_the_dub);
        return;
    }
    const std::uint64_t digest = bank_digest(rom);
    // An unset digest (0) matches nothing, so a build without them refuses every ROM.
    if (digests.subtitled != 0 && digest == digests.subtitled) {
        ui.show_error_message("This is the subtitled Spanish version, which keeps the original voices.\nChoose the "
                              "dubbed one (KRVESP.10.DOBLADO.xdelta) instead.");
        return;
    }
    if (digests.dubbed == 0 || digest != digests.dubbed) {
        ui.show_error_message(not_the_dub);
        return;
    }
    std::vector<std::uint8_t> file(header_size, 0);
    std::memcpy(file.data(), magic, sizeof(magic));
    for (std::size_t j = 0; j < voice_count; j++) {
        // The unsigned subtraction lets one test refuse both sides of the range: an entry of
        // 0x138D310 becomes 0, the start of the bank, while 0x138D300 wraps to 0xFFFFFFF0 and is
        // refused as too large.
        const std::uint32_t d = be32(rom, rom_voice_table + 4 * j) - dub_bank_start;
        if (d >= bank_size) {
            ui.show_error_message("This Spanish dub's voice table isn't where it should be.");
            return;
        }
        put_be32(file, 8 + 4 * j, d);
    }
    file.insert(file.end(), rom.begin() + dub_bank_start, rom.begin() + dub_bank_end);
    const std::filesystem::path out = spanish_voices_path();
    // The error code isn't looked at, because a folder that couldn't be made shows up as a failed
    // write just below.
    std::filesystem::create_directories(out.parent_path(), ec);
    // Through a synced temporary file, so a failed write never leaves a short bank behind.
    if (tarnix::write_file(out, file)) {
        ui.show_error_message("The Spanish voices are ready. Turn on Spanish Voices to use them.");
    } else {
        ui.show_error_message("Failed to save the Spanish voices.");
    }
}

void lock_spanish_voices_option() {
    if (!config::detail::state().spanish_voices_added) {
        return;
    }
    if (tarnix::config::Config* sound = config::find_config("sound")) {
        sound->set_option_disabled("spanish_voices", true);
    }
}

// Requires the exact file size, so a cut-off or padded file is refused. The table is filled while
// it is being checked, so after false it may be partly written and must not be used.
bool read_voice_header(std::span<const std::uint8_t> header, std::uint64_t file_size,
                       std::uint32_t (&table)[voice_count]) {
    if (file_size != voice_file_size || header.size() < header_size ||
        std::memcmp(header.data(), magic, sizeof(magic)) != 0) {
        return false;
    }
    for (std::size_t j = 0; j < voice_count; j++) {
        table[j] = be32(header, 8 + 4 * j);
        if (table[j] >= bank_size) {
            return false;
        }
    }
    return true;
}

std::optional<VoiceBank> load_voice_file(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes = tarnix::read_file(path);
    VoiceBank bank;
    if (!read_voice_header(bytes, bytes.size(), bank.table)) {
        return std::nullopt;
    }
    bank.bank.assign(bytes.begin() + header_size, bytes.end());
    return bank;
}

void apply_spanish_voices(std::uint8_t* rdram, tarnix::RegisterContext*) {
    const config::detail::SettingsState& s = config::detail::state();
    if (!s.spanish_voices_added || !s.spanish_voices) {
        return;
    }
    std::optional<VoiceBank> voices = load_voice_file(spanish_voices_path());
    if (!voices) {
        return;
    }
    std::span<const std::uint8_t> rom = tarnix::get_rom_data();
    if (rom.size() < rom_voice_table + 4 * voice_count) {
        return;
    }
    // Checks the whole table before anything is written, so a refused ROM leaves image and guest
    // memory as they were. A table already repointed by this function is refused too: its entries
    // are 0x2000000 or more, above unpatched_end.
    for (std::size_t j = 0; j < voice_count; j++) {
        const std::uint32_t v = be32(rom, rom_voice_table + 4 * j);
        if (v < unpatched_first || v >= unpatched_end) {
            return;
        }
    }
    // Rounds the ROM size up to a whole MiB, then to at least 0x2000000: a 0x1800000-byte ROM
    // gives 0x2000000, one of 0x2000001 bytes gives 0x2100000. The code patch below relies on
    // this, since it needs the low 16 bits of base to be zero.
    std::uint32_t base = static_cast<std::uint32_t>((rom.size() + 0xFFFFF) & ~std::size_t{0xFFFFF});
    base = std::max<std::uint32_t>(base, 0x2000000);
    std::vector<std::uint8_t> image(rom.begin(), rom.end());
    image.resize(base, 0);
    image.insert(image.end(), voices->bank.begin(), voices->bank.end());
    image.resize((image.size() + 0xFFFFF) & ~std::size_t{0xFFFFF}, 0);

    // Each site is a LUI and a low-half instruction that together form base + 0x130.
    for (std::uint32_t site : code_sites) {
        // Only the immediate halves change; the opcode and register bits stay. With base 0x2000000
        // the pair holds 0x0200 and 0x0130, forming 0x2000130. As 0x0130 is below 0x8000, sign
        // extension of the low half can't disturb the upper one.
        const std::uint32_t hi = (be32(image, site) & 0xFFFF0000u) | (base >> 16);
        const std::uint32_t lo = (be32(image, site + 4) & 0xFFFF0000u) | 0x0130u;
        put_be32(image, site, hi);
        put_be32(image, site + 4, lo);
        const std::uint32_t ram = code_ram + (site - code_rom);
        // The guest's copy in memory gets the same words as the image, because changing the image
        // alone wouldn't alter code that is already loaded.
        tarnix::write_u32(rdram, tarnix::guest_address(ram), hi);
        tarnix::write_u32(rdram, tarnix::guest_address(ram + 4), lo);
    }
    for (std::size_t j = 0; j < voice_count; j++) {
        // Turns the bank-relative offset from the voice file into an offset within the enlarged
        // image, where the bank begins at base.
        const std::uint32_t k = voices->table[j] + base;
        put_be32(image, rom_voice_table + 4 * j, k);
        tarnix::write_u32(rdram, tarnix::guest_address(ram_voice_table + static_cast<std::uint32_t>(4 * j)), k);
    }
    // Comes last, so the new image is installed only once its bank, code and table agree.
    tarnix::set_rom_data(std::move(image));
}

} // namespace kvn::dub
