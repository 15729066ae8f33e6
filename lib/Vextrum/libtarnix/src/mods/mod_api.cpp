// The functions mods import: their settings, version, paths, save file and
// the state of their dependencies.

#include "tarnix/mod_api.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "mod_heap.h"
#include "mods/mod_manager.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"
#include "tarnix/save.h"

namespace tarnix::mods {

namespace {

// RAM offset of a guest address, or none outside the first 512 MiB.
std::optional<std::uint32_t> ram_offset(gpr address) {
    // Only the low 32 bits count: a sign-extended 0xFFFFFFFF80000010 and a plain 0x80000010 both
    // give offset 0x10.
    const auto low = static_cast<std::uint32_t>(address);
    if (low < 0x80000000u || low - 0x80000000u >= rdram_accessible_size) {
        return std::nullopt;
    }
    return low - 0x80000000u;
}

std::int32_t number_to_s32(double value) {
    if (std::isnan(value) || value < -2147483648.0 || value >= 2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// r4 holds the guest address of the option's id. An id that cannot be read yields a
// default-constructed value, not an error.
config::ConfigValue option_value(std::uint8_t* rdram, RegisterContext* ctx, std::size_t mod_index) {
    std::optional<std::string> id = read_guest_string(rdram, ctx->r4);
    return id ? get_mod_config_value(mod_index, *id) : config::ConfigValue{};
}

// Mods call these from translated code: nothing may escape into frames that
// cannot unwind it, so a failure reads as "no value".
template <typename Body>
void guarded(RegisterContext* ctx, Body&& body) {
    // The body stores its own result in `ctx`; the handler then overwrites r2, so nothing a failed
    // body left there is taken for a result.
    try {
        body();
    } catch (...) {
        ctx->r2 = 0;
    }
}

// Enum options pass their number through unchanged, numbers are narrowed by number_to_s32 and
// booleans become 0 or 1. A value of another kind, such as a string, reads as 0.
void get_config_u32(std::uint8_t* rdram, RegisterContext* ctx, std::size_t mod_index) {
    guarded(ctx, [&] {
        config::ConfigValue value = option_value(rdram, ctx, mod_index);
        std::int32_t result = 0;
        if (auto* e = std::get_if<std::uint32_t>(&value)) {
            result = static_cast<std::int32_t>(*e);
        } else if (auto* d = std::get_if<double>(&value)) {
            result = number_to_s32(*d);
        } else if (auto* b = std::get_if<bool>(&value)) {
            result = *b ? 1 : 0;
        }
        // Guest registers are 64 bits wide and hold 32-bit results sign-extended: -1 has to arrive
        // as 0xFFFFFFFFFFFFFFFF.
        ctx->r2 = sign_extend(static_cast<std::uint32_t>(result));
    });
}

// Same conversions as the u32 form but without narrowing; a 32-bit enum number fits a double
// exactly. The result is returned in f0, not r2.
void get_config_double(std::uint8_t* rdram, RegisterContext* ctx, std::size_t mod_index) {
    guarded(ctx, [&] {
        config::ConfigValue value = option_value(rdram, ctx, mod_index);
        double result = 0.0;
        if (auto* e = std::get_if<std::uint32_t>(&value)) {
            result = *e;
        } else if (auto* d = std::get_if<double>(&value)) {
            result = *d;
        } else if (auto* b = std::get_if<bool>(&value)) {
            result = *b ? 1.0 : 0.0;
        }
        ctx->f0.d = result;
    });
}

// Returns a fresh copy on the guest heap, which the mod has to release through free_config_string.
// r2 is 0 when the option is not a string or the heap has no room; an empty string still gets its
// own block and so a non-zero address.
void get_config_string(std::uint8_t* rdram, RegisterContext* ctx, std::size_t mod_index) {
    guarded(ctx, [&] {
        config::ConfigValue value = option_value(rdram, ctx, mod_index);
        auto* text = std::get_if<std::string>(&value);
        ctx->r2 = text == nullptr ? 0 : write_guest_string(rdram, *text);
    });
}

void free_config_string(std::uint8_t* rdram, RegisterContext* ctx) {
    guarded(ctx, [&] { detail::heap_free_guest(rdram, static_cast<std::uint32_t>(ctx->r4)); });
}

// r4, r5 and r6 point to the words that receive major, minor and patch. Each pointer is checked by
// itself, so a bad one loses only its own number.
void get_mod_version_export(std::uint8_t* rdram, RegisterContext* ctx, std::size_t mod_index) {
    guarded(ctx, [&] {
        const Version version = get_mod_version(mod_index);
        for (auto [address, number] : {std::pair{ctx->r4, version.major}, std::pair{ctx->r5, version.minor},
                                       std::pair{ctx->r6, version.patch}}) {
            std::optional<std::uint32_t> offset = ram_offset(address);
            // Only aligned words inside RAM: a wild pointer from a mod must
            // not become a host write.
            if (offset && *offset % 4 == 0 && *offset <= rdram_accessible_size - 4) {
                // The address is rebuilt from the low 32 bits, the part ram_offset checked, so
                // stray upper bits in the register cannot move the write.
                write_u32(rdram, sign_extend(static_cast<std::uint32_t>(address)), static_cast<std::uint32_t>(number));
            }
        }
    });
}

// An unreadable name leaves the save file as it is, and the mod gets no result that tells it so.
void change_save_file_export(std::uint8_t* rdram, RegisterContext* ctx, std::size_t mod_index) {
    guarded(ctx, [&] {
        std::optional<std::string> name = read_guest_string(rdram, ctx->r4);
        if (name) {
            change_save_file(get_mod_id(mod_index), *name);
        }
    });
}

// Falls back to the path as given when it cannot be made absolute. The text is a new guest heap
// block on each call, from the same allocator as the config strings.
gpr path_string(std::uint8_t* rdram, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return write_guest_string(rdram, (ec ? path : absolute).string());
}

void get_save_file_path_export(std::uint8_t* rdram, RegisterContext* ctx) {
    guarded(ctx, [&] { ctx->r2 = path_string(rdram, get_save_file_path()); });
}

void get_mod_folder_path_export(std::uint8_t* rdram, RegisterContext* ctx) {
    guarded(ctx, [&] { ctx->r2 = path_string(rdram, get_mods_folder_path()); });
}

void get_mod_file_path_export(std::uint8_t* rdram, RegisterContext* ctx, std::size_t mod_index) {
    guarded(ctx, [&] { ctx->r2 = path_string(rdram, get_mod_path(mod_index)); });
}

// An id that cannot be read counts as not declared. The enumerator's number is what the mod sees,
// so renumbering DependencyStatus would change the meaning of existing mods' checks.
void is_dependency_met_export(std::uint8_t* rdram, RegisterContext* ctx, std::size_t mod_index) {
    guarded(ctx, [&] {
        std::optional<std::string> id = read_guest_string(rdram, ctx->r4);
        const DependencyStatus status = id ? is_dependency_met(mod_index, *id) : DependencyStatus::NotDeclared;
        ctx->r2 = static_cast<gpr>(status);
    });
}

} // namespace

// Gives no value for an address outside RAM and also when no terminator turns up within the limit,
// so a caller never gets a cut-off string.
std::optional<std::string> read_guest_string(std::uint8_t* rdram, gpr address) {
    std::optional<std::uint32_t> start = ram_offset(address);
    if (!start) {
        return std::nullopt;
    }
    std::string text;
    // The limit counts the terminator and stops at the end of RAM: a string that starts 5 bytes
    // before the end can have at most 4 characters.
    const std::uint64_t limit = std::min<std::uint64_t>(rdram_accessible_size - *start, max_guest_string_length);
    const gpr base = sign_extend(static_cast<std::uint32_t>(address));
    for (std::uint64_t k = 0; k < limit; k++) {
        const std::uint8_t c = read_u8(rdram, base + k);
        if (c == 0) {
            return text;
        }
        text.push_back(static_cast<char>(c));
    }
    return std::nullopt;
}

gpr write_guest_string(std::uint8_t* rdram, const std::string& text) {
    // Keeps the rounded block size below within 32 bits: 0xFFFFFFEF characters need 0xFFFFFFF0
    // bytes, while one more would round up to 2^32 and wrap to 0.
    if (text.size() >= 0xFFFFFFF0u) {
        return 0;
    }
    // Rounds to the next multiple of 16 above the length, which leaves room for the terminator in
    // each case: 0 and 15 characters take 16 bytes, 16 take 32.
    const auto block = static_cast<std::uint32_t>(text.size() / 16 * 16 + 16);
    const gpr address = detail::heap_alloc_guest(rdram, block);
    if (address == 0) {
        return 0;
    }
    for (std::size_t k = 0; k < text.size(); k++) {
        write_u8(rdram, address + k, static_cast<std::uint8_t>(text[k]));
    }
    write_u8(rdram, address + text.size(), 0);
    return address;
}

// The `_with_mod` form is for functions that take the calling mod's index as a third argument; the
// form used here has to match the function's signature. The names are what mods import, so
// changing one breaks mods that use it.
void register_mod_api_exports() {
    using overlays::register_base_export;
    using overlays::register_base_export_with_mod;
    register_base_export_with_mod("tarnix_get_config_u32", get_config_u32);
    register_base_export_with_mod("tarnix_get_config_double", get_config_double);
    register_base_export_with_mod("tarnix_get_config_string", get_config_string);
    register_base_export("tarnix_free_config_string", free_config_string);
    register_base_export_with_mod("tarnix_get_mod_version", get_mod_version_export);
    register_base_export_with_mod("tarnix_change_save_file", change_save_file_export);
    register_base_export("tarnix_get_save_file_path", get_save_file_path_export);
    register_base_export("tarnix_get_mod_folder_path", get_mod_folder_path_export);
    register_base_export_with_mod("tarnix_get_mod_file_path", get_mod_file_path_export);
    register_base_export_with_mod("tarnix_is_dependency_met", is_dependency_met_export);
}

} // namespace tarnix::mods
