/*
 * Converts the user configuration to and from JSON. A single list of keys, visitFields, drives
 * both directions: Writer copies fields into a JSON object, and Reader copies present keys back
 * over the defaults. Enumerations pass through string tables, and integers are saturated to their
 * type. Parsing errors are nlohmann exceptions, caught in readUserConfiguration, so a bad file
 * yields the defaults and not a half-read record. The file functions add opening, folder creation
 * and, on loading, validation.
 */
#include "frame/user_configuration_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <istream>
#include <limits>
#include <ostream>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/log.h"

namespace Prismo {

namespace {
using Config = UserConfiguration;

// Maps an enumeration to strings by position: names[i] belongs to the value i. The first string is
// the fallback in both directions.
template <typename E, size_t N>
struct EnumTable {
    std::array<const char*, N> names;
    const char* name(E v) const {
        // A negative value becomes a huge size_t here, so the single upper bound check catches it
        // as well.
        const auto i = static_cast<size_t>(static_cast<s32>(v));
        return i < N ? names[i] : names[0];
    }
    E parse(const nlohmann::json& j) const {
        // The match is exact, including case. A value that is not a string gives the first
        // enumerator and no type error, unlike the plain fields.
        if (j.is_string()) {
            const auto& s = j.get_ref<const std::string&>();
            for (size_t i = 0; i < N; i++)
                if (s == names[i]) return static_cast<E>(static_cast<s32>(i));
        }
        return static_cast<E>(0);
    }
};

// The order must follow the enumerators' numeric values: "Vulkan" at position 1 stands for value
// 1. Inserting a string in the middle would shift the meaning of those after it.
constexpr EnumTable<Config::GraphicsAPI, 4> GraphicsAPINames{{"D3D12", "Vulkan", "Metal", "Automatic"}};
constexpr EnumTable<Config::Resolution, 3> ResolutionNames{{"Original", "WindowIntegerScale", "Manual"}};
constexpr EnumTable<Config::Antialiasing, 4> AntialiasingNames{{"None", "MSAA2X", "MSAA4X", "MSAA8X"}};
constexpr EnumTable<Config::Filtering, 3> FilteringNames{{"Nearest", "Linear", "AntiAliasedPixelScaling"}};
constexpr EnumTable<Config::AspectRatio, 3> AspectRatioNames{{"Original", "Expand", "Manual"}};
constexpr EnumTable<Config::Upscale2D, 3> Upscale2DNames{{"Original", "ScaledOnly", "All"}};
constexpr EnumTable<Config::RefreshRate, 3> RefreshRateNames{{"Original", "Display", "Manual"}};
constexpr EnumTable<Config::InternalColorFormat, 3> ColorFormatNames{{"Standard", "High", "Automatic"}};
constexpr EnumTable<Config::HardwareResolve, 3> HardwareResolveNames{{"Disabled", "Enabled", "Automatic"}};

// One visitor for both directions, so the key list exists once.
template <typename Visit>
void visitFields(Config& c, Visit&& visit) {
    // The strings are the file format. A renamed key is no longer found in existing files, and its
    // field silently falls back to the default.
    visit("graphicsAPI", c.graphicsAPI, GraphicsAPINames);
    visit("resolution", c.resolution, ResolutionNames);
    visit("displayBuffering", c.displayBuffering);
    visit("antialiasing", c.antialiasing, AntialiasingNames);
    visit("resolutionMultiplier", c.resolutionMultiplier);
    visit("downsampleMultiplier", c.downsampleMultiplier);
    visit("filtering", c.filtering, FilteringNames);
    visit("aspectRatio", c.aspectRatio, AspectRatioNames);
    visit("aspectTarget", c.aspectTarget);
    visit("extAspectRatio", c.extAspectRatio, AspectRatioNames);
    visit("extAspectTarget", c.extAspectTarget);
    visit("upscale2D", c.upscale2D, Upscale2DNames);
    visit("threePointFiltering", c.threePointFiltering);
    visit("refreshRate", c.refreshRate, RefreshRateNames);
    visit("refreshRateTarget", c.refreshRateTarget);
    visit("internalColorFormat", c.internalColorFormat, ColorFormatNames);
    visit("hardwareResolve", c.hardwareResolve, HardwareResolveNames);
    visit("idleWorkActive", c.idleWorkActive);
    // The visitors need a plain bool they can refer to, so the atomic goes through a local. The
    // store also happens when writing, which is why the record must be mutable.
    bool developer = c.developerMode.load(std::memory_order_relaxed);
    visit("developerMode", developer);
    c.developerMode.store(developer, std::memory_order_relaxed);
}

struct Writer {
    nlohmann::json& out;
    template <typename T>
    void operator()(const char* key, const T& value) {
        out[key] = value;
    }
    template <typename E, typename Table>
    void operator()(const char* key, const E& value, const Table& table) {
        out[key] = table.name(value);
    }
};

// A number for an integer field, saturated at the field's limits (validate then
// clamps it to its range): converting a real or a wider integer out of range
// would be undefined. Other types are the library's type error.
template <typename T>
T integerOf(const nlohmann::json& j) {
    using Limits = std::numeric_limits<T>;
    if (j.is_number_float()) {
        const double d = j.get<double>();
        if (std::isnan(d)) return T{};
        // The limits are tested before the cast, so 1e300 gives the maximum. Values inside are
        // truncated: 2.9 becomes 2.
        if (d <= static_cast<double>(Limits::min())) return Limits::min();
        if (d >= static_cast<double>(Limits::max())) return Limits::max();
        return static_cast<T>(d);
    }
    // Has to precede the signed branch, because is_number_integer is true for unsigned numbers too
    // and a value above the int64 range would turn negative there.
    if (j.is_number_unsigned()) {
        const std::uint64_t u = j.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(Limits::max()) ? Limits::max() : static_cast<T>(u);
    }
    if (j.is_number_integer()) {
        const std::int64_t i = j.get<std::int64_t>();
        // Clamped in 64 bits before narrowing; -5 for an unsigned 32-bit field becomes 0.
        return static_cast<T>(std::clamp<std::int64_t>(i, Limits::min(), Limits::max()));
    }
    return j.get<T>();
}

// Overwrites a field when its key is present and leaves it alone otherwise. A plain field of the
// wrong type throws out of the visit.
struct Reader {
    const nlohmann::json& in;
    template <typename T>
    void operator()(const char* key, T& value) {
        const auto it = in.find(key);
        if (it == in.end()) return;
        // bool counts as integral in C++, so it is excluded by name and goes to the library, which
        // accepts only true and false for it.
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
            value = integerOf<T>(*it);
        else
            value = it->template get<T>();
    }
    template <typename E, typename Table>
    void operator()(const char* key, E& value, const Table& table) {
        const auto it = in.find(key);
        if (it != in.end()) value = table.parse(*it);
    }
};
} // namespace

const char* toString(Config::GraphicsAPI v) { return GraphicsAPINames.name(v); }
const char* toString(Config::Resolution v) { return ResolutionNames.name(v); }
const char* toString(Config::Antialiasing v) { return AntialiasingNames.name(v); }
const char* toString(Config::Filtering v) { return FilteringNames.name(v); }
const char* toString(Config::AspectRatio v) { return AspectRatioNames.name(v); }
const char* toString(Config::Upscale2D v) { return Upscale2DNames.name(v); }
const char* toString(Config::RefreshRate v) { return RefreshRateNames.name(v); }
const char* toString(Config::InternalColorFormat v) { return ColorFormatNames.name(v); }
const char* toString(Config::HardwareResolve v) { return HardwareResolveNames.name(v); }

bool readUserConfiguration(std::istream& stream, UserConfiguration& config) {
    // Filled separately so that an exception halfway through the fields cannot leave config partly
    // changed.
    UserConfiguration parsed;
    try {
        nlohmann::json root;
        stream >> root; // one value; whatever follows it is left in the stream
        // Both levels must be objects; get<object_t> raises the library's type error otherwise.
        const auto& top = root.get_ref<const nlohmann::json::object_t&>();
        const auto member = top.find("configuration");
        // A file without this member is not an error: the defaults are returned with success.
        if (member != top.end()) {
            const nlohmann::json& fields = member->second;
            // The call is made for its exception alone. Without it, find on a value that is not an
            // object would report each key as missing, and the mistake would pass as defaults.
            if (!fields.is_object()) (void)fields.get<nlohmann::json::object_t>();
            visitFields(parsed, Reader{fields});
        }
    } catch (const nlohmann::json::exception& e) {
        platform::log_error("JSON parsing error: %s", e.what());
        config = UserConfiguration();
        return false;
    }
    config = parsed;
    // Tests just the bad bit, since reaching the end of the input is normal here.
    return !stream.bad();
}

bool writeUserConfiguration(const UserConfiguration& config, std::ostream& stream) {
    nlohmann::json fields = nlohmann::json::object();
    // visitFields takes a mutable record and stores developerMode back, so it works on a copy.
    UserConfiguration copy = config;
    visitFields(copy, Writer{fields});
    nlohmann::json root = nlohmann::json::object();
    root["configuration"] = std::move(fields);
    stream << root.dump(4) << '\n';
    // Pushes buffered bytes out first, so that a failing write shows in the result.
    stream.flush();
    return !stream.bad();
}

bool loadUserConfigurationFile(const std::filesystem::path& file, UserConfiguration& config) {
    std::ifstream in(file, std::ios::binary);
    // config is left untouched on this path, unlike after a parsing error.
    if (!in.is_open()) return false;
    const bool read = readUserConfiguration(in, config);
    config.validate();
    return read;
}

bool saveUserConfigurationFile(const std::filesystem::path& folder, const std::filesystem::path& file,
                               const UserConfiguration& config) {
    // create_directories also returns false when it made nothing new, for example if the folder
    // appeared in the meantime, so the folder is checked again before giving up.
    if (!std::filesystem::is_directory(folder) && !std::filesystem::create_directories(folder) &&
        !std::filesystem::is_directory(folder))
        return false;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    return writeUserConfiguration(config, out);
}

} // namespace Prismo
