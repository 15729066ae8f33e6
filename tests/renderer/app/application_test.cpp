// The application without a GPU: its user folder, every failing set-up result
// with its message (through render interfaces that give no device), the debug
// keys and the configuration file. Windows come from SDL's offscreen driver.
#include "prismo/app/application.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>

#include <fstream>
#include <vector>

#include "d3d12/standin.h"
#include "frame/user_configuration_json.h"
#include "raster/raster_shader_cache.h"
#include "shaders/dxc_platform_api.h"
#include "prismo/shader_blobs.h"

namespace Prismo {
namespace {

namespace fs = std::filesystem;
using API = UserConfiguration::GraphicsAPI;
using Result = Application::SetupResult;

// A render interface that comes up but finds no device.
class DevicelessInterface final : public grael::RenderInterface {
public:
    // Gives null for any name. Set-up thus gets past the step of obtaining an interface and fails
    // at the next one, which separates GraphicsDeviceNotFound from GraphicsAPINotInitialized in
    // the tests below.
    std::unique_ptr<grael::RenderDevice> createDevice(const std::string&) override { return nullptr; }
    // Returned by reference, so the empty list is a member that lives as long as the interface.
    const std::vector<std::string>& getDeviceNames() const override { return names; }
    const grael::RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

private:
    std::vector<std::string> names;
    grael::RenderInterfaceCapabilities capabilities;
};

// A fresh folder for one test, removed with its contents when the object goes out of scope. Tests
// declare it before their Application, so it is destroyed after the application that uses the
// folder.
class TempFolder {
public:
    TempFolder() {
        // The process id keeps test programs running at the same time apart, and the counter keeps
        // folders within one process apart.
        path = fs::temp_directory_path() /
               ("prismo_app_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // A process id can come round again, so a folder left by a run that was cut short may bear
        // the same name; its contents must not leak into this test.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;

private:
    static inline int counter = 0;
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The video driver is chosen when the subsystem starts, so the hint has to come first.
        // Override priority makes it win over an SDL_VIDEODRIVER variable in the environment.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
        // A skip here, like a failed assertion below, keeps the test body from running, but
        // TearDown still runs, with window still null.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video: " << SDL_GetError();
        window = SDL_CreateWindow("host", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        // The window is null when SetUp did not get that far or when a test has destroyed it
        // itself. It must go before the video subsystem that owns it is shut down.
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "", SDL_HINT_OVERRIDE);
    }

    // Turning the default path off keeps the tests away from the real user folder. An empty folder
    // means the application has no user path at all, and the configuration file is off unless a
    // test asks for it.
    ApplicationConfiguration configIn(const fs::path& folder, bool file = false) {
        ApplicationConfiguration c;
        c.useDefaultUserPath = false;
        c.userPath = folder;
        c.useConfigurationFile = file;
        return c;
    }

    SDL_Window* window = nullptr;
};

// Set-up is not called: the constructor alone makes the missing levels a, b and prismo, and both
// file paths lie directly in the last one.
TEST_F(ApplicationTest, ConstructionMakesTheUserFolderWithItsParents) {
    TempFolder temp;
    const fs::path folder = temp.path / "a" / "b" / "prismo";
    Application app(ConsoleLinks{}, configIn(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(app.getPaths().configurationPath, folder / "prismo.json");
    EXPECT_EQ(app.getPaths().inspectorIniPath, folder / "prismo-imgui.ini");
}

TEST_F(ApplicationTest, ConstructionFailsWhenTheUserFolderCannotBeMade) {
    TempFolder temp;
    // A regular file where a parent folder should be: even root cannot make it.
    std::ofstream(temp.path / "file") << "x";
    // The stream above is a temporary that closes at the end of its statement, so the file is
    // already there when the constructor tries to make a folder beneath it.
    const fs::path folder = temp.path / "file" / "prismo";
    try {
        Application app(ConsoleLinks{}, configIn(folder));
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "constructed";
    } catch (const fs::filesystem_error& e) {
        // The error names the whole folder that was asked for, not the file that stands in its
        // way.
        EXPECT_EQ(e.path1(), folder);
    }
}

TEST_F(ApplicationTest, WithoutAUserPathNothingIsMadeAndNoFileIsUsed) {
    // The configuration file is switched on here, so the refusals below come from the empty path
    // and not from the switch.
    Application app(ConsoleLinks{}, configIn(fs::path(), true));
    EXPECT_TRUE(app.getPaths().isEmpty());
    EXPECT_FALSE(app.saveConfiguration());
    EXPECT_FALSE(app.loadConfiguration());
}

TEST_F(ApplicationTest, TheConfigurationFileRoundTripsOnlyWhenItIsOn) {
    TempFolder temp;
    {
        // Both applications use the same folder. The first, with the file off, must leave nothing
        // there, or the second could read a file it did not write.
        Application off(ConsoleLinks{}, configIn(temp.path, false));
        EXPECT_FALSE(off.saveConfiguration());
        EXPECT_FALSE(fs::exists(temp.path / "prismo.json"));
    }
    Application on(ConsoleLinks{}, configIn(temp.path, true));
    on.userConfig.resolutionMultiplier = 3.0;
    on.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    ASSERT_TRUE(on.saveConfiguration());
    // Back to the defaults before loading, so that the values checked below can only have come
    // from the file and not from the assignments above.
    on.userConfig = UserConfiguration();
    ASSERT_TRUE(on.loadConfiguration());
    EXPECT_EQ(on.userConfig.resolutionMultiplier, 3.0);
    EXPECT_EQ(on.userConfig.refreshRate, UserConfiguration::RefreshRate::Manual);
}

// One start that must fail. The messages are compared as the whole of standard error, so an extra
// line fails the case too. The attempts list the APIs an interface was asked for, in order; it is
// empty when set-up refuses the choice before asking.
struct SetupCase {
    const char* what;
    API configured;
    bool vulkanInterface; // the Vulkan factory gives an interface (without devices)
    bool d3d12Interface;
    Result expected;
    const char* messages; // what standard error shows, in order
    std::vector<API> attempts;
};

TEST_F(ApplicationTest, EachFailingSetupReportsItsResultAndMessage) {
    // When both APIs are tried, the result is that of the second attempt. With a Vulkan interface
    // but no device, and no D3D12 interface, the outcome is GraphicsAPINotInitialized, although
    // the first attempt failed for want of a device. Each API is tried once at most, so two
    // failures end set-up rather than sending it back and forth. Automatic begins with Vulkan and
    // gives the same messages as an explicit Vulkan choice.
    const SetupCase cases[] = {
        // An explicit choice falls back as Automatic does.
        {"explicit Vulkan, no interface",
         API::Vulkan,
         false,
         false,
         Result::GraphicsAPINotInitialized,
         "Unable to initialize a Vulkan device. Falling back to D3D12.\nUnable to initialize graphics API.\n",
         {API::Vulkan, API::D3D12}},
        {"explicit Vulkan, no device, no interface there",
         API::Vulkan,
         true,
         false,
         Result::GraphicsAPINotInitialized,
         "Unable to initialize a Vulkan device. Falling back to D3D12.\nUnable to initialize graphics API.\n",
         {API::Vulkan, API::D3D12}},
        {"explicit Vulkan, no device either way",
         API::Vulkan,
         true,
         true,
         Result::GraphicsDeviceNotFound,
         "Unable to initialize a Vulkan device. Falling back to D3D12.\nUnable to find compatible graphics device.\n",
         {API::Vulkan, API::D3D12}},
        {"explicit D3D12 falls back to Vulkan",
         API::D3D12,
         false,
         false,
         Result::GraphicsAPINotInitialized,
         "Unable to initialize a D3D12 device. Falling back to Vulkan.\nUnable to initialize graphics API.\n",
         {API::D3D12, API::Vulkan}},
        {"explicit D3D12 without a device falls back to Vulkan",
         API::D3D12,
         true,
         true,
         Result::GraphicsDeviceNotFound,
         "Unable to initialize a D3D12 device. Falling back to Vulkan.\nUnable to find compatible graphics device.\n",
         {API::D3D12, API::Vulkan}},
        {"automatic falls back once, no interface there",
         API::Automatic,
         true,
         false,
         Result::GraphicsAPINotInitialized,
         "Unable to initialize a Vulkan device. Falling back to D3D12.\nUnable to initialize graphics API.\n",
         {API::Vulkan, API::D3D12}},
        {"automatic falls back once, no device there",
         API::Automatic,
         true,
         true,
         Result::GraphicsDeviceNotFound,
         "Unable to initialize a Vulkan device. Falling back to D3D12.\nUnable to find compatible graphics device.\n",
         {API::Vulkan, API::D3D12}},
        {"Metal",
         API::Metal,
         true,
         true,
         Result::GraphicsAPINotSupported,
         "Metal is not supported on this platform. Please select a different Graphics API.\n",
         {}},
        {"unknown API",
         static_cast<API>(7),
         true,
         true,
         Result::GraphicsAPINotSupported,
         "Unknown Graphics API specified in configuration.\n",
         {}},
    };
    for (const SetupCase& c : cases) {
        // Declared before the host and the application, so the factory's reference to it stays
        // valid until both are gone.
        std::vector<API> attempts;
        ApplicationHost host;
        host.createInterface = [&](API api) -> std::unique_ptr<grael::RenderInterface> {
            attempts.push_back(api);
            // Anything other than Vulkan takes the D3D12 answer. The cases with Metal and the
            // unknown value offer both interfaces, which shows that they are refused by choice and
            // not for lack of one.
            const bool give = api == API::Vulkan ? c.vulkanInterface : c.d3d12Interface;
            return give ? std::make_unique<DevicelessInterface>() : nullptr;
        };
        ConsoleLinks links;
        links.windowHandle = window;
        Application app(links, configIn(fs::path()), host);
        // Set after construction and before set-up, which reads it. With the configuration file
        // off, no stored value can replace it.
        app.userConfig.graphicsAPI = c.configured;
        // Capturing starts after construction, so the comparison covers only what set-up itself
        // prints.
        testing::internal::CaptureStderr();
        const Result result = app.setup(0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.expected) << c.what << ": " << setupResultName(result);
        EXPECT_EQ(err, c.messages) << c.what;
        EXPECT_EQ(attempts, c.attempts) << c.what;
        // A failed set-up must not leave a device behind, whichever step it failed at.
        EXPECT_EQ(app.getDevice(), nullptr) << c.what;
    }
}

// Every prebuilt program and library as DXIL: the stand-in takes any bytes.
std::span<const uint8_t> standinDxil(std::string_view) {
    // Static because the returned span only points at the bytes; a local array would be gone by
    // the time the caller reads them.
    static const uint8_t container[] = {'D', 'X', 'B', 'C', 0, 0, 0, 0};
    return container;
}

// Set-up on the Direct3D 12 stand-in goes to its end: the device, the swap chain, every
// fixed pipeline from its DXIL, the raster cache with its DXC, the queues; then it ends
// cleanly, and the stand-in saw no misuse.
TEST_F(ApplicationTest, SetupOnDirect3D12ReachesItsEndAndEndsCleanly) {
    // Declared first so that it outlives the entry points, the interface and the application, and
    // can still be asked for its reports at the end.
    grael::standin::Platform platform;
    const grael::D3D12EntryPoints entryPoints = platform.entryPoints();
    // The source is process-wide and has to be in place before set-up builds its pipelines. It is
    // taken away again below, once the application has been destroyed, so later tests do not see
    // it.
    setDxilSource(&standinDxil);
    std::vector<API> attempts;
    ApplicationHost host;
    // Vulkan gets no interface here, so a wrong turn to it would show in the attempts instead of
    // quietly succeeding.
    host.createInterface = [&](API api) -> std::unique_ptr<grael::RenderInterface> {
        attempts.push_back(api);
        return api == API::D3D12 ? grael::CreateD3D12Interface({}, &entryPoints) : nullptr;
    };
    host.createDxc = [] { return makeDxcApi(&grael::standin::Platform::DxcCreateInstance); };
    ConsoleLinks links;
    links.windowHandle = window;
    {
        Application app(links, configIn(fs::path()), host);
        app.userConfig.graphicsAPI = API::D3D12;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const Result result = app.setup(0);
        // Both captures end before the first check, so that gtest's own failure text goes to the
        // real output and not into the captured strings.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, Result::Success) << setupResultName(result) << ": " << err;
        EXPECT_EQ(attempts, std::vector<API>{API::D3D12});
        EXPECT_EQ(err, "") << err; // no pipeline failed
        EXPECT_NE(out.find("Device Name: Stand-in Adapter\n"), std::string::npos) << out;
        ASSERT_NE(app.getRasterShaderCache(), nullptr);
        // Wait for the cache's pipeline creation to finish before looking at the uber object,
        // whose layout is read on the next line.
        app.getRasterShaderCache()->waitForPipelineCreation();
        EXPECT_TRUE(app.getRasterShaderCache()->getUber()->pipelineLayout != nullptr);
        app.end();
    }
    setDxilSource(nullptr);
    // Each report becomes a failure of its own, so one run shows them all.
    for (const std::string& report : platform.takeReports()) ADD_FAILURE() << "Direct3D 12 stand-in: " << report;
    EXPECT_GT(platform.devicesOpened, 0);
}

// With no Direct3D 12 library, as on this machine, an explicit choice of it finds no
// interface: set-up goes on on Vulkan, says so, and tells why; the choice stays.
TEST_F(ApplicationTest, WithoutTheDirect3D12LibraryAnExplicitChoiceStartsOnVulkan) {
    // No host is passed, so the application uses its own factories, and the outcome depends on the
    // machine. Where the library exists, the missing interface cannot be provoked.
    if (grael::isD3D12Available()) GTEST_SKIP() << "this machine has a Direct3D 12 library";
    ConsoleLinks links;
    links.windowHandle = window;
    Application app(links, configIn(fs::path()));
    app.userConfig.graphicsAPI = API::D3D12;
    testing::internal::CaptureStderr();
    const Result result = app.setup(0);
    const std::string err = testing::internal::GetCapturedStderr();
    // How far Vulkan gets in this window is the Vulkan tests' business (the
    // program test sees the whole start).
    EXPECT_NE(result, Result::GraphicsAPINotInitialized) << err;
    // A search with rfind limited to position 0 is a test for a prefix. The fallback message must
    // come first, while Vulkan may add messages of its own after it.
    EXPECT_EQ(err.rfind("Unable to initialize a D3D12 device. Falling back to Vulkan.\n", 0), 0u) << err;
    // Three values are kept apart: the API in use is now Vulkan, the fallback records that no
    // interface was found, and the user's setting still says D3D12, so it is not overwritten by
    // what this machine could do.
    EXPECT_EQ(app.getGraphicsAPI(), API::Vulkan);
    EXPECT_EQ(app.getAPIFallback(), Application::APIFallback::NoInterface);
    EXPECT_EQ(app.userConfig.graphicsAPI, API::D3D12);
    app.end();
}

TEST_F(ApplicationTest, AWindowThatCannotBeMadeIsReportedBeforeAnyDevice) {
    // Undoes what SetUp prepared: the video subsystem has to be down, or the next start would keep
    // the offscreen driver and ignore the new hint. Clearing the pointer keeps TearDown from
    // destroying the window a second time.
    SDL_DestroyWindow(window);
    window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
    bool asked = false;
    ApplicationHost host;
    host.createInterface = [&](API) -> std::unique_ptr<grael::RenderInterface> {
        asked = true;
        return nullptr;
    };
    // The links carry no window, so set-up has to make its own and runs into the unusable driver.
    Application app(ConsoleLinks{}, configIn(fs::path()), host);
    testing::internal::CaptureStderr();
    const Result result = app.setup(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, Result::WindowNotCreated);
    // Searched for rather than compared whole, so other text may stand around the message.
    EXPECT_NE(err.find("[Prismo] Unable to set up the window to render into.\n"), std::string::npos) << err;
    // The factory was never called, which proves the order: the window comes before the graphics
    // API.
    EXPECT_FALSE(asked);
}

TEST_F(ApplicationTest, SetupWritesADefaultConfigurationFileWhenThereIsNone) {
    TempFolder temp;
    ApplicationHost host;
    // With no interface for either API, set-up is sure to fail; the default file must be written
    // all the same. The result is therefore not checked, and the expected error messages are
    // captured and dropped.
    host.createInterface = [](API) -> std::unique_ptr<grael::RenderInterface> { return nullptr; };
    ConsoleLinks links;
    links.windowHandle = window;
    Application app(links, configIn(temp.path, true), host);
    testing::internal::CaptureStderr();
    app.setup(0);
    testing::internal::GetCapturedStderr();
    std::ifstream file(temp.path / "prismo.json");
    ASSERT_TRUE(file.good());
    UserConfiguration read;
    // Starts away from the default on purpose. If the file lacked this value, 7.0 would survive
    // the reading and the comparison with a default configuration would fail.
    read.resolutionMultiplier = 7.0;
    EXPECT_TRUE(readUserConfiguration(file, read));
    EXPECT_EQ(read, UserConfiguration());
}

// A minimal key press. The scancode names the physical key, whatever the keyboard layout, and it
// is the only key field filled in.
SDL_Event keyDown(SDL_Scancode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = key;
    return e;
}

TEST_F(ApplicationTest, DebugKeysAreConsumedAndF1NeedsDeveloperMode) {
    Application app(ConsoleLinks{}, configIn(fs::path()));
    // The answer follows developerMode at once, without set-up or a restart. The mode is switched
    // off again so that F1 below meets the refusal.
    EXPECT_FALSE(app.usesWindowMessageFilter());
    app.userConfig.developerMode = true;
    EXPECT_TRUE(app.usesWindowMessageFilter());
    app.userConfig.developerMode = false;

    testing::internal::CaptureStdout();
    // True means the event was taken. F1 is consumed even when it only prints the refusal and
    // leaves the inspector closed, so the key does not reach anyone else.
    EXPECT_TRUE(app.sdlEventFilter(keyDown(SDL_SCANCODE_F1)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Inspector is not available: developer mode is not enabled in the configuration.\n");
    EXPECT_FALSE(app.inspectorOpened.load());
    // Before set-up the other keys have nothing to act on, but are still taken.
    for (SDL_Scancode key : {SDL_SCANCODE_F2, SDL_SCANCODE_F3, SDL_SCANCODE_F4})
        EXPECT_TRUE(app.sdlEventFilter(keyDown(key)));
    EXPECT_FALSE(app.sdlEventFilter(keyDown(SDL_SCANCODE_F5)));
    EXPECT_FALSE(app.sdlEventFilter(keyDown(SDL_SCANCODE_A)));
    // Only the press counts: the same F3 that is consumed above passes through when it is
    // released.
    SDL_Event up = keyDown(SDL_SCANCODE_F3);
    up.type = SDL_KEYUP;
    EXPECT_FALSE(app.sdlEventFilter(up));

    // The Windows path takes the same keys by virtual-key code, where F1 is 0x70 and so F2 is 0x71
    // and F5 is 0x74. The message number decides first: F2 with the key-up message 0x0101 is let
    // through.
    EXPECT_TRUE(app.windowMessageFilter(0x0100, 0x71, 0));  // WM_KEYDOWN, VK_F2
    EXPECT_FALSE(app.windowMessageFilter(0x0100, 0x74, 0)); // VK_F5
    EXPECT_FALSE(app.windowMessageFilter(0x0101, 0x71, 0)); // WM_KEYUP
}

} // namespace
} // namespace Prismo
