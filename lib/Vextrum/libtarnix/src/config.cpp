/*
 * Keeps a list of typed options with their saved values and, when confirmation is required, a
 * second table of pending values that reach the saved one only on commit. An option's position in
 * the schema is its index, and callbacks, dependencies, modified marks and disabled or hidden sets
 * refer to it by that index. A new value is stored first, then the option's callback runs, then
 * the options that depend on it are disabled, enabled, hidden or shown. Changes that a display has
 * to follow are queued per option in option_updates. Options must be added before callbacks or
 * dependencies can name them.
 */
#include "tarnix/config.h"

#include <algorithm>
#include <stdexcept>

namespace tarnix::config {

namespace {
// Stands for an unknown option id. Being the largest size_t, it also fails the index range checks,
// as in update_option_dependencies.
constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Folds only A-Z and leaves other bytes alone, so key matching does not depend on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test must come first: std::equal gets no end for b and would read past it if b were
// shorter.
bool keys_match(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}
} // namespace

// std::get throws std::bad_variant_access when the option's info does not hold the record its type
// calls for. An option of type None has an empty value.
ConfigValue default_value_of(const ConfigOption& option) {
    switch (option.type) {
    case ConfigOptionType::Enum: return std::get<EnumOptionInfo>(option.info).default_value;
    case ConfigOptionType::Number: return std::get<NumberOptionInfo>(option.info).default_value;
    case ConfigOptionType::String: return std::get<StringOptionInfo>(option.info).default_value;
    case ConfigOptionType::Bool: return std::get<BoolOptionInfo>(option.info).default_value;
    case ConfigOptionType::None: break;
    }
    return std::monostate{};
}

// Finds the first key that is equal apart from ASCII case, or options.end(). The iterator points
// into the caller's vector and lasts no longer than that vector stays unchanged.
std::vector<EnumOption>::const_iterator find_enum_option_by_key(const std::vector<EnumOption>& options,
                                                                const std::string& key) {
    return std::find_if(options.begin(), options.end(), [&](const EnumOption& o) { return keys_match(o.key, key); });
}

std::vector<EnumOption>::const_iterator find_enum_option_by_value(const std::vector<EnumOption>& options,
                                                                  std::uint32_t value) {
    return std::find_if(options.begin(), options.end(), [&](const EnumOption& o) { return o.value == value; });
}

// Both the key and the value must be unused. With only "Low" = 0 present, "LOW" = 1 fails on the
// key and "High" = 0 on the value, while "High" = 1 is accepted.
bool is_new_enum_option(const std::vector<EnumOption>& options, const std::string& key, std::uint32_t value) {
    if (options.empty()) {
        return true;
    }
    if (find_enum_option_by_key(options, key) != options.end()) {
        return false;
    }
    return find_enum_option_by_value(options, value) == options.end();
}

// A controller can have several dependents, but the value list is kept by dependent alone: a later
// call for the same dependent in this graph replaces its list, whichever controller it names.
void ConfigSchema::add_option_dependency(DependencyGraph& graph, std::size_t dependent_index,
                                         std::size_t controlling_index, std::vector<ConfigValue> values) {
    graph.dependents_by_controller[controlling_index].insert(dependent_index);
    graph.values_by_dependent[dependent_index] = std::move(values);
}

// Maps each dependent of the controller to whether the value is in that dependent's list. The
// result also holds the dependents that do not match, so that the caller can undo an earlier
// disabling or hiding. An option that controls nothing gives an empty map.
std::map<std::size_t, bool> ConfigSchema::evaluate_dependents(const DependencyGraph& graph,
                                                              std::size_t controlling_index, const ConfigValue& value) {
    std::map<std::size_t, bool> result;
    auto it = graph.dependents_by_controller.find(controlling_index);
    if (it == graph.dependents_by_controller.end()) {
        return result;
    }
    for (std::size_t dependent : it->second) {
        bool matches = false;
        auto values = graph.values_by_dependent.find(dependent);
        if (values != graph.values_by_dependent.end()) {
            // Values are equal only when they hold the same type as well as the same content: an
            // unsigned 1 does not match a double 1.0.
            matches = std::find(values->second.begin(), values->second.end(), value) != values->second.end();
        }
        result[dependent] = matches;
    }
    return result;
}

// The file name is built from the member id because the parameter id_ has already been moved from.
// This needs id to be declared before file_name in the class.
Config::Config(std::string name_, std::string id_, bool requires_confirmation_)
    : name(std::move(name_)), id(std::move(id_)), requires_confirmation(requires_confirmation_),
      file_name(id + ".json") {}

Config create_mod_config() {
    Config config("Mod Config", "", false);
    // The empty id would leave ".json" as the file name, so the name is cleared.
    config.file_name.clear();
    config.is_mod_config = true;
    return config;
}

void Config::set_id(const std::string& new_id) {
    id = new_id;
    file_name = new_id + ".json";
}

std::size_t Config::index_of(const std::string& option_id) const {
    auto it = schema.index_by_id.find(option_id);
    return it == schema.index_by_id.end() ? npos : it->second;
}

// Appends the option, so its index is the count before the call: the first gets 0, the second 1.
// Removing or reordering options would break everything stored by index. The saved value is set to
// the default, replacing any held under that id. When an id is added again, the older entry stays
// in the list but lookups by id find the new one.
void Config::add_option(const ConfigOption& option) {
    ConfigValue def = default_value_of(option); // a type/info mismatch throws before anything changes
    std::size_t index = schema.options.size();
    schema.options.push_back(option);
    schema.index_by_id[option.id] = index;
    saved_values[option.id] = def;
    // set_option_value ignores ids with no entry in the table it writes, so the pending table
    // needs its entry from the start.
    if (requires_confirmation) {
        pending_values[option.id] = def;
    }
}

void Config::add_enum_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description, const std::vector<EnumOption>& options,
                             std::uint32_t default_value, bool hidden) {
    add_option(ConfigOption{option_id, option_name, description, hidden, ConfigOptionType::Enum,
                            EnumOptionInfo{options, default_value}});
}

void Config::add_number_option(const std::string& option_id, const std::string& option_name,
                               const std::string& description, double min, double max, double step,
                               std::int32_t precision, bool percent, double default_value, bool hidden) {
    add_option(ConfigOption{option_id, option_name, description, hidden, ConfigOptionType::Number,
                            NumberOptionInfo{min, max, step, precision, percent, default_value}});
}

void Config::add_percent_option(const std::string& option_id, const std::string& option_name,
                                const std::string& description, double default_value, bool hidden) {
    add_number_option(option_id, option_name, description, 0, 100, 1, 0, true, default_value, hidden);
}

void Config::add_bool_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description, bool default_value, bool hidden) {
    add_option(ConfigOption{option_id, option_name, description, hidden, ConfigOptionType::Bool,
                            BoolOptionInfo{default_value}});
}

// An unknown id is ignored, so the option must be added first. A second callback for the same
// option replaces the first.
void Config::add_option_change_callback(const std::string& option_id, OptionChangeCallback callback) {
    std::size_t index = index_of(option_id);
    if (index != npos) {
        change_callbacks[index] = std::move(callback);
    }
}

// Dropped silently unless both options exist already. This only records the rule: the dependent's
// state changes when update_option_dependencies next runs for the controller.
void Config::add_disable_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                    std::vector<ConfigValue> values) {
    std::size_t dependent = index_of(dependent_id);
    std::size_t controller = index_of(controlling_id);
    if (dependent != npos && controller != npos) {
        ConfigSchema::add_option_dependency(schema.disable_dependencies, dependent, controller, std::move(values));
    }
}

// Suits an enum controller, since the value is stored as an unsigned integer. A controller with
// another type of value needs the overload that takes a list.
void Config::add_disable_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                    std::uint32_t value) {
    add_disable_dependency(dependent_id, controlling_id, std::vector<ConfigValue>{value});
}

void Config::add_disable_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                    std::uint32_t value1, std::uint32_t value2) {
    add_disable_dependency(dependent_id, controlling_id, std::vector<ConfigValue>{value1, value2});
}

void Config::add_hide_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                 std::vector<ConfigValue> values) {
    std::size_t dependent = index_of(dependent_id);
    std::size_t controller = index_of(controlling_id);
    if (dependent != npos && controller != npos) {
        ConfigSchema::add_option_dependency(schema.hide_dependencies, dependent, controller, std::move(values));
    }
}

void Config::add_hide_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                 std::uint32_t value) {
    add_hide_dependency(dependent_id, controlling_id, std::vector<ConfigValue>{value});
}

void Config::add_hide_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                 std::uint32_t value1, std::uint32_t value2) {
    add_hide_dependency(dependent_id, controlling_id, std::vector<ConfigValue>{value1, value2});
}

// Kept by id and not by index, without a check that the option exists, so it may be set before the
// option is added.
void Config::set_option_serializer(const std::string& option_id, OptionSerializer serializer) {
    option_serializers[option_id] = std::move(serializer);
}

void Config::set_option_deserializer(const std::string& option_id, OptionDeserializer deserializer) {
    option_deserializers[option_id] = std::move(deserializer);
}

bool Config::has_option(const std::string& option_id) const { return schema.index_by_id.contains(option_id); }

// The reference points into the option vector, so adding an option can leave it dangling.
const ConfigOption& Config::get_option_by_id(const std::string& option_id) const {
    std::size_t index = index_of(option_id);
    if (index == npos) {
        throw std::out_of_range("Option ID not found: " + option_id);
    }
    return schema.options[index];
}

const ConfigOption& Config::get_option_by_index(std::size_t index) const {
    if (index >= schema.options.size()) {
        throw std::out_of_range("Option index out of range: " + std::to_string(index));
    }
    return schema.options[index];
}

ConfigValue Config::get_option_default_value(const std::string& option_id) const {
    std::size_t index = index_of(option_id);
    return index == npos ? ConfigValue{} : default_value_of(schema.options[index]);
}

// A value missing from the table falls back to the option's default, and an unknown id to a
// default-constructed value, so this lookup does not throw for a missing id.
ConfigValue Config::lookup_option_value(const std::string& option_id, const ConfigValueMap& table) const {
    auto it = table.find(option_id);
    return it != table.end() ? it->second : get_option_default_value(option_id);
}

ConfigValue Config::get_option_value(const std::string& option_id) const {
    return lookup_option_value(option_id, saved_values);
}

// Useful with requires_confirmation only, because add_option fills the pending table just for such
// configs.
ConfigValue Config::get_pending_option_value(const std::string& option_id) const {
    return lookup_option_value(option_id, pending_values);
}

bool Config::is_option_disabled(std::size_t index) const { return disabled_options.contains(index); }

// An option is hidden either by its own definition, which dependencies cannot undo, or by a
// dependency through hidden_options.
bool Config::is_option_hidden(std::size_t index) const {
    return (index < schema.options.size() && schema.options[index].hidden) || hidden_options.contains(index);
}

std::string Config::get_option_status_text(std::size_t index) const {
    auto it = status_texts.find(index);
    return it == status_texts.end() ? std::string{} : it->second;
}

bool Config::is_enum_value_disabled(std::size_t index, std::uint32_t value) const {
    auto it = disabled_enum_values.find(index);
    return it != disabled_enum_values.end() && it->second.contains(value);
}

// Stores the value without checking its type or range. An id with no entry in the current table is
// ignored.
void Config::set_option_value(const std::string& option_id, ConfigValue value) {
    ConfigValueMap& table = current_values();
    auto it = table.find(option_id);
    if (it == table.end()) {
        return;
    }
    // Copied before the entry is overwritten, since the callback needs both values. The callback
    // already finds the new value in the table, but dependents still have their former state.
    ConfigValue old_value = it->second;
    it->second = value;
    if (requires_confirmation) {
        update_option_modified(option_id);
        notify_option_change(option_id, value, old_value, OptionChangeContext::Pending);
    } else {
        notify_option_change(option_id, value, old_value, OptionChangeContext::Saved);
    }
    std::size_t index = index_of(option_id);
    if (index != npos) {
        update_option_dependencies(index);
    }
}

// Keeps modified_options equal to the options whose pending and saved values differ. With 1 saved,
// setting 2 marks the option and setting 1 again removes the mark.
void Config::update_option_modified(const std::string& option_id) {
    std::size_t index = index_of(option_id);
    if (index == npos) {
        return;
    }
    if (lookup_option_value(option_id, pending_values) != lookup_option_value(option_id, saved_values)) {
        modified_options.insert(index);
    } else {
        modified_options.erase(index);
    }
}

void Config::notify_option_change(const std::string& option_id, const ConfigValue& new_value,
                                  const ConfigValue& old_value, OptionChangeContext context) {
    std::size_t index = index_of(option_id);
    if (index == npos) {
        return;
    }
    auto it = change_callbacks.find(index);
    // While loading, the callback runs even when the value equals the old one, so its owner learns
    // the starting value. In the other contexts it runs on real changes only.
    if (it != change_callbacks.end() && it->second &&
        (context == OptionChangeContext::Load || new_value != old_value)) {
        it->second(new_value, old_value, context);
    }
}

// Leaves modified_options to the callers, which clear the mark after the callback has run.
void Config::commit_option_value(const ConfigOption& option) {
    ConfigValue pending = lookup_option_value(option.id, pending_values);
    ConfigValue previous = lookup_option_value(option.id, saved_values);
    saved_values[option.id] = pending;
    notify_option_change(option.id, pending, previous, OptionChangeContext::Saved);
}

void Config::commit_option(const std::string& option_id) {
    std::size_t index = index_of(option_id);
    if (index == npos) {
        return;
    }
    commit_option_value(schema.options[index]);
    modified_options.erase(index);
}

void Config::commit_all() {
    if (!requires_confirmation) {
        return;
    }
    // Callbacks run inside this loop and must not add options, since growing the vector would
    // invalidate the iteration.
    for (const ConfigOption& option : schema.options) {
        commit_option_value(option);
    }
    modified_options.clear();
}

void Config::revert_pending_values() {
    if (!requires_confirmation) {
        return;
    }
    // The marks go first, so callbacks run during the revert find no option marked as modified.
    modified_options.clear();
    for (const ConfigOption& option : schema.options) {
        ConfigValue saved = lookup_option_value(option.id, saved_values);
        ConfigValue previous = lookup_option_value(option.id, pending_values);
        pending_values[option.id] = saved;
        notify_option_change(option.id, saved, previous, OptionChangeContext::Pending);
    }
    for (std::size_t i = 0; i < schema.options.size(); i++) {
        queue_option_update(i, OptionUpdateKind::Value);
    }
    // A separate pass, so dependencies are judged once every pending value has been restored.
    for (std::size_t i = 0; i < schema.options.size(); i++) {
        update_option_dependencies(i);
    }
}

// Shares disabled_options with the disable dependencies, so a later change of a controlling option
// can override the state set here. Nothing is queued when the state stays the same.
void Config::set_option_disabled(const std::string& option_id, bool disabled) {
    std::size_t index = index_of(option_id);
    if (index == npos || is_option_disabled(index) == disabled) {
        return;
    }
    if (disabled) {
        disabled_options.insert(index);
    } else {
        disabled_options.erase(index);
    }
    queue_option_update(index, OptionUpdateKind::Disabled);
}

void Config::set_option_status_text(const std::string& option_id, const std::string& text) {
    std::size_t index = index_of(option_id);
    if (index == npos) {
        return;
    }
    status_texts[index] = text;
    queue_option_update(index, OptionUpdateKind::StatusText);
}

void Config::set_option_description(const std::string& option_id, const std::string& text) {
    std::size_t index = index_of(option_id);
    if (index == npos) {
        return;
    }
    schema.options[index].description = text;
    queue_option_update(index, OptionUpdateKind::Description);
}

// Only marks the choice as disabled: an option that holds this value now keeps it.
void Config::set_enum_value_disabled(const std::string& option_id, std::uint32_t value, bool disabled) {
    std::size_t index = index_of(option_id);
    if (index == npos) {
        return;
    }
    std::set<std::uint32_t>& values = disabled_enum_values[index];
    if (disabled) {
        values.insert(value);
    } else {
        values.erase(value);
    }
    queue_option_update(index, OptionUpdateKind::EnumValueDisabled);
}

// Keeps one entry per option and collects the kinds in order, repeats included. Value and then
// Disabled for option 2 give one entry with both kinds.
void Config::queue_option_update(std::size_t index, OptionUpdateKind kind) {
    auto it = std::find_if(option_updates.begin(), option_updates.end(),
                           [&](const OptionUpdate& u) { return u.option_index == index; });
    if (it == option_updates.end()) {
        option_updates.push_back(OptionUpdate{index, {}});
        // push_back may move the elements, so the iterator is taken again.
        it = option_updates.end() - 1;
    }
    it->kinds.push_back(kind);
}

// Applies the option's current value to its direct dependents, queueing an update only when a
// state flips. If option 1 is disabled by value 2 of option 0, setting 2 disables it and queues an
// update, setting 2 again does nothing, and setting 0 enables it and queues another. It does not
// go on to the dependents of a dependent, because their state follows that option's value, which
// is unchanged here.
void Config::update_option_dependencies(std::size_t index) {
    if (index >= schema.options.size()) {
        return;
    }
    ConfigValue value = lookup_option_value(schema.options[index].id, current_values());

    for (auto [dependent, disabled] : ConfigSchema::evaluate_dependents(schema.disable_dependencies, index, value)) {
        if (disabled != is_option_disabled(dependent)) {
            if (disabled) {
                disabled_options.insert(dependent);
            } else {
                disabled_options.erase(dependent);
            }
            queue_option_update(dependent, OptionUpdateKind::Disabled);
        }
    }
    for (auto [dependent, hidden] : ConfigSchema::evaluate_dependents(schema.hide_dependencies, index, value)) {
        // is_option_hidden stays true for an option hidden by definition, so without this skip
        // each non-matching value would queue a Hidden update that changes nothing.
        if (dependent < schema.options.size() && schema.options[dependent].hidden) {
            continue;
        }
        if (hidden != is_option_hidden(dependent)) {
            if (hidden) {
                hidden_options.insert(dependent);
            } else {
                hidden_options.erase(dependent);
            }
            queue_option_update(dependent, OptionUpdateKind::Hidden);
        }
    }
}

} // namespace tarnix::config
