/*
 * Converts input profiles and known controllers to and from the JSON controls file. Saving writes
 * the profiles, then the controllers, each of which names its profile by key. Loading adds the two
 * built-in profiles first, then reads either a document with a version or a plain one that holds
 * only a keyboard and a controller mapping. Profiles must be read before controllers, because a
 * controller's key is resolved to an index of a profile that already exists. Unusable entries are
 * skipped, and defaults stand in for mappings that are absent.
 */
#include <tarnixinput/controls_file.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tarnix/file_utils.h>

#include "binding_slot.h"

namespace tarnixinput {

namespace {

using json = nlohmann::json;

// Profiles and controllers read from one file at most. The lists they go into
// are bounded and are also added to while the program runs (a profile for
// each new controller); a file that filled them would stop the load, or the
// next addition, with an exception, so entries past these counts are left out.
constexpr std::size_t max_file_profiles = 1024;
constexpr std::size_t max_file_controllers = 1024;

// A number or a boolean as a 32-bit integer (floating values truncated);
// nothing for any other type.
std::optional<std::int64_t> integer_of(const json& j) {
    // JSON booleans are not numbers to this library, so they need their own branch: true gives 1
    // and false gives 0.
    if (j.is_boolean()) return j.get<bool>() ? 1 : 0;
    if (j.is_number_integer()) return j.get<std::int64_t>();
    if (j.is_number_unsigned()) return static_cast<std::int64_t>(j.get<std::uint64_t>());
    if (j.is_number_float()) {
        // The open bounds cover the signed and unsigned 32-bit ranges after truncation:
        // -2147483648.5 gives -2147483648 and 4294967295.5 gives 4294967295, while 4294967296.0 is
        // refused. NaN fails both comparisons, so the negated test refuses it too. The check must
        // precede the cast, which is undefined for values that do not fit.
        const double d = j.get<double>();
        // Out of range (or NaN) has no integer value.
        if (!(d > -2147483649.0 && d < 4294967296.0)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> u32_member(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    auto v = integer_of(*it);
    if (!v) return std::nullopt;
    // Integers are not range-checked, so the cast keeps the low 32 bits: -1 becomes 4294967295 and
    // 4294967297 becomes 1.
    return static_cast<std::uint32_t>(*v);
}

// A binding object; nothing when it is not an object or lacks a usable
// "input_type" (a number) or "input_id" (a number or a boolean).
std::optional<InputBinding> binding_from_json(const json& e) {
    if (!e.is_object()) return std::nullopt;
    auto type = e.find("input_type");
    auto id = e.find("input_id");
    if (type == e.end() || id == e.end() || !type->is_number()) return std::nullopt;
    auto t = integer_of(*type);
    auto i = integer_of(*id);
    if (!t || !i) return std::nullopt;
    // The id stays signed because axis bindings carry their direction in the sign: 1 is the
    // positive side of axis 0 and -1 its negative side.
    return InputBinding{static_cast<InputType>(static_cast<std::uint32_t>(*t)), static_cast<std::int32_t>(*i)};
}

// Writes both slots of every input, with an empty binding where the default list is too short, so
// nothing older survives. Reading a default also locks the default tables, so custom defaults must
// be set before a load that may fall back on them.
void fill_defaults(std::int32_t profile, DeviceKind kind) {
    for (std::size_t i = 0; i < game_input_count; i++) {
        const auto& d = get_default_mapping(kind, GameInput(i));
        set_input_binding(profile, GameInput(i), 0, d.size() > 0 ? d[0] : InputBinding{});
        set_input_binding(profile, GameInput(i), 1, d.size() > 1 ? d[1] : InputBinding{});
    }
}

// A missing member and one of another type both give an empty string, so a caller that must tell
// them apart has to check the type first.
std::string string_member(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Returns whether an entry was skipped for a member of the wrong type.
bool read_profiles(const json& profiles, std::vector<std::string>& read_keys) {
    bool damaged = false;
    for (const json& element : profiles) {
        if (!element.is_object()) {
            damaged = true;
            continue;
        }
        auto key_it = element.find("key");
        auto name_it = element.find("name");
        // Checked before string_member, which would turn a wrong type into an empty string and
        // hide the damage.
        if ((key_it != element.end() && !key_it->is_string()) || (name_it != element.end() && !name_it->is_string())) {
            damaged = true;
            continue;
        }
        const std::string key = string_member(element, "key");
        const std::string name = string_member(element, "name");
        auto device = element.find("device");
        if (key.empty() || name.empty() || device == element.end()) continue;
        // Reaching the limit also reports damage, because a built-in profile may be among the
        // entries left out; the caller then checks for both by key.
        if (read_keys.size() >= max_file_profiles) return true;
        auto custom_it = element.find("custom");
        const bool custom = custom_it != element.end() && custom_it->is_boolean() && custom_it->get<bool>();
        const DeviceKind kind = device_kind_from_json(*device);
        const std::int32_t index = add_profile(key, name, kind, custom);
        // This fails only when the entry has no "mappings" member. The new profile then gets the
        // full defaults instead of staying unbound.
        if (!read_profile_mappings(element, index, kind, "mappings")) fill_defaults(index, kind);
        read_keys.push_back(key);
    }
    return damaged;
}

void read_controllers(const json& controllers) {
    std::size_t read = 0;
    for (const json& element : controllers) {
        // Only stored controllers count towards the limit; skipped entries do not use it up.
        if (read >= max_file_controllers) return;
        if (!element.is_object()) continue;
        auto guid = element.find("guid");
        auto profile = element.find("profile");
        if (guid == element.end() || !guid->is_object() || profile == element.end() || !profile->is_string()) continue;
        // Resolves the saved key to this run's index. An entry whose profile was not loaded is
        // dropped.
        const std::int32_t index = find_profile(profile->get<std::string>());
        ControllerIdentity identity;
        if (index < 0 || !identity_from_json(*guid, identity)) continue;
        set_controller_profile(identity, index);
        read++;
    }
}

} // namespace

json binding_to_json(const InputBinding& binding) {
    return {{"input_type", static_cast<std::uint32_t>(binding.input_type)}, {"input_id", binding.input_id}};
}

json device_kind_to_json(DeviceKind kind) { return kind == DeviceKind::Keyboard ? "Keyboard" : "Controller"; }

// Only the exact string "Keyboard" gives a keyboard; any other string or type reads as a
// controller.
DeviceKind device_kind_from_json(const json& value) {
    return value.is_string() && value.get<std::string>() == "Keyboard" ? DeviceKind::Keyboard : DeviceKind::Controller;
}

// The hash is not written, because identity_from_json recomputes it from the four numbers.
json identity_to_json(const ControllerIdentity& identity) {
    return {{"serial", identity.serial},
            {"vendor", identity.vendor},
            {"product", identity.product},
            {"version", identity.version},
            {"crc16", identity.crc16}};
}

bool identity_from_json(const json& guid, ControllerIdentity& identity) {
    if (!guid.is_object()) return false;
    auto serial = guid.find("serial");
    auto vendor = u32_member(guid, "vendor");
    auto product = u32_member(guid, "product");
    auto version = u32_member(guid, "version");
    auto crc16 = u32_member(guid, "crc16");
    // All members are checked before the first assignment, so a false return leaves the caller's
    // identity untouched. An empty serial is accepted.
    if (serial == guid.end() || !serial->is_string() || !vendor || !product || !version || !crc16) return false;
    identity.serial = serial->get<std::string>();
    identity.vendor = *vendor;
    identity.product = *product;
    identity.version = *version;
    identity.crc16 = *crc16;
    identity.hash = hash_controller_numbers(*vendor, *product, *version, *crc16);
    return true;
}

// Returns false, with no slot touched, only when the object or the named member is absent. A
// member that is not an object still returns true, since every input then takes its defaults.
bool read_profile_mappings(const json& object, std::int32_t profile, DeviceKind kind, const char* member) {
    if (!object.is_object()) return false;
    auto it = object.find(member);
    if (it == object.end()) return false;
    const json& m = *it;
    for (std::size_t i = 0; i < game_input_count; i++) {
        const GameInput input = GameInput(i);
        const json* list = nullptr;
        if (m.is_object()) {
            auto entry = m.find(get_game_input_enum_name(input));
            // An array is used as it stands, even an empty one, so an input without bindings does
            // not get its defaults back on load. Only a missing or non-array entry does.
            if (entry != m.end() && entry->is_array()) list = &*entry;
        }
        if (list != nullptr) {
            // Elements past the second are ignored. A one-element array sets slot 0 and leaves
            // slot 1 as it was.
            for (std::size_t j = 0; j < std::min<std::size_t>(list->size(), 2); j++) {
                // A binding of the wrong shape keeps the slot as it was.
                if (auto binding = binding_from_json((*list)[j])) set_input_binding(profile, input, j, *binding);
            }
        } else {
            const auto& d = get_default_mapping(kind, input);
            // Unlike fill_defaults, this does not clear a slot that has no default.
            if (d.size() > 0) set_input_binding(profile, input, 0, d[0]);
            if (d.size() > 1) set_input_binding(profile, input, 1, d[1]);
        }
    }
    return true;
}

bool save_controls(const std::filesystem::path& path) {
    json root = json::object();
    // Loading tests only whether this member exists, not its value; without it the document would
    // be read as the plain layout.
    root["version"] = 3;
    json profiles = json::array();
    for (std::int32_t p = 0; p < get_profile_count(); p++) {
        const InputProfile& profile = get_profile(p);
        json mappings = json::object();
        for (std::size_t i = 0; i < game_input_count; i++) {
            // Each slot is copied whole, since another thread may be rebinding it during the save.
            mappings[get_game_input_enum_name(GameInput(i))] =
                json::array({binding_to_json(load_binding(profile.mappings[i][0])),
                             binding_to_json(load_binding(profile.mappings[i][1]))});
        }
        profiles.push_back({{"key", profile.key},
                            {"name", profile.name},
                            {"device", device_kind_to_json(profile.device)},
                            {"custom", profile.custom},
                            {"mappings", std::move(mappings)}});
    }
    root["profiles"] = std::move(profiles);
    json controllers = json::array();
    for (std::int32_t c = 0; c < get_known_controller_count(); c++) {
        const KnownController& known = get_known_controller(c);
        const std::int32_t profile = known.profile.load();
        // Controllers are saved with a profile key because indices depend on the order in which
        // profiles were added. An index outside the list is saved as an empty key.
        const std::string key = profile >= 0 && profile < get_profile_count() ? get_profile(profile).key : "";
        controllers.push_back({{"guid", identity_to_json(known.identity)}, {"profile", key}});
    }
    root["controllers"] = std::move(controllers);
    return tarnix::save_json_with_backups(path, root);
}

namespace {

// Adds the built-in profiles, then reads the document `read` gives.
bool load_controls_from(const std::function<bool(json&)>& read) {
    // The built-in profiles are added and given to player 0 before anything is read, so both
    // devices have a profile whatever the document holds. Every early return below must therefore
    // leave these two with bindings.
    const std::int32_t kb = add_profile("keyboard_sp", "Keyboard (SP)", DeviceKind::Keyboard, false);
    const std::int32_t cs = add_profile("controller_sp", "Controller (SP)", DeviceKind::Controller, false);
    set_sp_profiles(kb, cs);
    set_player_profile(0, cs, DeviceKind::Controller);
    set_player_profile(0, kb, DeviceKind::Keyboard);

    json root;
    if (!read(root)) {
        fill_defaults(kb, DeviceKind::Keyboard);
        fill_defaults(cs, DeviceKind::Controller);
        return false;
    }
    if (root.is_object() && root.contains("version")) {
        auto profiles = root.find("profiles");
        if (profiles == root.end() || !profiles->is_array()) {
            // Nothing usable: the built-in profiles keep working with the defaults.
            fill_defaults(kb, DeviceKind::Keyboard);
            fill_defaults(cs, DeviceKind::Controller);
            return false;
        }
        std::vector<std::string> read_keys;
        if (read_profiles(*profiles, read_keys)) {
            // A damaged entry may have been a built-in profile's: one that no
            // valid entry filled gets the defaults instead of no bindings.
            auto was_read = [&](const char* key) {
                return std::find(read_keys.begin(), read_keys.end(), key) != read_keys.end();
            };
            if (!was_read("keyboard_sp")) fill_defaults(kb, DeviceKind::Keyboard);
            if (!was_read("controller_sp")) fill_defaults(cs, DeviceKind::Controller);
        }
        auto controllers = root.find("controllers");
        // Profiles read so far stay in place, so a false result does not mean that nothing was
        // loaded.
        if (controllers == root.end() || !controllers->is_array()) return false;
        read_controllers(*controllers);
        return true;
    }
    // Without a version, the two mappings sit directly in the root. A root that is not an object
    // lands here too: both reads fail, both profiles get defaults, and the load still counts as
    // successful.
    if (!read_profile_mappings(root, kb, DeviceKind::Keyboard, "keyboard")) fill_defaults(kb, DeviceKind::Keyboard);
    if (!read_profile_mappings(root, cs, DeviceKind::Controller, "controller"))
        fill_defaults(cs, DeviceKind::Controller);
    return true;
}

} // namespace

bool load_controls(const std::filesystem::path& path) {
    return load_controls_from([&](json& root) { return tarnix::read_json_with_backups(path, root); });
}

// Differs from load_controls only in where the document comes from; the built-in profiles and
// fallbacks are handled the same way.
bool load_controls_text(std::string_view text) {
    return load_controls_from([&](json& root) { return tarnix::read_json_text(text, root); });
}

} // namespace tarnixinput
