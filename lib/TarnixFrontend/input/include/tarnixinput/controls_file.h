#pragma once

// controls.json: every input profile with its bindings and the known
// controllers with their profiles. Written through the settings files' rule
// (temporary file flushed to disk and renamed, the old file kept as .bak);
// read from the file, else its .bak. A damaged file never stops the program:
// entries of the wrong shape are skipped and the rest is read, up to 1024
// profiles and 1024 controllers.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include <tarnixinput/controllers.h>
#include <tarnixinput/profiles.h>

namespace tarnixinput {

bool save_controls(const std::filesystem::path& path);
// Creates the built-in profiles, then reads the file; true when a file of
// either format was read through.
bool load_controls(const std::filesystem::path& path);
// The same reading of the file's text held in memory (no backup).
bool load_controls_text(std::string_view text);

// False when the object has no such member; reads nothing of the wrong type.
bool read_profile_mappings(const nlohmann::json& object, std::int32_t profile, DeviceKind kind, const char* member);
nlohmann::json binding_to_json(const InputBinding& binding);
nlohmann::json device_kind_to_json(DeviceKind kind);
DeviceKind device_kind_from_json(const nlohmann::json& value);
nlohmann::json identity_to_json(const ControllerIdentity& identity);
// False (the identity untouched) when a member is missing or of the wrong type.
bool identity_from_json(const nlohmann::json& guid, ControllerIdentity& identity);

} // namespace tarnixinput
