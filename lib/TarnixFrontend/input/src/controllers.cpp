/*
 * Tracks open controllers by SDL instance id and known controllers by a hash of their hardware
 * identity. The first table holds the handles of attached devices, while the second ties an
 * identity to an input profile index. get_controller_profile goes from a handle to its identity,
 * then through the hash to a known record and its profile. Each table has its own mutex, and no
 * function here holds both.
 */
#include <tarnixinput/controllers.h>

#include <xxhash.h>

#include <cstring>

#include "controller_table.h"
#include "input_state.h"

namespace tarnixinput {

namespace detail {

ControllerTable& controller_table() { return state().controllers; }

namespace {
std::atomic<SerialReader> g_serial_reader{&SDL_JoystickGetSerial};
}

// Null restores SDL's own reader, so the stored pointer can be called without a check.
void set_serial_reader(SerialReader reader) {
    g_serial_reader.store(reader != nullptr ? reader : &SDL_JoystickGetSerial);
}

} // namespace detail

namespace {

detail::KnownControllers& known() { return detail::state().known; }

} // namespace

void add_controller(SDL_JoystickID instance_id, SDL_GameController* controller) {
    auto& t = detail::controller_table();
    std::lock_guard lock(t.mutex);
    t.records[instance_id].controller = controller;
}

void remove_controller(SDL_JoystickID instance_id) {
    auto& t = detail::controller_table();
    std::lock_guard lock(t.mutex);
    auto it = t.records.find(instance_id);
    if (it == t.records.end()) return;
    // The handle is copied out before the erase destroys the record that holds it.
    if (it->second.controller != nullptr) t.to_close.push_back(it->second.controller);
    t.records.erase(it);
}

SDL_GameController* get_controller_by_instance_id(SDL_JoystickID instance_id) {
    auto& t = detail::controller_table();
    std::lock_guard lock(t.mutex);
    auto it = t.records.find(instance_id);
    return it == t.records.end() ? nullptr : it->second.controller;
}

std::uint64_t hash_controller_numbers(std::uint32_t vendor, std::uint32_t product, std::uint32_t version,
                                      std::uint32_t crc16) {
    // Little-endian 32-bit words, as the known-controller entries of the
    // controls file were hashed.
    std::uint8_t bytes[16];
    const std::uint32_t words[4] = {vendor, product, version, crc16};
    for (int w = 0; w < 4; w++) {
        // Shifting gives the same bytes on any host: 0x1234 becomes 34 12 00 00, so saved
        // identities hash alike everywhere.
        for (int b = 0; b < 4; b++) bytes[w * 4 + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
    }
    return XXH3_64bits(bytes, sizeof bytes);
}

ControllerIdentity get_controller_identity(SDL_GameController* controller) {
    ControllerIdentity identity;
    SDL_Joystick* joystick = controller != nullptr ? SDL_GameControllerGetJoystick(controller) : nullptr;
    if (joystick == nullptr) return identity;
    const char* serial = detail::g_serial_reader.load()(joystick);
    identity.serial = serial != nullptr ? serial : "";
    Uint16 vendor = 0, product = 0, version = 0, crc16 = 0;
    SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUID(joystick), &vendor, &product, &version, &crc16);
    identity.vendor = vendor;
    identity.product = product;
    identity.version = version;
    identity.crc16 = crc16;
    // The serial stays out of the hash, so two units with the same four numbers share one known
    // record.
    identity.hash = hash_controller_numbers(vendor, product, version, crc16);
    return identity;
}

std::int32_t find_controller(const ControllerIdentity& identity) {
    auto& k = known();
    std::lock_guard lock(k.mutex);
    auto it = k.index_by_hash.find(identity.hash);
    return it == k.index_by_hash.end() ? -1 : it->second;
}

// Lookup and append happen under one lock, so two callers cannot add the same hash twice. A known
// hash keeps its index and stored identity; only its profile changes.
std::int32_t set_controller_profile(const ControllerIdentity& identity, std::int32_t profile) {
    auto& k = known();
    std::lock_guard lock(k.mutex);
    if (auto it = k.index_by_hash.find(identity.hash); it != k.index_by_hash.end()) {
        k.list[static_cast<std::size_t>(it->second)].profile.store(profile);
        return it->second;
    }
    const auto index = static_cast<std::int32_t>(k.list.append([&](KnownController& record) {
        record.identity = identity;
        record.profile.store(profile);
    }));
    k.index_by_hash.emplace(identity.hash, index);
    return index;
}

// Returns -1 for a null handle, an identity with hash 0, or a controller that is not known yet.
std::int32_t get_controller_profile(SDL_GameController* controller) {
    if (controller == nullptr) return -1;
    const ControllerIdentity identity = get_controller_identity(controller);
    if (identity.hash == 0) return -1;
    const std::int32_t index = find_controller(identity);
    return index < 0 ? -1 : known().list[static_cast<std::size_t>(index)].profile.load();
}

// Unlike the hash, the key includes the serial: serial A1 with numbers 1, 2, 3, 4 gives
// SERIAL_A1_VID_1_PID_2_VERSION_3_CRC16_4. Profiles are saved under this text, so changing the
// format would stop saved ones from being found.
std::string make_device_key(const ControllerIdentity& identity) {
    return "SERIAL_" + identity.serial + "_VID_" + std::to_string(identity.vendor) + "_PID_" +
           std::to_string(identity.product) + "_VERSION_" + std::to_string(identity.version) + "_CRC16_" +
           std::to_string(identity.crc16);
}

std::int32_t get_known_controller_count() { return static_cast<std::int32_t>(known().list.size()); }

// The index is not checked; it must be below get_known_controller_count().
const KnownController& get_known_controller(std::int32_t index) {
    return known().list[static_cast<std::size_t>(index)];
}

} // namespace tarnixinput
