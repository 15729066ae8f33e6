#pragma once
// The user configuration as the JSON file "prismo.json" holds it: one object
// whose member "configuration" has a key per field, enumerations as strings.
#include <filesystem>
#include <iosfwd>
#include <string>

#include "prismo/user_configuration.h"

namespace Prismo {

// The string of each enumeration value; a value outside the table writes the
// table's first string, and a string outside it reads as the first value.
const char* toString(UserConfiguration::GraphicsAPI v);
const char* toString(UserConfiguration::Resolution v);
const char* toString(UserConfiguration::Antialiasing v);
const char* toString(UserConfiguration::Filtering v);
const char* toString(UserConfiguration::AspectRatio v);
const char* toString(UserConfiguration::Upscale2D v);
const char* toString(UserConfiguration::RefreshRate v);
const char* toString(UserConfiguration::InternalColorFormat v);
const char* toString(UserConfiguration::HardwareResolve v);

// Reads one JSON value and ignores what follows it. On a syntax or type error
// prints "JSON parsing error: ..." to standard error, resets `config` to the
// defaults and returns false. Missing keys keep their defaults. The record is
// not validated here.
bool readUserConfiguration(std::istream& stream, UserConfiguration& config);
// Four-space indentation, keys sorted by name, one newline at the end.
bool writeUserConfiguration(const UserConfiguration& config, std::ostream& stream);

// The configuration file of the renderer's user folder. Loading fails quietly
// when the file cannot be opened; otherwise the record is read and validated
// (also after a failed read, which leaves the defaults) and the read's result
// returned. Saving creates the folder when needed and truncates the file.
bool loadUserConfigurationFile(const std::filesystem::path& file, UserConfiguration& config);
bool saveUserConfigurationFile(const std::filesystem::path& folder, const std::filesystem::path& file,
                               const UserConfiguration& config);

} // namespace Prismo
