// Reading "mod.json" and its configuration schema.

#include <cmath>
#include <limits>
#include <unordered_set>

#include "tarnix/mod_manifest.h"

namespace tarnix::mods {

using nlohmann::json;
using config::ConfigOption;
using config::ConfigOptionType;
using config::ConfigValue;

namespace {

// Enum keys compare without regard to ASCII letter case only.
std::string ascii_fold(const std::string& text) {
    std::string folded = text;
    for (char& c : folded) {
        // The range test is spelled out so that the result does not depend on the locale. The
        // bytes of a multi-byte UTF-8 character lie outside A to Z and pass through unchanged:
        // "Ultra-HD" becomes "ultra-hd", while an accented capital stays as it is.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

// The typed readers of the top-level fields. A string field is read the same way in
// the config schema, which reports with codes of its own.
ModOpenError read_string(const json& object, const char* key, bool required, std::string& out, std::string& detail,
                         ModOpenError missing = ModOpenError::MissingManifestField,
                         ModOpenError wrong_type = ModOpenError::IncorrectManifestFieldType) {
    auto it = object.find(key);
    // An absent optional field succeeds without touching out, so whatever the caller initialized
    // it with stands as the default. A field that is present but null is not absent: it fails the
    // string test below and is reported as a wrong type.
    if (it == object.end()) {
        if (required) {
            detail = key;
            return missing;
        }
        return ModOpenError::Good;
    }
    if (!it->is_string()) {
        detail = key;
        return wrong_type;
    }
    out = it->get<std::string>();
    return ModOpenError::Good;
}

// Appends the strings of an array field to out. A single element of another type fails the whole
// field, with the key as the detail, but the strings before it have already been appended, so out
// is only meaningful when the result is Good.
ModOpenError read_string_array(const json& object, const char* key, bool required, std::vector<std::string>& out,
                               std::string& detail) {
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) {
            detail = key;
            return ModOpenError::MissingManifestField;
        }
        return ModOpenError::Good;
    }
    if (!it->is_array()) {
        detail = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    for (const json& element : *it) {
        if (!element.is_string()) {
            detail = key;
            return ModOpenError::IncorrectManifestFieldType;
        }
        out.push_back(element.get<std::string>());
    }
    return ModOpenError::Good;
}

// Unlike the string reader, this one writes out even when the field is absent, so the default
// passed here overrides whatever the target held before.
ModOpenError read_bool(const json& object, const char* key, bool default_value, bool& out, std::string& detail) {
    auto it = object.find(key);
    if (it == object.end()) {
        out = default_value;
        return ModOpenError::Good;
    }
    if (!it->is_boolean()) {
        detail = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    out = it->get<bool>();
    return ModOpenError::Good;
}

// The field is required. The detail tells the two kinds of failure apart: a missing or mistyped
// field reports its key, whereas a string that does not parse reports the string itself along with
// the caller's own error code.
ModOpenError read_version(const json& object, const char* key, ModOpenError parse_error, Version& out,
                          std::string& detail) {
    std::string text;
    ModOpenError result = read_string(object, key, true, text, detail);
    if (result != ModOpenError::Good) {
        return result;
    }
    if (!Version::from_string(text, out)) {
        detail = text;
        return parse_error;
    }
    return ModOpenError::Good;
}

// Called once for the required list and once for the optional one; both append to the same
// record.dependencies, and the flag keeps them apart. The texts go through a local vector, so a
// list with a wrongly typed element adds nothing to the record, while an invalid string leaves the
// entries before it in place.
ModOpenError read_dependencies(const json& object, const char* key, bool optional, ModInfo& record,
                               std::string& detail) {
    std::vector<std::string> texts;
    ModOpenError result = read_string_array(object, key, false, texts, detail);
    if (result != ModOpenError::Good) {
        return result;
    }
    for (const std::string& text : texts) {
        if (!parse_dependency_string(text, record.dependencies)) {
            detail = text;
            return ModOpenError::InvalidDependencyString;
        }
        // A successful parse has appended exactly one entry with its optional flag false, so
        // back() is the entry for this text and its index is size() - 1. The lookup stores that
        // index, so the vector must not be reordered or have entries removed afterwards without
        // rebuilding it.
        record.dependencies.back().optional = optional;
        record.dependencies_by_id.emplace(record.dependencies.back().mod_id, record.dependencies.size() - 1);
    }
    return ModOpenError::Good;
}

ModOpenError read_native_libraries(const json& object, ModInfo& record, std::string& detail) {
    auto it = object.find("native_libraries");
    if (it == object.end()) {
        return ModOpenError::Good;
    }
    // Set up front because each failure below reports this same key, and cleared again on success
    // so that no stale detail is left behind.
    detail = "native_libraries";
    if (!it->is_object()) {
        return ModOpenError::IncorrectManifestFieldType;
    }
    // The JSON library keeps members sorted by key, so libraries load in name order.
    for (const auto& [name, exports] : it->items()) {
        // A library joins the record only after its whole export list has been checked. An empty
        // array is accepted and gives a library with no exports.
        NativeLibrary library{name, {}};
        if (!exports.is_array()) {
            return ModOpenError::IncorrectManifestFieldType;
        }
        for (const json& e : exports) {
            if (!e.is_string()) {
                return ModOpenError::IncorrectManifestFieldType;
            }
            library.exports.push_back(e.get<std::string>());
        }
        record.native_libraries.push_back(std::move(library));
    }
    detail.clear();
    return ModOpenError::Good;
}

// The schema's readers: the same rules with the schema's own codes.
ModOpenError schema_string(const json& object, const char* key, bool required, std::string& out,
                           std::string& detail) {
    return read_string(object, key, required, out, detail, ModOpenError::MissingConfigSchemaField,
                       ModOpenError::IncorrectConfigSchemaType);
}

// Accepts integers as well as floating-point numbers and converts both to double. When the key is
// absent, out keeps the value it came with, which is how the option's initial values serve as
// defaults.
ModOpenError schema_number(const json& object, const char* key, double& out, std::string& detail) {
    auto it = object.find(key);
    if (it == object.end()) {
        return ModOpenError::Good;
    }
    if (!it->is_number()) {
        detail = key;
        return ModOpenError::IncorrectConfigSchemaType;
    }
    out = it->get<double>();
    return ModOpenError::Good;
}

// Truncated toward zero and clamped: a huge JSON number must not reach an
// undefined conversion.
std::int32_t to_precision(double value) {
    // NaN has to be caught first: fmax and fmin return their other argument when one is NaN, so it
    // would otherwise come out as the lowest integer instead of 0.
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    // Both limits are exactly representable as double, so the clamped value always fits the cast.
    // For example 2.9 gives 2, -2.9 gives -2 and 1e300 gives 2147483647.
    return static_cast<std::int32_t>(std::trunc(std::fmin(std::fmax(value, low), high)));
}

// Reads the value list first, because the default is given as a key and has to be looked up in it.
// The option receives its info only at the end, so a failure leaves option.info untouched.
ModOpenError parse_enum(const json& object, ConfigOption& option, std::string& detail) {
    config::EnumOptionInfo info;
    auto options = object.find("options");
    if (options != object.end()) {
        if (!options->is_array()) {
            detail = "options";
            return ModOpenError::IncorrectConfigSchemaType;
        }
        // Folded keys seen so far: one lookup per string keeps a long list linear.
        std::unordered_set<std::string> seen;
        seen.reserve(options->size());
        for (const json& element : *options) {
            if (!element.is_string()) {
                detail = "options";
                return ModOpenError::IncorrectConfigSchemaType;
            }
            std::string key = element.get<std::string>();
            // insert reports false when the folded key is already present, so "On" and "on" in one
            // list are rejected as duplicates. Only the set holds folded keys; the option keeps
            // the spelling of the manifest.
            if (!seen.insert(ascii_fold(key)).second) {
                detail = "options";
                return ModOpenError::DuplicateEnumStrings;
            }
            // The numeric value of an entry is its position: ["Low", "High"] gives Low the value 0
            // and High the value 1. Reordering the strings in a manifest therefore changes what an
            // already stored number refers to.
            info.options.push_back({static_cast<std::uint32_t>(info.options.size()), key, key});
        }
    }
    auto default_it = object.find("default");
    if (default_it != object.end()) {
        if (!default_it->is_string()) {
            detail = "default";
            return ModOpenError::IncorrectConfigSchemaType;
        }
        // A default needs a matching entry, so giving one while the list is absent or empty is an
        // error too. Without a default, the initial value of the info struct stays.
        auto found = config::find_enum_option_by_key(info.options, default_it->get<std::string>());
        if (found == info.options.end()) {
            detail = "default";
            return ModOpenError::InvalidConfigSchemaDefault;
        }
        info.default_value = found->value;
    }
    option.info = std::move(info);
    return ModOpenError::Good;
}

ModOpenError parse_number(const json& object, ConfigOption& option, std::string& detail) {
    config::NumberOptionInfo info;
    // Precision is read as a double because the loop below needs targets of one pointer type; it
    // becomes an integer only afterwards, through to_precision.
    double precision = 0;
    for (auto [key, target] : {std::pair{"min", &info.min}, std::pair{"max", &info.max},
                               std::pair{"step", &info.step}, std::pair{"precision", &precision}}) {
        ModOpenError result = schema_number(object, key, *target, detail);
        if (result != ModOpenError::Good) {
            return result;
        }
    }
    info.precision = to_precision(precision);
    auto percent = object.find("percent");
    if (percent != object.end()) {
        if (!percent->is_boolean()) {
            detail = "percent";
            return ModOpenError::IncorrectConfigSchemaType;
        }
        info.percent = percent->get<bool>();
    }
    ModOpenError result = schema_number(object, "default", info.default_value, detail);
    if (result != ModOpenError::Good) {
        return result;
    }
    option.info = info;
    return ModOpenError::Good;
}

// Handles two types in one function, chosen by option.type, which the caller must have set
// beforehand. Anything other than String is treated as Bool. An absent default keeps the info
// struct's initial value.
ModOpenError parse_string_or_bool(const json& object, ConfigOption& option, std::string& detail) {
    auto it = object.find("default");
    if (option.type == ConfigOptionType::String) {
        config::StringOptionInfo info;
        if (it != object.end()) {
            if (!it->is_string()) {
                detail = "default";
                return ModOpenError::IncorrectConfigSchemaType;
            }
            info.default_value = it->get<std::string>();
        }
        option.info = std::move(info);
        return ModOpenError::Good;
    }
    config::BoolOptionInfo info;
    if (it != object.end()) {
        if (!it->is_boolean()) {
            detail = "default";
            return ModOpenError::IncorrectConfigSchemaType;
        }
        info.default_value = it->get<bool>();
    }
    option.info = info;
    return ModOpenError::Good;
}

// The values of a "disabled_from" or "hidden_from" object; empty when invalid.
std::vector<ConfigValue> dependency_values(const json& dependency, const config::Config& config,
                                           std::string& controlling_id) {
    if (!dependency.is_object()) {
        return {};
    }
    auto id = dependency.find("id");
    auto matches = dependency.find("matches");
    // A malformed object, an unknown controlling option and a match list without a usable first
    // entry all end in an empty result, which the caller turns into a single error code.
    if (id == dependency.end() || !id->is_string() || matches == dependency.end()) {
        return {};
    }
    controlling_id = id->get<std::string>();
    if (!config.has_option(controlling_id)) {
        return {};
    }
    const ConfigOption& controlling = config.get_option_by_id(controlling_id);
    std::vector<ConfigValue> values;
    // The shape of "matches" follows the type of the controlling option: one boolean for a Bool,
    // an array of keys for an Enum. Number and String options cannot control others, so they fall
    // through with no values.
    if (controlling.type == ConfigOptionType::Bool) {
        if (matches->is_boolean()) {
            values.emplace_back(matches->get<bool>());
        }
    } else if (controlling.type == ConfigOptionType::Enum && matches->is_array()) {
        const auto& options = std::get<config::EnumOptionInfo>(controlling.info).options;
        for (const json& match : *matches) {
            if (!match.is_string()) {
                break;
            }
            auto found = config::find_enum_option_by_key(options, match.get<std::string>());
            if (found == options.end()) {
                // With the options Low and High, the list ["Low", "Typo", "High"] yields only the
                // value of Low and is still accepted, while ["Typo", "Low"] yields nothing and is
                // rejected by the caller.
                break; // the list ends at the first string that names no value
            }
            values.emplace_back(found->value);
        }
    }
    return values;
}

// Counted before anything is parsed, from the arrays' sizes alone.
bool schema_within_bounds(const json& options) {
    if (options.size() > max_schema_options) {
        return false;
    }
    // One total covers the whole schema, not each option. An option with 3 entries in "options"
    // and 2 in the "matches" of its "hidden_from" adds 5. Elements count whatever their type,
    // since only the sizes are looked at.
    std::size_t strings = 0;
    auto count = [&](const json& object, const char* key) {
        auto it = object.find(key);
        if (it != object.end() && it->is_array()) {
            strings += it->size();
        }
    };
    for (const json& option : options) {
        // Elements that are not objects have nothing to count here; parse_config_option rejects
        // them later as lacking an "id".
        if (!option.is_object()) {
            continue;
        }
        count(option, "options");
        for (const char* dependency : {"disabled_from", "hidden_from"}) {
            auto it = option.find(dependency);
            if (it != option.end() && it->is_object()) {
                count(*it, "matches");
            }
        }
    }
    return strings <= max_schema_strings;
}

// Works in two passes over the same array: the first checks and adds the options, the second links
// them. The schema itself is optional, but once present it must hold an "options" array. On an
// error, options added before it remain in config.
ModOpenError parse_config_schema(const json& manifest, config::Config* config, std::string& detail) {
    auto schema = manifest.find("config_schema");
    if (schema == manifest.end()) {
        return ModOpenError::Good;
    }
    if (!schema->is_object()) {
        detail = "config_schema";
        return ModOpenError::IncorrectManifestFieldType;
    }
    auto options = schema->find("options");
    if (options == schema->end()) {
        detail = "options";
        return ModOpenError::MissingConfigSchemaField;
    }
    if (!options->is_array()) {
        detail = "options";
        return ModOpenError::IncorrectManifestFieldType;
    }
    if (!schema_within_bounds(*options)) {
        detail = "options";
        return ModOpenError::ConfigSchemaTooLarge;
    }
    for (const json& option : *options) {
        ModOpenError result = parse_config_option(option, config, detail);
        if (result != ModOpenError::Good) {
            return result;
        }
    }
    // With a null config the options are checked but stored nowhere, and the dependencies are not
    // examined, because resolving them needs the stored options.
    if (config == nullptr) {
        return ModOpenError::Good;
    }
    // Second pass, once every option exists: an option may depend on a later one.
    for (const json& option : *options) {
        ModOpenError result = parse_option_dependencies(option, *config, detail);
        if (result != ModOpenError::Good) {
            return result;
        }
    }
    return ModOpenError::Good;
}

} // namespace

// Rejects ids that could not serve as a single path component: empty ones, the two dot names, and
// those with a slash, backslash or control character. The limit counts bytes, not characters, so
// 250 bytes pass and 251 do not.
bool is_valid_mod_id(const std::string& id) {
    if (id.empty() || id == "." || id == ".." || id.size() > 250) {
        return false;
    }
    for (char c : id) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would compare below
        // 0x20; the cast lets them through.
        auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

// Splits "id" or "id:version" at the first colon. The id is "*", ".", or a letter or underscore
// followed by letters, digits and underscores, so "core_2:1.4.0" passes and "2core" does not.
// Nothing is appended to out on failure.
bool parse_dependency_string(const std::string& text, std::vector<Dependency>& out) {
    const std::size_t colon = text.find(':');
    // Without a colon, find returns npos and substr then takes the whole text as the id.
    const std::string id = text.substr(0, colon);
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    bool valid = id == "*" || id == ".";
    if (!valid && !id.empty() && is_letter(id[0])) {
        valid = true;
        for (char c : id) {
            valid = valid && (is_letter(c) || is_digit(c));
        }
    }
    if (!valid) {
        return false;
    }
    Version version{0, 0, 0, {}};
    // The npos test must come first, since npos + 1 wraps to 0 and would parse the id as a
    // version. Without a colon the version stays 0.0.0.
    if (colon != std::string::npos && !Version::from_string(std::string_view(text).substr(colon + 1), version)) {
        return false;
    }
    out.push_back({id, version, false});
    return true;
}

ModOpenError parse_config_option(const json& option, config::Config* config, std::string& detail) {
    static const json empty_object = json::object();
    // An element that is not an object is read as an empty one, so it fails on the required "id"
    // with the ordinary missing-field error and needs no code of its own.
    const json& object = option.is_object() ? option : empty_object;
    ConfigOption parsed;
    std::string type;
    for (auto [key, target, required] :
         {std::tuple{"id", &parsed.id, true}, std::tuple{"name", &parsed.name, true},
          std::tuple{"description", &parsed.description, false}, std::tuple{"type", &type, true}}) {
        ModOpenError result = schema_string(object, key, required, *target, detail);
        if (result != ModOpenError::Good) {
            return result;
        }
    }
    ModOpenError result;
    // Type names match exactly, case included: "enum" is rejected with "type" as the detail.
    if (type == "Enum") {
        parsed.type = ConfigOptionType::Enum;
        result = parse_enum(object, parsed, detail);
    } else if (type == "Number") {
        parsed.type = ConfigOptionType::Number;
        result = parse_number(object, parsed, detail);
    } else if (type == "String" || type == "Bool") {
        parsed.type = type == "String" ? ConfigOptionType::String : ConfigOptionType::Bool;
        result = parse_string_or_bool(object, parsed, detail);
    } else {
        detail = "type";
        return ModOpenError::IncorrectConfigSchemaType;
    }
    // Only a fully parsed option reaches the config; a null config means the caller wants the
    // check alone.
    if (result == ModOpenError::Good && config != nullptr) {
        config->add_option(parsed);
    }
    return result;
}

// Requires that parse_config_option has already accepted this same element: at("id") and get would
// throw if the id were missing or not a string. An option may carry both kinds of dependency, and
// each is checked and added independently.
ModOpenError parse_option_dependencies(const json& option, config::Config& config, std::string& detail) {
    const std::string id = option.at("id").get<std::string>();
    struct Kind {
        const char* key;
        ModOpenError error;
        bool hide;
    };
    for (Kind kind : {Kind{"disabled_from", ModOpenError::InvalidDisableOptionDependency, false},
                      Kind{"hidden_from", ModOpenError::InvalidHideOptionDependency, true}}) {
        auto it = option.find(kind.key);
        if (it == option.end()) {
            continue;
        }
        std::string controlling_id;
        std::vector<ConfigValue> values = dependency_values(*it, config, controlling_id);
        if (values.empty()) {
            detail = kind.key;
            return kind.error;
        }
        if (kind.hide) {
            config.add_hide_dependency(id, controlling_id, std::move(values));
        } else {
            config.add_disable_dependency(id, controlling_id, std::move(values));
        }
    }
    return ModOpenError::Good;
}

// Fills the record field by field and stops at the first failure, so the order of the reads
// decides which error a manifest with several mistakes reports. The record may then be partly
// filled and is to be used only when the result is Good.
ModOpenError parse_mod_manifest(ModInfo& record, const std::vector<std::uint8_t>& manifest_data,
                                std::string& detail, config::Config* config) {
    detail.clear();
    // The trailing arguments are no callback, no exceptions and no comments allowed: malformed
    // text gives a discarded value, tested below, instead of a throw.
    json manifest = json::parse(manifest_data.begin(), manifest_data.end(), nullptr, false, false);
    if (manifest.is_discarded()) {
        return ModOpenError::FailedToParseManifest;
    }
    if (!manifest.is_object()) {
        return ModOpenError::InvalidManifestSchema;
    }
    std::string game_id;
    ModOpenError result = read_string(manifest, "game_id", true, game_id, detail);
    if (result != ModOpenError::Good) {
        return result;
    }
    record.mod_game_ids.push_back(game_id);
    for (auto [key, target, required] :
         {std::tuple{"id", &record.mod_id, true}, std::tuple{"display_name", &record.display_name, true},
          std::tuple{"description", &record.description, false},
          std::tuple{"short_description", &record.short_description, false}}) {
        result = read_string(manifest, key, required, *target, detail);
        if (result != ModOpenError::Good) {
            return result;
        }
    }
    if (!is_valid_mod_id(record.mod_id)) {
        detail = "id";
        return ModOpenError::InvalidManifestSchema;
    }
    // Each || runs the next reader only if the previous one returned Good, so result holds the
    // first failure when the branch is taken. Required dependencies are read before optional ones
    // and therefore come first in record.dependencies.
    if ((result = read_version(manifest, "version", ModOpenError::InvalidVersionString, record.version, detail)) !=
            ModOpenError::Good ||
        (result = read_string_array(manifest, "authors", true, record.authors, detail)) != ModOpenError::Good ||
        (result = read_version(manifest, "minimum_tarnix_version", ModOpenError::InvalidMinimumTarnixVersionString,
                               record.minimum_tarnix_version, detail)) != ModOpenError::Good ||
        (result = read_bool(manifest, "enabled_by_default", true, record.enabled_by_default, detail)) !=
            ModOpenError::Good ||
        (result = read_bool(manifest, "custom_gamemode", false, record.custom_gamemode, detail)) !=
            ModOpenError::Good ||
        (result = read_dependencies(manifest, "dependencies", false, record, detail)) != ModOpenError::Good ||
        (result = read_dependencies(manifest, "optional_dependencies", true, record, detail)) !=
            ModOpenError::Good ||
        (result = read_native_libraries(manifest, record, detail)) != ModOpenError::Good) {
        return result;
    }
    return parse_config_schema(manifest, config, detail);
}

} // namespace tarnix::mods
