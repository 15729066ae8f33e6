// The texts of the mod system's result codes.

#include <array>
#include <string_view>

#include "tarnix/mod_errors.h"

namespace tarnix::mods {
namespace {

// Turns the mod system's three kinds of result code into English text. Each kind has a table in
// which a text's position is the number of its enumerator, so a new code needs its text at the
// same place, and reordering one side alone gives wrong messages. The converters cast the code to
// a signed number, check it against the table and return a copy of the text, or a fallback that
// carries the number.
constexpr std::array<std::string_view, 22> open_texts = {
    "Good",
    "Mod does not exist",
    "Mod is not a file or folder",
    "Error reading mod file(s)",
    "Mod is an invalid zip file",
    "Mod is missing a mod.json",
    "Failed to parse mod's mod.json",
    "Mod's mod.json has an invalid schema",
    "Incorrect type for field in mod.json",
    "Missing required field in config schema in mod.json",
    "Incorrect type for field in config schema in mod.json",
    "Invalid default for option in config schema in mod.json",
    "Invalid version string in mod.json",
    "Invalid minimum tarnix version string in mod.json",
    "Invalid dependency string in mod.json",
    "Missing required field in mod.json",
    "Duplicate mod found",
    "Mod is for a different game",
    "Invalid disable option dependency in mod.json",
    "Invalid hidden option dependency in mod.json",
    "Duplicate enum strings found in mod.json (enum strings are case insensitive)",
    "Config schema in mod.json is too large",
};

// The size is written out by hand. Too many texts fail to compile, but too few leave empty strings
// at the end, which in_table still accepts as known codes.
constexpr std::array<std::string_view, 8> load_texts = {
    "Good",
    "Invalid game",
    "Mod requires a newer version of this project",
    "Missing dependency",
    "Wrong dependency version",
    "Failed to load mod code",
    "ROM patch mod conflict",
    "Invalid ROM patch",
};

// Codes 0 to 23 are covered. The count has to grow together with the list, as for the tables
// above.
constexpr std::array<std::string_view, 24> code_texts = {
    "Good",
    "Code mod loading internal error",
    "Mod has a symbol file but no binary file",
    "Mod has a binary file but no symbol file",
    "Failed to parse mod symbol file",
    "Dependency is present in mod symbols but not in the manifest",
    "Failed to load offline mod library",
    "Failed to load mod library",
    "Failed to find native export",
    "Failed to tarnixile mod",
    "Reference symbol does not exist",
    "Imported function not found",
    "Event for callback not found",
    "Function to be replaced does not exist",
    "Function hooks are currently unavailable in this project",
    "Function to be hooked does not exist",
    "Function is not hookable",
    "Failed to find replacement function",
    "Attempted to replace a function that's been patched by the base tarnix",
    "Conflicts with other mod",
    "Duplicate exports in mod",
    "Offline tarnixed mod has a function hooked by another mod",
    "Mod DLL does not specify an API version",
    "Mod DLL has an unsupported API version",
};

// N comes from the table's own type, so the limit follows the table when it grows. For load_texts,
// 0 to 7 pass, while 8 and -1 do not.
template <std::size_t N>
bool in_table(const std::array<std::string_view, N>&, std::int32_t code) {
    return code >= 0 && static_cast<std::size_t>(code) < N;
}

} // namespace

// Code 16 gives "Duplicate mod found", while 22, one past the table, gives "Unknown mod opening
// error: 22".
std::string mod_open_error_to_string(ModOpenError error) {
    const auto code = static_cast<std::int32_t>(error);
    if (in_table(open_texts, code)) {
        return std::string(open_texts[static_cast<std::size_t>(code)]);
    }
    return "Unknown mod opening error: " + std::to_string(code);
}

std::string mod_load_error_to_string(ModLoadError error) {
    const auto code = static_cast<std::int32_t>(error);
    if (in_table(load_texts, code)) {
        return std::string(load_texts[static_cast<std::size_t>(code)]);
    }
    // Reached for a number outside the table, such as 8, so an enum value without a text still
    // yields a readable message.
    return "Unknown mod loading error " + std::to_string(code);
}

std::string code_mod_load_error_to_string(CodeModLoadError error) {
    const auto code = static_cast<std::int32_t>(error);
    if (in_table(code_texts, code)) {
        return std::string(code_texts[static_cast<std::size_t>(code)]);
    }
    return "Unknown code mod loading error " + std::to_string(code);
}

} // namespace tarnix::mods
