// The JSON file of a settings tab.

#include <cmath>
#include <limits>

#include "tarnix/config.h"
#include "tarnix/file_utils.h"
#include "tarnix/game_registry.h"

namespace tarnix::config {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path get_config_storage_dir(bool is_mod_config) {
    fs::path dir = get_config_path();
    return is_mod_config ? dir / "mod_config" : dir;
}

fs::path Config::file_path() const { return get_config_storage_dir(is_mod_config) / file_name; }

namespace {

// Truncates toward zero into the signed 32-bit range; NaN writes 0.
std::int32_t to_whole_number(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The range is checked before the cast because converting a double that does not fit an int32
    // is undefined. For example 3e9 gives 2147483647, while -2.9 passes both checks and becomes
    // -2.
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

// A settings file is an object; a mod's keeps its values in an object (or
// null, or nothing) under "storage". Anything else counts as damaged.
bool usable_document(const json& document, bool is_mod_config) {
    if (!document.is_object()) {
        return false;
    }
    if (!is_mod_config) {
        return true;
    }
    // A mod file with no "storage" member or a null one still counts as usable; take_document then
    // gives its options their defaults instead of treating the file as damaged.
    auto storage = document.find("storage");
    return storage == document.end() || storage->is_object() || storage->is_null();
}

} // namespace

// Walks the schema and writes one member per option id. An option is left out when its value holds
// another variant alternative than its type calls for, when an enum value matches no choice, or
// when its type is None. On the next load a left-out option is handled like a null member.
json Config::values_to_json() const {
    json out = json::object();
    for (const ConfigOption& option : schema.options) {
        ConfigValue value = get_option_value(option.id);
        // A registered serializer takes precedence over the option type; an empty function in the
        // map falls through to the switch.
        if (auto s = option_serializers.find(option.id); s != option_serializers.end() && s->second) {
            out[option.id] = s->second(value);
            continue;
        }
        switch (option.type) {
        case ConfigOptionType::Enum: {
            const auto& info = std::get<EnumOptionInfo>(option.info);
            if (const auto* v = std::get_if<std::uint32_t>(&value)) {
                auto choice = find_enum_option_by_value(info.options, *v);
                if (choice != info.options.end()) {
                    // Enums are stored by key, not by number, so a choice's numeric value can
                    // change without breaking existing files. option_value_from_json looks the key
                    // up again.
                    out[option.id] = choice->key;
                }
            }
            break;
        }
        case ConfigOptionType::Number: {
            const auto& info = std::get<NumberOptionInfo>(option.info);
            if (const auto* v = std::get_if<double>(&value)) {
                // With precision 0 the value is written as an integer, so 3.7 is stored as 3.
                // Loading accepts both integer and floating-point numbers and yields a double
                // either way.
                if (info.precision == 0) {
                    out[option.id] = to_whole_number(*v);
                } else {
                    out[option.id] = *v;
                }
            }
            break;
        }
        case ConfigOptionType::String:
            if (const auto* v = std::get_if<std::string>(&value)) {
                out[option.id] = *v;
            }
            break;
        case ConfigOptionType::Bool:
            if (const auto* v = std::get_if<bool>(&value)) {
                out[option.id] = *v;
            }
            break;
        case ConfigOptionType::None: break;
        }
    }
    return out;
}

json Config::to_json() const {
    if (!is_mod_config) {
        return values_to_json();
    }
    json out = json::object();
    // Loading takes option values from "storage" alone; the members beside it are visible to the
    // caller's check, which receives the whole document.
    out["mod_id"] = id;
    out["mod_version"] = mod_version;
    out["tarnix_version"] = get_project_version().to_string();
    out["storage"] = values_to_json();
    return out;
}

// Turns one JSON member into an option value. A null, a wrong type or an unknown enum key ends at
// the default, so one bad member does not spoil the others. A custom deserializer is also called
// with null when the member is missing.
ConfigValue Config::option_value_from_json(const json& j, const ConfigOption& option) const {
    if (auto d = option_deserializers.find(option.id); d != option_deserializers.end() && d->second) {
        // A deserializer that meets a value of a type it does not expect must not
        // stop the start-up: the option keeps its default.
        try {
            return d->second(j);
        } catch (const json::exception&) {
            return default_value_of(option);
        }
    }
    switch (option.type) {
    case ConfigOptionType::Enum:
        if (j.is_string()) {
            const auto& info = std::get<EnumOptionInfo>(option.info);
            auto choice = find_enum_option_by_key(info.options, j.get_ref<const std::string&>());
            if (choice != info.options.end()) {
                return choice->value;
            }
        }
        break;
    case ConfigOptionType::Number:
        if (j.is_number()) {
            return j.get<double>();
        }
        break;
    case ConfigOptionType::String:
        if (j.is_string()) {
            return j.get<std::string>();
        }
        break;
    case ConfigOptionType::Bool:
        if (j.is_boolean()) {
            return j.get<bool>();
        }
        break;
    case ConfigOptionType::None: return std::monostate{};
    }
    return default_value_of(option);
}

// The shape test goes into the reader, so a file that parses but has the wrong layout is moved
// aside and its backup tried, just like one that does not parse.
bool Config::load(const std::function<bool(const json&)>& check) {
    json document;
    const bool have_document = read_json_with_backups(
        file_path(), document, [&](const json& d) { return usable_document(d, is_mod_config); });
    return take_document(have_document, document, check, true);
}

// Applies settings from text in the same way as load, but passes false so that unusable text does
// not cause a settings file to be written.
bool Config::load_text(std::string_view text, const std::function<bool(const json&)>& check) {
    json document;
    const bool have_document =
        read_json_text(text, document, [&](const json& d) { return usable_document(d, is_mod_config); });
    return take_document(have_document, document, check, false);
}

// Shared second half of load and load_text. It returns false only when the caller's check refuses
// the document, and that happens before any value changes; having no document at all still counts
// as success.
bool Config::take_document(bool have_document, const json& document, const std::function<bool(const json&)>& check,
                           bool write_defaults) {
    const json* source = &document;
    json missing_storage; // null: every option takes its default
    if (have_document && check && !check(document)) {
        return false;
    }
    if (have_document && is_mod_config) {
        auto storage = document.find("storage");
        source = storage == document.end() ? &missing_storage : &*storage;
    }

    if (!have_document) {
        revert_pending_values();
        // Only a non-mod config read from disk writes its file here, so the file exists after a
        // first start.
        if (!is_mod_config && write_defaults) {
            save();
        }
        for (std::size_t i = 0; i < schema.options.size(); i++) {
            update_option_dependencies(i);
        }
        option_updates.clear();
        return true;
    }

    // Stands in for a missing member, so that absent and null members take the same path through
    // option_value_from_json.
    static const json null_member;
    for (const ConfigOption& option : schema.options) {
        const json* member = &null_member;
        if (source->is_object()) {
            if (auto it = source->find(option.id); it != source->end()) {
                member = &*it;
            }
        }
        ConfigValue value = option_value_from_json(*member, option);
        saved_values[option.id] = value;
        // Both maps receive the same value, so a freshly loaded config has no difference waiting
        // for confirmation.
        if (requires_confirmation) {
            pending_values[option.id] = value;
        }
        // Sent once this option's value is stored; options later in the schema have not been
        // loaded yet at this point.
        notify_option_change(option.id, value, value, OptionChangeContext::Load);
    }
    // A second pass, because an option may depend on one that comes later in the schema. The
    // update list is cleared after it, so nothing queued during loading remains.
    for (std::size_t i = 0; i < schema.options.size(); i++) {
        update_option_dependencies(i);
    }
    option_updates.clear();
    if (load_callback) {
        load_callback();
    }
    return true;
}

// Commits first, so that to_json runs on the committed values.
bool Config::save() {
    commit_all();
    return write_json_file(to_json());
}

// Commits like save but returns the text; write_json_file and its save_callback are not involved.
std::string Config::save_text() {
    commit_all();
    return json_text(to_json());
}

// Writes to the temporary file beside the target, and only a complete one replaces it, so a failed
// write leaves the previous settings in place. The callback runs after a failure too; only the
// return value tells the two apart.
bool Config::write_json_file(const json& document) {
    const fs::path path = file_path();
    bool result = false;
    std::ofstream file = open_output_file_with_backup(path);
    if (file.is_open()) {
        file << json_text(document);
        // Closed before the state is tested, since buffered data may fail to write only at this
        // point.
        file.close();
        result = file.good() && finalize_output_file_with_backup(path);
    }
    if (save_callback) {
        save_callback();
    }
    return result;
}

} // namespace tarnix::config
