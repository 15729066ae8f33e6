// The support services: timers, thread names, text conversion,
// the user folder and the texture pool's budget.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/text_conversion.h"
#include "gpu/thread_support.h"
#include "prismo/gpu/user_paths.h"
#include "prismo/profiling_timer.h"

namespace Prismo {
namespace {

// Values 1 to 121 go into 120 slots. Value n lands in slot n - 1 until the 121st wraps onto slot
// 0. The index then reads 1, so it names the slot the next value will take, not the one last
// written.
TEST(ProfilingTimer, RingWrapsAfterItsSize) {
    ProfilingTimer timer(120);
    for (int i = 0; i < 121; i++) timer.logValue(i + 1.0);
    EXPECT_EQ(timer.index(), 1u);
    EXPECT_EQ(timer.sample(0), 121.0); // the first sample was overwritten
    EXPECT_EQ(timer.sample(1), 2.0);
    EXPECT_EQ(timer.sample(119), 120.0);
}

// The divisor is the ring's size, not the number of values logged, so an average taken before the
// ring has filled reads low.
TEST(ProfilingTimer, AverageCountsSlotsNeverWritten) {
    ProfilingTimer timer(4);
    timer.logValue(2.0);
    timer.logValue(6.0);
    EXPECT_DOUBLE_EQ(timer.average(), 2.0); // (2 + 6 + 0 + 0) / 4
}

// The input is in nanoseconds and loses its remainder before it becomes milliseconds: 1999 ns is 1
// whole microsecond, which is 0.001 ms. Rounding down instead of toward zero would turn -1999 into
// -0.002.
TEST(ProfilingTimer, ElapsedTimeIsTruncatedToMicroseconds) {
    EXPECT_DOUBLE_EQ(ProfilingTimer::toMilliseconds(1999), 0.001);
    EXPECT_DOUBLE_EQ(ProfilingTimer::toMilliseconds(999), 0.0);
    EXPECT_DOUBLE_EQ(ProfilingTimer::toMilliseconds(2'500'000), 2.5);
    EXPECT_DOUBLE_EQ(ProfilingTimer::toMilliseconds(-1999), -0.001); // toward zero
}

// No start() comes first, so the first sample must be measured from a moment near construction. A
// start time left at zero would log a huge value here. The 50 ms bound is loose to allow for a
// busy machine.
TEST(ProfilingTimer, FirstLogAndRestartIsCloseToZero) {
    ProfilingTimer timer(8);
    timer.logAndRestart();
    EXPECT_EQ(timer.index(), 1u);
    EXPECT_GE(timer.sample(0), 0.0);
    EXPECT_LT(timer.sample(0), 50.0);
}

TEST(ProfilingTimer, StartEndPairsAddUpUntilCleared) {
    ProfilingTimer timer(8);
    timer.start();
    // sleep_for blocks for at least the time asked, so the lower bounds below hold under any load.
    // No upper bound is checked for the same reason.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    timer.end();
    const double first = timer.accumulatedMilliseconds();
    EXPECT_GE(first, 2.0);
    timer.end(); // no measurement runs: nothing is added
    EXPECT_EQ(timer.accumulatedMilliseconds(), first);
    timer.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    timer.end();
    EXPECT_GE(timer.accumulatedMilliseconds(), first + 2.0);
    // log() stores the running total in the ring and leaves it as it was; only clear() sets it
    // back to zero.
    timer.log();
    EXPECT_EQ(timer.sample(0), timer.accumulatedMilliseconds());
    timer.clear();
    EXPECT_EQ(timer.accumulatedMilliseconds(), 0.0);
}

// The inspector reads rings that the workload and present threads write.
TEST(ProfilingTimerConcurrency, ReaderSeesOnlyWrittenValues) {
    // With 16 slots and 20000 values the ring wraps 1250 times, so the reader can meet slots that
    // are being overwritten.
    ProfilingTimer timer(16);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= 20000; i++) timer.logValue(static_cast<double>(i));
        done = true;
    });
    std::vector<double> snapshot;
    bool bad = false;
    while (!done) {
        timer.snapshot(snapshot);
        // A valid slot holds 0, if not yet written, or a whole number up to 20000. A half-written
        // double would most likely show as a fraction or fall out of range.
        for (double v : snapshot)
            if (v < 0.0 || v > 20000.0 || v != static_cast<double>(static_cast<int>(v))) bad = true;
        // The index must be wrapped before it is published; a reader that saw 16 would point past
        // the last slot.
        if (timer.index() >= 16) bad = true;
    }
    // Joining first makes all writes visible, so the final index is exact: 20000 is a multiple of
    // 16, which gives 0.
    writer.join();
    EXPECT_FALSE(bad);
    EXPECT_EQ(timer.index(), 20000u % 16u);
}

std::string currentThreadName() {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Linux allows 16 bytes for a thread name, terminator included, and refuses a longer one outright.
// Without the cut, the second call would leave "Prismo Buffer" in place. A separate thread keeps
// the test runner's own name unchanged.
TEST(ThreadSupport, LongNamesAreCutTo15Bytes) {
    std::string seen[2];
    std::thread t([&] {
        setCurrentThreadName("Prismo Buffer");
        seen[0] = currentThreadName();
        setCurrentThreadName("Prismo Workload Thread");
        seen[1] = currentThreadName();
    });
    t.join();
    EXPECT_EQ(seen[0], "Prismo Buffer");
    EXPECT_EQ(seen[1], "Prismo Workload");
}

// For the pair, 0x10000 is subtracted first: 0x1F600 leaves 0xF600, whose upper ten bits 0x3D give
// 0xD83D and lower ten bits 0x200 give 0xDE00.
TEST(TextConversion, Utf8ToUtf16) {
    using win32::Utf8ToUtf16;
    EXPECT_EQ(Utf8ToUtf16(""), u"");
    EXPECT_EQ(Utf8ToUtf16("abc"), u"abc");
    // é (2 bytes), € (3 bytes), U+1F600 (4 bytes, a surrogate pair).
    EXPECT_EQ(Utf8ToUtf16("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), (std::u16string{0x00E9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf8ToUtf16("\xF4\x8F\xBF\xBF"), (std::u16string{0xDBFF, 0xDFFF})); // U+10FFFF
}

TEST(TextConversion, InvalidSequencesThrowWithTheMessage) {
    const char* cases[] = {
        "\x80",             // a lone continuation byte
        "a\xC0\x80",        // overlong NUL
        "\xE0\x80\xAF",     // overlong '/'
        "\xED\xA0\x80",     // a surrogate code point
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xE2\x82",         // cut short
        "\xC3(",            // continuation missing
        "\xFF",
    };
    for (const char* c : cases) {
        // Only the conversion's own exception type is caught; any other type escapes and fails the
        // test as well.
        try {
            win32::Utf8ToUtf16(c);
            ADD_FAILURE() << "no exception for " << testing::PrintToString(std::string(c));
        } catch (const win32::Utf8ConversionException& e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence found in input string.");
            EXPECT_EQ(e.errorCode, static_cast<u32>(EILSEQ));
        }
    }
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name(name) {
        // The old value is copied because setenv may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name)) previous = old;
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (previous) setenv(name, previous->c_str(), 1);
        else unsetenv(name);
    }

private:
    // The pointer is kept without a copy, so the name must outlive this object; string literals
    // do.
    const char* name;
    // Empty when the variable did not exist, which the destructor must tell apart from one set to
    // an empty string.
    std::optional<std::string> previous;
};

TEST(UserPaths, DefaultFolderFollowsXdgDataHome) {
    ScopedEnv home("HOME", "/home/tester");
    {
        // Each inner block restores the variable at its closing brace, so no case sees the value
        // of the one before.
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(getDefaultUserPath("prismo"), std::filesystem::path("/srv/data/prismo"));
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "relative/data"); // not absolute: ignored
        EXPECT_EQ(getDefaultUserPath("prismo"), std::filesystem::path("/home/tester/.local/share/prismo"));
    }
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(getDefaultUserPath("prismo"), std::filesystem::path("/home/tester/.local/share/prismo"));
    }
}

// An empty folder makes isEmpty() true but does not clear paths derived earlier, so a filled file
// path is no proof that a folder is set.
TEST(UserPaths, Derive) {
    UserPaths paths;
    paths.derive({});
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_TRUE(paths.configurationPath.empty());
    paths.derive("/u/prismo");
    EXPECT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.configurationPath, std::filesystem::path("/u/prismo/prismo.json"));
    EXPECT_EQ(paths.inspectorIniPath, std::filesystem::path("/u/prismo/prismo-imgui.ini"));
    paths.derive({}); // the file paths keep their values
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_EQ(paths.configurationPath, std::filesystem::path("/u/prismo/prismo.json"));
}

// The steps run in this order: two thirds of device memory, raised to at least 512 MiB (600 MiB
// gives 400, so 512), then for a CPU device lowered to a quarter of host memory. The cap comes
// last, so 1 GiB of host memory gives 256 MiB, below the floor.
TEST(TexturePoolLimit, TwoThirdsOfDeviceMemoryCappedOnCpuDevices) {
    constexpr u64 MiB = u64(1) << 20, GiB = u64(1) << 30;
    struct Case {
        u64 deviceMemory;
        bool cpu;
        u64 host;
        u64 expected;
    } cases[] = {
        {600 * MiB, false, 0, 512 * MiB},
        {3 * GiB, false, 0, 2 * GiB},
        {8 * GiB, false, 4 * GiB, 5726623061ull}, // floor(2 * 8 GiB / 3); host RAM is no cap for a GPU
        {16 * GiB, true, 16 * GiB, 4 * GiB},      // CPU device: a quarter of the host
        {3 * GiB, true, 64 * GiB, 2 * GiB},       // the cap is above two thirds
        {2 * GiB, true, 1 * GiB, 256 * MiB},      // the cap wins over the floor
        {3 * GiB, true, 0, 2 * GiB},              // host size unknown: no cap
    };
    for (const Case& c : cases)
        EXPECT_EQ(texturePoolLimit(c.deviceMemory, c.cpu, c.host), c.expected) << c.deviceMemory << " " << c.cpu;
    // Zero stands for an unknown host size in texturePoolLimit and would switch the cap off.
    EXPECT_GT(hostPhysicalMemory(), 0u);
}

} // namespace
} // namespace Prismo
