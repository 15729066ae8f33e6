/*
 * Turns the JSON text that describes a mod into a ModDescriptor. The small helpers check one value
 * or list each and throw on bad input; parse_mod_descriptor() catches this and returns the message
 * through `error`. At the top level only "vram" is required, and an absent list counts as empty.
 */
#include <charconv>

#include <nlohmann/json.hpp>

#include "hexfold/mod_symbols_writer.h"

namespace Hexfold {
namespace {

using nlohmann::json;

// A 32-bit number given as a JSON number or a "0x" string.
std::uint32_t number(const json& value, const char* key) {
    // A negative number or a fraction matches neither branch and reaches the throw, as does an
    // unsigned number above 32 bits.
    if (value.is_number_unsigned()) {
        std::uint64_t n = value.get<std::uint64_t>();
        if (n <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(n);
    } else if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        std::string_view digits = text;
        int base = 10;
        // from_chars does not accept a prefix, so it is removed here and selects the base: "0x400"
        // and "1024" give the same number.
        if (digits.starts_with("0x") || digits.starts_with("0X")) {
            digits.remove_prefix(2);
            base = 16;
        }
        std::uint32_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
        // The whole text must have been used. "12ab" stops after the 12 and is refused, as are a
        // bare "0x" and a value that does not fit.
        if (ec == std::errc{} && end == digits.data() + digits.size() && !digits.empty()) return n;
    }
    throw std::invalid_argument(std::string("\"") + key + "\" is not a 32-bit number");
}

std::string text(const json& object, const char* key) {
    // contains() must come first: operator[] on a const object requires the key to exist. It is
    // also false for an item that is not an object, which gives the same message.
    if (!object.contains(key) || !object[key].is_string()) {
        throw std::invalid_argument(std::string("\"") + key + "\" must be a string");
    }
    return object[key].get<std::string>();
}

std::vector<std::string> names(const json& root, const char* key) {
    std::vector<std::string> out;
    if (!root.contains(key)) return out;
    for (const json& item : root.at(key)) {
        if (!item.is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must list strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::vector<ModDescriptor::BaseTarget> base_targets(const json& root, const char* key, bool hooks) {
    std::vector<ModDescriptor::BaseTarget> out;
    if (!root.contains(key)) return out;
    for (const json& item : root.at(key)) {
        ModDescriptor::BaseTarget target;
        target.function = text(item, "function");
        target.section_rom = number(item.at("section_rom"), "section_rom");
        target.vram = number(item.at("vram"), "vram");
        // A hook's flags come only from "at_return", 1 if true and 0 if false or absent. A
        // replacement takes the number in "flags" if there is one.
        if (hooks) {
            target.flags = item.value("at_return", false) ? 1u : 0u;
        } else if (item.contains("flags")) {
            target.flags = number(item.at("flags"), "flags");
        }
        out.push_back(std::move(target));
    }
    return out;
}

} // namespace

std::optional<ModDescriptor> parse_mod_descriptor(std::string_view source, std::string& error) {
    // With exceptions switched off, a syntax error yields a discarded value, which is tested next.
    json root = json::parse(source, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        error = "the descriptor is not a JSON object";
        return std::nullopt;
    }
    // at() throws for a missing key, so required fields need no check of their own here.
    try {
        ModDescriptor descriptor;
        descriptor.vram = number(root.at("vram"), "vram");
        descriptor.dependencies = names(root, "dependencies");
        descriptor.events = names(root, "events");
        descriptor.exports = names(root, "exports");
        // The list may be absent, but an entry in it must have all its fields.
        for (const json& item : root.value("imports", json::array())) {
            descriptor.imports.push_back({text(item, "name"), text(item, "dependency")});
        }
        for (const json& item : root.value("references", json::array())) {
            descriptor.references.push_back({text(item, "name"), number(item.at("section_rom"), "section_rom"),
                                             number(item.at("section_vram"), "section_vram"),
                                             number(item.at("vram"), "vram")});
        }
        for (const json& item : root.value("callbacks", json::array())) {
            descriptor.callbacks.push_back({text(item, "dependency"), text(item, "event"), text(item, "function")});
        }
        descriptor.hooks = base_targets(root, "hooks", true);
        descriptor.replacements = base_targets(root, "replacements", false);
        return descriptor;
    } catch (const std::exception& e) {
        error = std::string("bad descriptor: ") + e.what();
        return std::nullopt;
    }
}

} // namespace Hexfold
