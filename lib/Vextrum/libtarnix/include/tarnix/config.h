#pragma once

// One settings tab: typed options with saved and pending values, change
// callbacks, disable and hide dependencies between options, and the queue of
// UI updates that the settings screen drains. Stored as a JSON file
// (config_files.cpp).
//
// A Config has no lock of its own; its owner serialises access.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnix::config {

// Alternatives in this order: none, enum value, number, string, bool.
// std::variant's equality is the one the store needs: same alternative and
// equal content (so a NaN equals nothing), two nones are equal.
using ConfigValue = std::variant<std::monostate, std::uint32_t, double, std::string, bool>;

enum class OptionChangeContext : std::uint32_t { Load = 0, Pending = 1, Saved = 2 };

enum class ConfigOptionType : std::uint32_t { None = 0, Enum = 1, Number = 2, String = 3, Bool = 4 };

struct EnumOption {
    std::uint32_t value = 0;
    std::string key;  // written to the file; matched ignoring ASCII case
    std::string name; // shown in the UI
};

struct EnumOptionInfo {
    std::vector<EnumOption> options;
    std::uint32_t default_value = 0;
};

// Range, step and precision are for the UI and the file form; the store
// neither clamps nor rounds.
struct NumberOptionInfo {
    double min = 0;
    double max = 0;
    double step = 0;
    std::int32_t precision = 0; // digits after the decimal point; 0 = whole numbers
    bool percent = false;
    double default_value = 0;
};

struct StringOptionInfo {
    std::string default_value;
};

struct BoolOptionInfo {
    bool default_value = false;
};

// Alternative index equals the ConfigOptionType value.
using ConfigOptionInfo =
    std::variant<std::monostate, EnumOptionInfo, NumberOptionInfo, StringOptionInfo, BoolOptionInfo>;

struct ConfigOption {
    std::string id;
    std::string name;
    std::string description;
    bool hidden = false; // never shown, still stored
    ConfigOptionType type = ConfigOptionType::None;
    ConfigOptionInfo info;
};

// The default of an option as a value; throws std::bad_variant_access when
// the option's type and info disagree.
ConfigValue default_value_of(const ConfigOption& option);

struct DependencyGraph {
    std::unordered_map<std::size_t, std::set<std::size_t>> dependents_by_controller;
    // One list per dependent, shared by all its controllers.
    std::unordered_map<std::size_t, std::vector<ConfigValue>> values_by_dependent;
};

struct ConfigSchema {
    std::vector<ConfigOption> options; // index = position, never changes
    std::unordered_map<std::string, std::size_t> index_by_id;
    DependencyGraph disable_dependencies;
    DependencyGraph hide_dependencies;

    static void add_option_dependency(DependencyGraph& graph, std::size_t dependent_index,
                                      std::size_t controlling_index, std::vector<ConfigValue> values);
    // For each dependent of the controller: whether `value` is one of its values.
    static std::map<std::size_t, bool> evaluate_dependents(const DependencyGraph& graph, std::size_t controlling_index,
                                                           const ConfigValue& value);
};

enum class OptionUpdateKind : std::uint32_t {
    Disabled = 0,
    Hidden = 1,
    StatusText = 2,
    EnumValueDisabled = 3,
    Value = 4,
    Description = 5,
};

struct OptionUpdate {
    std::size_t option_index = 0;
    std::vector<OptionUpdateKind> kinds; // in the order queued, repeats kept
};

using OptionChangeCallback = std::function<void(ConfigValue new_value, ConfigValue old_value, OptionChangeContext)>;
using OptionDeserializer = std::function<ConfigValue(const nlohmann::json&)>;
using OptionSerializer = std::function<nlohmann::json(const ConfigValue&)>;
using ConfigValueMap = std::unordered_map<std::string, ConfigValue>;

// ASCII case-insensitive key match; end() when none.
std::vector<EnumOption>::const_iterator find_enum_option_by_key(const std::vector<EnumOption>& options,
                                                                const std::string& key);
std::vector<EnumOption>::const_iterator find_enum_option_by_value(const std::vector<EnumOption>& options,
                                                                  std::uint32_t value);
// True for an empty list; false when the key is taken; else whether the value is free.
bool is_new_enum_option(const std::vector<EnumOption>& options, const std::string& key, std::uint32_t value);

// The folder a config is stored in: the application folder, or its
// "mod_config" subfolder for a mod's config.
std::filesystem::path get_config_storage_dir(bool is_mod_config);

class Config {
public:
    Config(std::string name, std::string id, bool requires_confirmation = false);

    std::string name;
    std::string id;
    bool requires_confirmation = false;
    std::set<std::size_t> modified_options;
    bool is_mod_config = false;
    std::string file_name;
    std::string mod_version;
    ConfigSchema schema;
    ConfigValueMap saved_values;
    ConfigValueMap pending_values;
    std::unordered_map<std::size_t, OptionChangeCallback> change_callbacks;
    std::function<void()> load_callback;
    std::function<void()> save_callback;
    std::vector<OptionUpdate> option_updates;
    std::set<std::size_t> disabled_options;
    std::set<std::size_t> hidden_options;
    std::unordered_map<std::size_t, std::string> status_texts;
    std::unordered_map<std::size_t, std::set<std::uint32_t>> disabled_enum_values;
    std::unordered_map<std::string, OptionDeserializer> option_deserializers;
    std::unordered_map<std::string, OptionSerializer> option_serializers;

    void set_id(const std::string& new_id);
    void set_mod_version(const std::string& version) { mod_version = version; }

    // Declaration.
    void add_option(const ConfigOption& option);
    void add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                         const std::vector<EnumOption>& options, std::uint32_t default_value, bool hidden = false);
    void add_number_option(const std::string& id, const std::string& name, const std::string& description, double min,
                           double max, double step, std::int32_t precision, bool percent, double default_value,
                           bool hidden = false);
    void add_percent_option(const std::string& id, const std::string& name, const std::string& description,
                            double default_value, bool hidden = false);
    void add_bool_option(const std::string& id, const std::string& name, const std::string& description,
                         bool default_value, bool hidden = false);
    void add_option_change_callback(const std::string& id, OptionChangeCallback callback);
    void add_disable_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                std::vector<ConfigValue> values);
    void add_disable_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                std::uint32_t value);
    void add_disable_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                std::uint32_t value1, std::uint32_t value2);
    void add_hide_dependency(const std::string& dependent_id, const std::string& controlling_id,
                             std::vector<ConfigValue> values);
    void add_hide_dependency(const std::string& dependent_id, const std::string& controlling_id, std::uint32_t value);
    void add_hide_dependency(const std::string& dependent_id, const std::string& controlling_id, std::uint32_t value1,
                             std::uint32_t value2);
    void set_option_serializer(const std::string& id, OptionSerializer serializer);
    void set_option_deserializer(const std::string& id, OptionDeserializer deserializer);

    // Queries.
    ConfigSchema& get_config_schema() { return schema; }
    const ConfigSchema& get_config_schema() const { return schema; }
    bool has_option(const std::string& id) const;
    const ConfigOption& get_option_by_id(const std::string& id) const; // throws std::out_of_range
    const ConfigOption& get_option_by_index(std::size_t index) const;  // throws std::out_of_range
    ConfigValue get_option_default_value(const std::string& id) const; // none when undeclared
    ConfigValue lookup_option_value(const std::string& id, const ConfigValueMap& table) const;
    ConfigValue get_option_value(const std::string& id) const;
    ConfigValue get_pending_option_value(const std::string& id) const;
    bool has_pending_changes() const { return !modified_options.empty(); }
    bool is_option_disabled(std::size_t index) const;
    bool is_option_hidden(std::size_t index) const;
    std::string get_option_status_text(std::size_t index) const;
    bool is_enum_value_disabled(std::size_t index, std::uint32_t value) const;

    // Changes.
    void set_option_value(const std::string& id, ConfigValue value);
    void commit_option(const std::string& id);
    void revert_pending_values();
    void set_option_disabled(const std::string& id, bool disabled);
    void set_option_status_text(const std::string& id, const std::string& text);
    void set_option_description(const std::string& id, const std::string& text);
    void set_enum_value_disabled(const std::string& id, std::uint32_t value, bool disabled);
    void queue_option_update(std::size_t index, OptionUpdateKind kind);
    void update_option_modified(const std::string& id);
    void notify_option_change(const std::string& id, const ConfigValue& new_value, const ConfigValue& old_value,
                              OptionChangeContext context);
    void commit_option_value(const ConfigOption& option);
    void update_option_dependencies(std::size_t index);

    // Storage (config_files.cpp). `check` may reject the read document.
    bool load(const std::function<bool(const nlohmann::json&)>& check = {});
    bool save();
    // load() and save() on the file's text held in memory: no backup is read,
    // nothing is moved aside or written (a text with no usable document leaves
    // the defaults, unsaved). The fuzz drivers use them.
    bool load_text(std::string_view text, const std::function<bool(const nlohmann::json&)>& check = {});
    std::string save_text();
    nlohmann::json to_json() const;
    nlohmann::json values_to_json() const;
    bool write_json_file(const nlohmann::json& document);
    ConfigValue option_value_from_json(const nlohmann::json& j, const ConfigOption& option) const;
    std::filesystem::path file_path() const;

private:
    ConfigValueMap& current_values() { return requires_confirmation ? pending_values : saved_values; }
    // Index of a declared id, or npos.
    std::size_t index_of(const std::string& id) const;
    void commit_all();
    bool take_document(bool have_document, const nlohmann::json& document,
                       const std::function<bool(const nlohmann::json&)>& check, bool write_defaults);
};

// A config for a mod: named "Mod Config", empty id, stored in "mod_config".
Config create_mod_config();

} // namespace tarnix::config
