// The user configuration: defaults, validation and the JSON file form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/user_configuration_json.h"
#include "prismo/user_configuration.h"

namespace Prismo {
namespace {

using Config = UserConfiguration;

// The check is EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and so fit
// only void functions. If writing fails, the test is marked failed but goes on with whatever text
// reached the stream.
std::string written(const Config& c) {
    std::ostringstream out;
    EXPECT_TRUE(writeUserConfiguration(c, out));
    return out.str();
}

// Passes the reader's own verdict on, so tests can check success and failure alike. The
// configuration is replaced in both cases: defaults plus the members read on success, plain
// defaults on failure.
bool readText(const std::string& text, Config& c) {
    std::istringstream in(text);
    return readUserConfiguration(in, c);
}

// The members are pasted in as they stand, so the caller supplies the quotes and commas. An empty
// string gives {"configuration": {}}, an object with nothing set.
std::string wrapped(const std::string& members) { return "{\"configuration\": {" + members + "}}"; }

TEST(PrismoUserConfiguration, DefaultsAndTheirFileForm) {
    const Config c;
    EXPECT_EQ(c.msaaSampleCount(), 1u);
    // This is 16/9 rounded to a float and widened to a double. The comparison is exact, so 16.0 /
    // 9.0 worked out in double precision would not match.
    EXPECT_EQ(c.aspectTarget, 1.7777777910232544);
    // The whole file of the defaults: sorted keys, four-space indent, one newline.
    EXPECT_EQ(written(c), R"({
    "configuration": {
        "antialiasing": "None",
        "aspectRatio": "Original",
        "aspectTarget": 1.7777777910232544,
        "developerMode": false,
        "displayBuffering": 0,
        "downsampleMultiplier": 1,
        "extAspectRatio": "Original",
        "extAspectTarget": 1.7777777910232544,
        "filtering": "AntiAliasedPixelScaling",
        "graphicsAPI": "Automatic",
        "hardwareResolve": "Automatic",
        "idleWorkActive": true,
        "internalColorFormat": "Automatic",
        "refreshRate": "Original",
        "refreshRateTarget": 60,
        "resolution": "WindowIntegerScale",
        "resolutionMultiplier": 2.0,
        "threePointFiltering": true,
        "upscale2D": "ScaledOnly"
    }
}
)");
}

TEST(PrismoUserConfiguration, EveryInRangeValueSurvivesARoundTrip) {
    Config c;
    // Each value set below differs from its default. A field that the writer or the reader dropped
    // would come back as the default and make the comparison fail.
    c.graphicsAPI = Config::GraphicsAPI::D3D12;
    c.resolution = Config::Resolution::Manual;
    c.displayBuffering = 1;
    c.antialiasing = Config::Antialiasing::MSAA8X;
    c.resolutionMultiplier = 3.25;
    c.downsampleMultiplier = 4;
    c.filtering = Config::Filtering::Linear;
    c.aspectRatio = Config::AspectRatio::Manual;
    // The double nearest to 7/3. It survives only if the writer prints enough digits to restore
    // the same bits, as the comparison below has no tolerance.
    c.aspectTarget = 2.3333333333333335;
    c.extAspectRatio = Config::AspectRatio::Expand;
    c.extAspectTarget = 0.10000000149011612;
    c.upscale2D = Config::Upscale2D::All;
    c.threePointFiltering = false;
    c.refreshRate = Config::RefreshRate::Manual;
    c.refreshRateTarget = 144;
    c.internalColorFormat = Config::InternalColorFormat::High;
    c.hardwareResolve = Config::HardwareResolve::Disabled;
    c.idleWorkActive = false;
    c.developerMode = true;
    Config back;
    ASSERT_TRUE(readText(written(c), back));
    EXPECT_TRUE(back == c);
    EXPECT_EQ(back.msaaSampleCount(), 8u);
    // And each enumeration value by itself, through its string.
    for (s32 v = 0; v < 3; v++) {
        // Values 0 to 2 must each have a string of their own in these five enumerations. Unknown
        // strings are read as the first value, so a name missing or misspelt on one side would
        // show up as a mismatch here.
        Config e;
        e.resolution = Config::Resolution(v);
        e.filtering = Config::Filtering(v);
        e.hardwareResolve = Config::HardwareResolve(v);
        e.internalColorFormat = Config::InternalColorFormat(v);
        e.refreshRate = Config::RefreshRate(v);
        Config r;
        ASSERT_TRUE(readText(written(e), r));
        EXPECT_TRUE(r == e) << v;
    }
}

TEST(PrismoUserConfiguration, ReadingKeepsDefaultsAndReadsUnknownStringsAsTheFirstValue) {
    Config c;
    c.refreshRateTarget = 99; // replaced: reading starts from the defaults
    ASSERT_TRUE(readText(wrapped(""), c));
    EXPECT_TRUE(c == Config());
    ASSERT_TRUE(readText("{\"other\": 1}", c)); // no "configuration" member: the defaults
    EXPECT_TRUE(c == Config());

    // Reading and validating are separate steps. Reading stores Metal because the string is known,
    // and only validate() turns it into Automatic, since Metal is not supported here.
    ASSERT_TRUE(readText(wrapped("\"graphicsAPI\": \"Metal\", \"antialiasing\": \"MSAA4X\""), c));
    EXPECT_EQ(c.graphicsAPI, Config::GraphicsAPI::Metal);
    EXPECT_EQ(c.msaaSampleCount(), 4u);
    c.validate();
    EXPECT_EQ(c.graphicsAPI, Config::GraphicsAPI::Automatic);

    struct Case {
        const char* members;
        // D3D12 is the first value of the enumeration but not the default. An unreadable string
        // therefore gives D3D12, while a missing member leaves Automatic.
        Config::GraphicsAPI api;
    } cases[] = {
        {"\"graphicsAPI\": \"Glide\"", Config::GraphicsAPI::D3D12},
        {"\"graphicsAPI\": 1", Config::GraphicsAPI::D3D12},          // not a string: the first value
        {"\"graphicsAPI\": \"vulkan\"", Config::GraphicsAPI::D3D12}, // strings compare exactly
        {"\"graphicsAPI\": \"Vulkan\"", Config::GraphicsAPI::Vulkan},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(readText(wrapped(k.members), c)) << k.members;
        EXPECT_EQ(c.graphicsAPI, k.api) << k.members;
    }

    // One value, then anything: the rest is not read.
    ASSERT_TRUE(readText(wrapped("\"refreshRateTarget\": 75") + " trailing {garbage", c));
    EXPECT_EQ(c.refreshRateTarget, 75);
}

TEST(PrismoUserConfiguration, MalformedContentResetsEverythingAndSaysWhy) {
    const char* inputs[] = {
        "",                                                       // no value at all
        "{\"configuration\": {\"downsampleMultiplier\": \"4\"}}", // a string for an integer
        "{\"configuration\": {\"idleWorkActive\": 1}}",           // a number for a switch
        "{\"configuration\": {\"aspectTarget\": \"wide\"}}",      // a string for a real
        "[1, 2]",                                                 // the top is not an object
        "{\"configuration\": 5}",                                 // nor is the member
        "{\"configuration\": {\"refreshRate\": \"Display\",}}",   // syntax
        "// comment\n{\"configuration\": {}}",                    // comments are not JSON
    };
    for (const char* text : inputs) {
        Config c;
        // Two fields are moved off their defaults first, so the last check proves that a failed
        // read resets the object and doesn't just leave it alone.
        c.refreshRateTarget = 120;
        c.developerMode = true;
        // The capture has to start before the read, and it lasts until GetCapturedStderr, which
        // also restores the stream for the next input.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(readText(text, c)) << text;
        const std::string err = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the message begins with this prefix.
        EXPECT_EQ(err.rfind("JSON parsing error: ", 0), 0u) << text << ": " << err;
        EXPECT_TRUE(c == Config()) << text;
    }
}

// Numbers past an integer field's limits (a hand-edited file) are range-checked
// before they are converted, and then clamped to the field's range like any
// other value; a real is truncated.
TEST(PrismoUserConfiguration, OutOfRangeNumbersForIntegersAreClamped) {
    const struct {
        const char* members;
        // Expected values after validation. A field that a row doesn't mention keeps its default:
        // 60, 1 or 0.
        s32 refreshRateTarget, downsampleMultiplier, displayBuffering;
    } cases[] = {
        {"\"refreshRateTarget\": 1e300", 1000, 1, 0},
        {"\"refreshRateTarget\": -1e300", 10, 1, 0},
        {"\"refreshRateTarget\": 4294967296", 1000, 1, 0}, // would wrap to 0
        {"\"refreshRateTarget\": 18446744073709551615", 1000, 1, 0},
        {"\"refreshRateTarget\": -9223372036854775808", 10, 1, 0},
        {"\"refreshRateTarget\": 75.9", 75, 1, 0},
        {"\"downsampleMultiplier\": 1e300, \"displayBuffering\": 3e9", 60, 32, 1},
        {"\"downsampleMultiplier\": -2147483649, \"displayBuffering\": -1e10", 60, 1, 0},
    };
    // Several rows would land on the wrong limit if the number were cut to 32 bits first:
    // 4294967296 would become 0 and clamp to 10, not 1000; 3e9 would turn negative and give 0, not
    // 1; -2147483649 would become 2147483647 and give 32, not 1.
    for (const auto& c : cases) {
        Config config;
        ASSERT_TRUE(readText(wrapped(c.members), config)) << c.members;
        config.validate();
        EXPECT_EQ(config.refreshRateTarget, c.refreshRateTarget) << c.members;
        EXPECT_EQ(config.downsampleMultiplier, c.downsampleMultiplier) << c.members;
        EXPECT_EQ(config.displayBuffering, c.displayBuffering) << c.members;
    }
}

TEST(PrismoUserConfiguration, ValidationClampsEachField) {
    Config c;
    c.graphicsAPI = Config::GraphicsAPI(9);
    // Out-of-range enumeration values go to the nearest end, not to the default: -1 becomes
    // Original here, although the default resolution is WindowIntegerScale.
    c.resolution = Config::Resolution(-1);
    c.displayBuffering = 7;
    // One past the last value, since 0 to 3 stand for 1, 2, 4 and 8 samples.
    c.antialiasing = Config::Antialiasing(4);
    c.resolutionMultiplier = 40.0;
    c.downsampleMultiplier = 0;
    c.filtering = Config::Filtering(3);
    c.aspectRatio = Config::AspectRatio(-5);
    c.aspectTarget = 0.01;
    c.extAspectRatio = Config::AspectRatio(3);
    c.extAspectTarget = 150.0;
    c.upscale2D = Config::Upscale2D(8);
    c.refreshRate = Config::RefreshRate(3);
    c.refreshRateTarget = 5;
    c.internalColorFormat = Config::InternalColorFormat(-1);
    c.hardwareResolve = Config::HardwareResolve(3);
    c.validate();
    EXPECT_EQ(c.graphicsAPI, Config::GraphicsAPI::Automatic);
    EXPECT_EQ(c.resolution, Config::Resolution::Original);
    EXPECT_EQ(c.displayBuffering, 1);
    EXPECT_EQ(c.antialiasing, Config::Antialiasing::MSAA8X);
    EXPECT_EQ(c.resolutionMultiplier, 32.0);
    EXPECT_EQ(c.downsampleMultiplier, 1);
    EXPECT_EQ(c.filtering, Config::Filtering::AntiAliasedPixelScaling);
    EXPECT_EQ(c.aspectRatio, Config::AspectRatio::Original);
    // The lower limit is 0.1 as a float, widened to a double. A limit written as the double 0.1
    // would fail this exact comparison.
    EXPECT_EQ(c.aspectTarget, 0.10000000149011612);
    EXPECT_EQ(c.extAspectRatio, Config::AspectRatio::Manual);
    EXPECT_EQ(c.extAspectTarget, 100.0);
    EXPECT_EQ(c.upscale2D, Config::Upscale2D::All);
    EXPECT_EQ(c.refreshRate, Config::RefreshRate::Manual);
    EXPECT_EQ(c.refreshRateTarget, 10);
    EXPECT_EQ(c.internalColorFormat, Config::InternalColorFormat::Standard);
    EXPECT_EQ(c.hardwareResolve, Config::HardwareResolve::Automatic);

    // The same object again, now with the other end of four numeric ranges: displayBuffering is
    // held to 0 to 1, refreshRateTarget to 10 to 1000, downsampleMultiplier to 1 to 32 and
    // resolutionMultiplier to 0 to 32.
    c.displayBuffering = -3;
    c.refreshRateTarget = 5000;
    c.downsampleMultiplier = 99;
    c.resolutionMultiplier = -1.0;
    c.validate();
    EXPECT_EQ(c.displayBuffering, 0);
    EXPECT_EQ(c.refreshRateTarget, 1000);
    EXPECT_EQ(c.downsampleMultiplier, 32);
    EXPECT_EQ(c.resolutionMultiplier, 0.0);

    // Values in range are left alone, switches untouched.
    Config d;
    // Both switches are set against their defaults, so a validate() that reset them would be
    // noticed.
    d.developerMode = true;
    d.idleWorkActive = false;
    Config e = d;
    e.validate();
    EXPECT_TRUE(e == d);
}

TEST(PrismoUserConfiguration, SampleCountsAndGraphicsAPIs) {
    // Indices 4 and 5 lie outside the enumeration and count as one sample. validate() treats the
    // same value 4 differently, clamping it to MSAA8X, so the count depends on whether validation
    // ran first.
    const u32 expected[] = {1, 2, 4, 8, 1, 1};
    for (u32 v = 0; v < 6; v++) EXPECT_EQ(Config::sampleCountFromAntialiasing(v), expected[v]) << v;
    // Only Automatic is resolved, to Vulkan. An explicit choice comes back unchanged even when
    // isGraphicsAPISupported is false for it; replacing such a choice is left to validate().
    EXPECT_EQ(Config::resolveGraphicsAPI(Config::GraphicsAPI::Automatic), Config::GraphicsAPI::Vulkan);
    EXPECT_EQ(Config::resolveGraphicsAPI(Config::GraphicsAPI::D3D12), Config::GraphicsAPI::D3D12);
    EXPECT_EQ(Config::resolveGraphicsAPI(Config::GraphicsAPI::Metal), Config::GraphicsAPI::Metal);
    EXPECT_TRUE(Config::isGraphicsAPISupported(Config::GraphicsAPI::Vulkan));
    EXPECT_TRUE(Config::isGraphicsAPISupported(Config::GraphicsAPI::Automatic));
    EXPECT_FALSE(Config::isGraphicsAPISupported(Config::GraphicsAPI::Metal));
    EXPECT_FALSE(Config::isGraphicsAPISupported(Config::GraphicsAPI::D3D12));
    EXPECT_STREQ(toString(Config::Antialiasing(9)), "None"); // outside the table: the first string
    EXPECT_STREQ(toString(Config::Filtering::AntiAliasedPixelScaling), "AntiAliasedPixelScaling");
}

TEST(PrismoUserConfiguration, TheFileInTheUserFolder) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder. The
    // removal that follows clears leftovers and does nothing if the path doesn't exist.
    const fs::path root = fs::temp_directory_path() / ("prismo-config-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Neither level exists yet, so saving has to create the parents as well.
    const fs::path folder = root / "nested" / "prismo";
    const fs::path file = folder / "prismo.json";
    Config c;
    EXPECT_FALSE(loadUserConfigurationFile(file, c)); // no file yet: nothing printed, false
    c.refreshRateTarget = 5;                          // saved as it is: saving does not validate
    c.antialiasing = Config::Antialiasing::MSAA2X;
    ASSERT_TRUE(saveUserConfigurationFile(folder, file, c)); // makes the folders
    Config back;
    EXPECT_TRUE(loadUserConfigurationFile(file, back));
    // The file holds 5, and loading validates what it read, which raises it to the minimum of 10.
    EXPECT_EQ(back.refreshRateTarget, 10); // validated after reading
    EXPECT_EQ(back.antialiasing, Config::Antialiasing::MSAA2X);

    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before it is loaded. A string where an integer belongs makes the whole file
    // fail.
    std::ofstream(file, std::ios::trunc) << "{\"configuration\": {\"refreshRateTarget\": \"60\"}}";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadUserConfigurationFile(file, back));
    // The text is dropped, but the call is needed to end the capture.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(back == Config());

    // A file where the folder should be: the filesystem library's error.
    const fs::path blocked = root / "blocked";
    std::ofstream(blocked) << "x";
    // A regular file is passed as the folder. The failure must arrive as an exception; a plain
    // false return would fail this check.
    EXPECT_THROW(saveUserConfigurationFile(blocked, blocked / "prismo.json", c), fs::filesystem_error);
    fs::remove_all(root);
}

} // namespace
} // namespace Prismo
