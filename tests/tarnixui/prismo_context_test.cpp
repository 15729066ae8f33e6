// The renderer context as the runtime's gfx thread drives it, with the real
// renderer application on lavapipe (validation layer with synchronisation
// checks) in an X window (xvfb-run, SDL's x11 driver, vsync off): the UI's
// prompt drawn over the placeholder frame and read back from the X server, a
// configuration change reaching the application, the texture-pack actions
// drained by a graphics task, and set-ups that fail.

#include "test_support/temp_folder.h"
#include "event_state.h"
#include "core/seams.h"

#include <tarnixui/file_dialog.h>
#include <tarnixui/menus/graphics_tab.h>
#include <tarnixui/prismo_context.h>
#include <tarnixui/prompts.h>
#include <tarnixui/renderer_hooks.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_runtime.h>

#include "app/shared_queue_resources.h"
#include <prismo/records/queues.h>

#include <grael/vulkan_interface.h>

#include <tarnix/game_registry.h>

#include "interpreter/state.h"
#include "raster/raster_shader_cache.h"

#include <Rml/Element.h>

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <png.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Success

namespace tarnixui {
// For the test's messages.
void PrintTo(const FileFilter& f, std::ostream* os) { *os << '{' << f.name << ", " << f.extensions << '}'; }
} // namespace tarnixui

namespace {

using namespace std::chrono_literals;
using tarnixui::renderer::PrismoContext;
using tarnixui::renderer::PrismoContextOptions;
using AppResult = Prismo::Application::SetupResult;
using RuntimeResult = omnivale::renderer::SetupResult;
using RGB = std::array<int, 3>;

constexpr int W = 640, H = 480;
constexpr std::uint32_t placeholder_address = 0x80700000;

// `over` with alpha a (0-255) over an opaque `under`.
RGB blend(RGB over, int a, RGB under) {
    RGB out{};
    for (int c = 0; c < 3; ++c) out[c] = int(std::lround((over[c] * a + under[c] * (255 - a)) / 255.0));
    return out;
}

// A render interface whose device cannot be made.
class NoDeviceInterface final : public grael::RenderInterface {
public:
    std::unique_ptr<grael::RenderDevice> createDevice(const std::string&) override { return nullptr; }
    const std::vector<std::string>& getDeviceNames() const override { return names; }
    const grael::RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

private:
    std::vector<std::string> names;
    grael::RenderInterfaceCapabilities capabilities;
};

// The settings tabs' folder and the renderer's data folder, once per process.
struct Folders {
    Folders() {
        setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
        tarnix::set_config_path(folder.path() / "config");
        std::filesystem::create_directories(folder.path() / "config");
        graphics = &tarnixui::config::create_graphics_tab("Graphics");
    }
    TempFolder folder;
    tarnix::config::Config* graphics = nullptr;
};

Folders& folders() {
    static Folders instance;
    return instance;
}

// What the settings give the renderer when the tests start: Original
// resolution without downsampling, Clamp16x9 HUD, windowed, no MSAA.
omnivale::renderer::GraphicsConfig start_config() {
    omnivale::renderer::GraphicsConfig g;
    g.res_option = 0;
    g.ds_option = 1;
    g.wm_option = 0;
    g.hr_option = 1;
    g.api_option = 0;
    g.ar_option = 0;
    g.msaa_option = 0;
    g.rr_option = 2;
    g.rr_manual_value = 60;
    g.hpfb_option = 1;
    return g;
}

class PrismoContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video: " << SDL_GetError();
        // The fonts are in the build's assets folder.
        std::filesystem::current_path(KVN_BUILD_ROOT);
        tarnixui::register_primary_font("Inter-Regular.otf", "Inter");
        tarnixui::add_primary_font_file("Inter-Bold.otf");
        folders();
        omnivale::renderer::set_graphics_config(start_config());
        omnivale::ViRegisters& vi = omnivale::detail::renderer_vi_registers();
        // A visible 16-bit 320x240 mode showing the placeholder framebuffer (the
        // origin points one line into it).
        vi = {};
        vi.status = 2;
        vi.origin = (placeholder_address & 0xFFFFFF) + 640;
        vi.width = 320;
        vi.h_start = (108u << 16) | 748;
        vi.v_start = (37u << 16) | 511;
        vi.x_scale = 0x200;
        vi.y_scale = 0x400;
    }
    void TearDown() override {
        if (window != nullptr) SDL_DestroyWindow(window);
        tarnixui::set_program_window(nullptr);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        std::lock_guard lock(message_mutex);
        for (const std::string& m : messages) ADD_FAILURE() << "Vulkan validation " << m;
    }

    PrismoContextOptions options() {
        PrismoContextOptions o;
        o.vsync = false;
        o.create_interface =
            [this](Prismo::UserConfiguration::GraphicsAPI api) -> std::unique_ptr<grael::RenderInterface> {
            if (api != Prismo::UserConfiguration::GraphicsAPI::Vulkan) return nullptr;
            grael::VulkanInterfaceOptions v;
            v.validation = true;
            v.synchronizationValidation = true;
            v.validationCallback = [this](bool, const char* message) {
                std::lock_guard lock(message_mutex);
                messages.emplace_back(message);
            };
            return grael::CreateVulkanInterface(v);
        };
        return o;
    }

    SDL_Window* make_window(Uint32 flags) {
        window = SDL_CreateWindow("Renderer context", 0, 0, W, H, flags);
        EXPECT_NE(window, nullptr) << SDL_GetError();
        SDL_PumpEvents();
        return window;
    }

    // The window's pixels as the X server holds them, RGBA rows.
    std::vector<std::uint8_t> window_pixels() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        std::vector<std::uint8_t> rgba(std::size_t(W) * H * 4, 0);
        if (!SDL_GetWindowWMInfo(window, &info)) {
            ADD_FAILURE() << SDL_GetError();
            return rgba;
        }
        XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, W, H, AllPlanes, ZPixmap);
        if (image == nullptr) {
            ADD_FAILURE() << "XGetImage failed";
            return rgba;
        }
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const unsigned long p = XGetPixel(image, x, y);
                std::uint8_t* o = &rgba[(std::size_t(y) * W + std::size_t(x)) * 4];
                o[0] = std::uint8_t(p >> 16), o[1] = std::uint8_t(p >> 8), o[2] = std::uint8_t(p), o[3] = 255;
            }
        XDestroyImage(image);
        return rgba;
    }

    static RGB at(const std::vector<std::uint8_t>& p, int x, int y) {
        const std::uint8_t* q = &p[(std::size_t(y) * W + std::size_t(x)) * 4];
        return {q[0], q[1], q[2]};
    }

    static void save_png(const std::vector<std::uint8_t>& rgba, const std::string& name) {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = W;
        png.height = H;
        png.format = PNG_FORMAT_RGBA;
        const std::string path = std::string(TARNIXUI_TEST_OUTPUT_DIR) + "/" + name + ".png";
        EXPECT_NE(png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr), 0) << path;
    }

    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(8u << 20, 0);
    SDL_Window* window = nullptr;
    std::mutex message_mutex;
    std::vector<std::string> messages;
};

TEST_F(PrismoContextTest, ThePromptIsDrawnOverThePlaceholderFrameAndSettingsReachTheApplication) {
    make_window(SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr);
    auto context = std::make_unique<PrismoContext>(rdram.data(), omnivale::WindowHandle{window, 0}, 2, true, options());
    if (context->application_setup_result() == AppResult::GraphicsDeviceNotFound) GTEST_SKIP() << "no Vulkan device";
    ASSERT_TRUE(context->is_valid()) << Prismo::setupResultName(context->application_setup_result());
    EXPECT_EQ(context->setup_result(), RuntimeResult::Success);
    EXPECT_EQ(context->chosen_graphics_api(), omnivale::renderer::GraphicsApi::Vulkan);
    Prismo::Application& app = *context->application();

    // The hooks were registered before set-up, which started the UI in the
    // window it was given, sized from it.
    EXPECT_EQ(tarnixui::get_program_window(), window);
    ASSERT_TRUE(tarnixui::is_ui_started());
    EXPECT_GE(tarnixui::get_ui_sample_count(), 1u);

    // The settings as the renderer got them.
    using U = Prismo::UserConfiguration;
    const U& u = app.userConfig;
    EXPECT_EQ(u.graphicsAPI, U::GraphicsAPI::Automatic);
    EXPECT_EQ(u.resolution, U::Resolution::Manual);
    EXPECT_EQ(u.resolutionMultiplier, 1.0);
    EXPECT_EQ(u.downsampleMultiplier, 1);
    EXPECT_EQ(u.extAspectRatio, U::AspectRatio::Manual);
    EXPECT_EQ(u.extAspectTarget, 16.0 / 9.0);
    EXPECT_EQ(u.refreshRate, U::RefreshRate::Manual);
    EXPECT_EQ(u.refreshRateTarget, 60);
    EXPECT_EQ(u.internalColorFormat, U::InternalColorFormat::High);
    EXPECT_EQ(u.displayBuffering, 1);
    EXPECT_TRUE(u.developerMode.load());
    EXPECT_EQ(app.enhancementConfig.presentationMode, 2u);
    EXPECT_TRUE(app.enhancementConfig.forceBranch);
    EXPECT_TRUE(app.enhancementConfig.scaleLOD);

    // The menus learnt which MSAA levels the device has: lavapipe has neither
    // 2-sample targets nor (then) a level to offer.
    tarnixui::config::process_graphics_reports();
    tarnix::config::Config& graphics = *folders().graphics;
    const std::size_t msaa = graphics.schema.index_by_id.at("msaa_option");
    const bool locations = app.getDevice()->getCapabilities().sampleLocations;
    for (std::uint32_t level = 1; level <= 3; ++level)
        EXPECT_TRUE(graphics.is_option_disabled(msaa) || graphics.is_enum_value_disabled(msaa, level))
            << "level " << level << ", sample locations " << locations;
    EXPECT_EQ(graphics.is_option_disabled(msaa), !locations);

    app.getRasterShaderCache()->waitForPipelineCreation();
    // The placeholder is filled with the colour the RDP holds, inside its
    // scissor: red over the whole image here.
    app.getInterpreter()->state().rdp->setFillColor(0xF801F801u);
    app.getInterpreter()->state().rdp->setScissor(0, 0, 0, 320 * 4, 240 * 4);
    tarnixui::open_notification("Renderer", "Drawn over the placeholder.");
    Prismo::State& state = app.getInterpreter()->state();
    for (int i = 0; i < 4; ++i) {
        context->present_placeholder(placeholder_address);
        context->present_screen();
    }
    ASSERT_GE(state.presentId, 1u);
    app.getPresentQueue()->waitForPresentId(state.presentId);
    // The present thread may fold requests together; wait until it has shown one
    // and has stopped presenting.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::uint64_t shown = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms); // the X server takes the image after the present call
        const std::uint64_t now = app.presentCount();
        if (now != 0 && now == shown) break;
        shown = now;
    }
    ASSERT_GE(app.presentCount(), 1u);

    // The placeholder's RDP work reached the console's memory through the
    // renderer's write-back: a 320x240 16-bit image at the address, all red.
    auto ram_word = [&](std::uint32_t offset) {
        std::uint32_t w = 0;
        std::memcpy(&w, rdram.data() + (placeholder_address & 0xFFFFFF) + offset, 4);
        return w;
    };
    EXPECT_EQ(ram_word(0), 0xF801F801u);
    EXPECT_EQ(ram_word(320 * 2 * 239 + 318 * 2), 0xF801F801u); // the last two pixels
    EXPECT_EQ(ram_word(320 * 2 * 240), 0u);                    // past the image

    // The prompt over the presented placeholder frame (red), blended in the UI's
    // colours. The X server takes the image a little after the present call, so
    // the window is read until its corner shows the frame (or 30 s pass).
    const RGB red{255, 0, 0};
    auto close_to = [](RGB got, RGB w) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[c] - w[c]) > 2) return false;
        return true;
    };
    auto over = [&](RGB got, const std::function<RGB(RGB)>& want, const std::string& what) {
        const RGB on_red = want(red);
        EXPECT_TRUE(close_to(got, on_red)) << what << ": got " << got[0] << "," << got[1] << "," << got[2]
                                           << "; over the red frame " << on_red[0] << "," << on_red[1] << ","
                                           << on_red[2];
    };
    // Outside the prompt's box: its BGShadow backdrop (black, alpha 89) over the frame.
    auto backdrop = [](RGB under) { return blend({0, 0, 0}, 89, under); };
    // The X server takes the image in parts: two reads 20 ms apart must agree.
    std::vector<std::uint8_t> pixels = window_pixels();
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(20ms);
        std::vector<std::uint8_t> again = window_pixels();
        const bool settled = close_to(at(again, 20, 20), backdrop(red)) && again == pixels;
        pixels = std::move(again);
        if (settled) break;
    }
    save_png(pixels, "prismo_context_placeholder");
    over(at(pixels, 20, 20), backdrop, "top left");
    over(at(pixels, W - 20, H - 20), backdrop, "bottom right");
    // Inside the box, left of the header's text: ModalOverlay's colour, opaque.
    int x = 0, y = 0;
    {
        std::lock_guard lock(tarnixui::ui_mutex());
        Rml::Element* header = tarnixui::get_prompt_elements().header->get_rml_element();
        const Rml::Vector2f offset = header->GetAbsoluteOffset(Rml::BoxArea::Border);
        const Rml::Vector2f size = header->GetBox().GetSize(Rml::BoxArea::Border);
        x = int(offset.x) - 8;
        y = int(offset.y + size.y / 2);
    }
    ASSERT_GT(x, 20);
    over(
        at(pixels, x, y),
        [&](RGB under) {
            return blend({2, 7, 18}, 255, backdrop(under));
        },
        "prompt box");
    tarnixui::close_prompt();

    // The same settings again change nothing.
    const omnivale::renderer::GraphicsConfig first = start_config();
    EXPECT_FALSE(context->apply_config(first, first));
    EXPECT_EQ(app.userConfig.resolution, U::Resolution::Manual);

    // Auto resolution, Expand HUD, a 50 Hz target: the user configuration and
    // the copy the queue threads read, with the framebuffers to be discarded.
    omnivale::renderer::GraphicsConfig second = first;
    second.res_option = 2;
    second.hr_option = 2;
    second.rr_manual_value = 50;
    EXPECT_TRUE(context->apply_config(first, second));
    EXPECT_EQ(app.userConfig.resolution, U::Resolution::WindowIntegerScale);
    EXPECT_EQ(app.userConfig.resolutionMultiplier, 1.0); // left as it was
    EXPECT_EQ(app.userConfig.extAspectRatio, U::AspectRatio::Expand);
    {
        Prismo::SharedQueueResources& shared = *app.getSharedResources();
        std::lock_guard lock(shared.mutex);
        EXPECT_EQ(shared.userConfig.resolution, U::Resolution::WindowIntegerScale);
        EXPECT_EQ(shared.userConfig.refreshRateTarget, 50);
        EXPECT_TRUE(shared.userConfigChanged);
        EXPECT_TRUE(shared.discardFramebuffers);
    }
    // Only the refresh target: handed over without discarding the framebuffers.
    omnivale::renderer::GraphicsConfig third = second;
    third.rr_manual_value = 72;
    EXPECT_TRUE(context->apply_config(second, third));
    {
        Prismo::SharedQueueResources& shared = *app.getSharedResources();
        std::lock_guard lock(shared.mutex);
        EXPECT_EQ(shared.userConfig.refreshRateTarget, 72);
        EXPECT_FALSE(shared.discardFramebuffers);
    }

    // A graphics task drains the texture-pack actions first; a mod the load
    // order does not know is kept in the set but loads nothing.
    tarnixui::renderer::enable_texture_pack("unknown.mod");
    tarnixui::renderer::secondary_disable_texture_pack("other.mod");
    omnivale::OSTask task{};
    task.type = omnivale::graphics_task_type;
    task.data_ptr = 0x80200000;
    context->process_display_list(task);
    EXPECT_EQ(context->texture_packs().enabled, (std::set<std::string>{"unknown.mod"}));
    EXPECT_EQ(context->texture_packs().secondary_disabled, (std::set<std::string>{"other.mod"}));
    tarnixui::renderer::TexturePackSets sets;
    EXPECT_FALSE(tarnixui::renderer::drain_texture_pack_actions(sets, nullptr).has_value());

    // The end: the application's end runs the UI's shutdown hook.
    context->shut_down();
    EXPECT_FALSE(tarnixui::is_ui_started());
    EXPECT_EQ(app.getDevice(), nullptr);
    context.reset();
}

// The inspector's pickers reach the UI's picker by kind: a file pick its file
// picker, a folder pick ("Load directory", texture dumps) its folder picker,
// a save pick (the debugger's shader and TMEM dumps) its save picker with the
// request's name and filters; a cancelled save gives false and no path. No
// display needed.
struct KindRecordingPicker : tarnixui::FilePickerBackend {
    std::vector<std::string>* calls = nullptr;
    std::vector<std::pair<bool, std::filesystem::path>> save_answers;
    std::size_t saves = 0;
    std::string suggested;
    std::vector<tarnixui::FileFilter> filters;
    bool start(std::string&) override { return true; }
    bool pick(bool, std::list<std::filesystem::path>& chosen, std::string&) override {
        calls->push_back("file");
        chosen = {"/packs/hd.zip"};
        return true;
    }
    bool pick_filtered(bool multiple, const std::vector<tarnixui::FileFilter>& offered,
                       std::list<std::filesystem::path>& chosen, std::string& error) override {
        filters = offered;
        return pick(multiple, chosen, error);
    }
    bool pick_folder(std::filesystem::path& chosen, std::string&) override {
        calls->push_back("folder");
        chosen = "/dumps";
        return true;
    }
    bool pick_save(const std::string& suggested_name, const std::vector<tarnixui::FileFilter>& offered,
                   std::filesystem::path& chosen, std::string&) override {
        calls->push_back("save");
        suggested = suggested_name;
        filters = offered;
        chosen = save_answers.at(saves).second;
        return save_answers.at(saves++).first;
    }
};

TEST(InspectorFileDialog, EachKindReachesItsPicker) {
    std::vector<std::string> calls;
    auto fake = std::make_unique<KindRecordingPicker>();
    fake->calls = &calls;
    fake->save_answers = {{true, "/out/pixel.hlsl"}, {false, {}}};
    KindRecordingPicker* picker = fake.get();
    tarnixui::set_file_picker_backend(std::move(fake));
    const Prismo::FileDialogSeam seam = tarnixui::renderer::inspector_file_dialog();
    struct Case {
        Prismo::FileDialogKind kind;
        bool ok;
        std::filesystem::path chosen;
    };
    const Case cases[] = {{Prismo::FileDialogKind::Directory, true, "/dumps"},
                          {Prismo::FileDialogKind::OpenFile, true, "/packs/hd.zip"},
                          {Prismo::FileDialogKind::SaveFile, true, "/out/pixel.hlsl"},
                          {Prismo::FileDialogKind::SaveFile, false, ""}};
    for (const Case& c : cases) {
        Prismo::FileDialogRequest request;
        request.kind = c.kind;
        std::filesystem::path chosen = "/stale";
        EXPECT_EQ(seam(request, chosen), c.ok) << int(c.kind);
        EXPECT_EQ(chosen, c.chosen) << int(c.kind);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"folder", "file", "save", "save"}));

    // The save request's name and filters reach the picker as they were given.
    picker->save_answers = {{true, "/out/tmem.bin"}};
    picker->saves = 0;
    Prismo::FileDialogRequest request;
    request.kind = Prismo::FileDialogKind::SaveFile;
    request.defaultName = "tmem.bin";
    request.filters = {{"BIN Files", "bin"}, {"Image Files", "dds;png"}};
    std::filesystem::path chosen;
    EXPECT_TRUE(seam(request, chosen));
    EXPECT_EQ(chosen, "/out/tmem.bin");
    EXPECT_EQ(picker->suggested, "tmem.bin");
    EXPECT_EQ(picker->filters, (std::vector<tarnixui::FileFilter>{{"BIN Files", "bin"}, {"Image Files", "dds;png"}}));

    // An open request's filters reach the file picker too, the inspector's comma
    // lists ("Load pack", the debugger's "Replace") as the picker's ';' lists.
    const struct {
        std::vector<Prismo::FileDialogFilter> given;
        std::vector<tarnixui::FileFilter> offered;
    } opens[] = {{{{"ZIP Files", "zip"}}, {{"ZIP Files", "zip"}}},
                 {{{"Image Files", "dds,png"}}, {{"Image Files", "dds;png"}}},
                 {{}, {}}};
    for (const auto& o : opens) {
        picker->filters = {{"stale", "x"}};
        Prismo::FileDialogRequest open;
        open.kind = Prismo::FileDialogKind::OpenFile;
        open.filters = o.given;
        EXPECT_TRUE(seam(open, chosen));
        EXPECT_EQ(chosen, "/packs/hd.zip");
        EXPECT_EQ(picker->filters, o.offered);
    }
    tarnixui::set_file_picker_backend(nullptr);
}

// Each failing set-up leaves no application, and the runtime hears the result
// it has a message for.
TEST_F(PrismoContextTest, AFailingSetUpLeavesNoApplicationAndMapsItsResult) {
    struct Case {
        const char* what;
        Uint32 window_flags;
        std::function<std::unique_ptr<grael::RenderInterface>(Prismo::UserConfiguration::GraphicsAPI)> interface;
        AppResult application;
        RuntimeResult runtime;
        // Automatic tries Vulkan and then falls back to D3D12, the last one tried.
        omnivale::renderer::GraphicsApi api;
    };
    PrismoContextOptions real = options();
    const std::vector<Case> cases = {
        {"no render interface", SDL_WINDOW_VULKAN, [](auto) { return nullptr; }, AppResult::GraphicsAPINotInitialized,
         RuntimeResult::GraphicsApiFailure, omnivale::renderer::GraphicsApi::D3D12},
        {"no device", SDL_WINDOW_VULKAN, [](auto) { return std::make_unique<NoDeviceInterface>(); },
         AppResult::GraphicsDeviceNotFound, RuntimeResult::GraphicsDeviceNotFound,
         omnivale::renderer::GraphicsApi::D3D12},
        // A window made without Vulkan support gives no surface.
        {"no swap chain", 0, real.create_interface, AppResult::SwapChainNotCreated, RuntimeResult::GraphicsApiFailure,
         omnivale::renderer::GraphicsApi::Vulkan},
    };
    for (const Case& c : cases) {
        make_window(c.window_flags);
        ASSERT_NE(window, nullptr);
        PrismoContextOptions o;
        o.vsync = false;
        o.create_interface = c.interface;
        testing::internal::CaptureStderr();
        PrismoContext context(rdram.data(), omnivale::WindowHandle{window, 0}, 2, false, o);
        testing::internal::GetCapturedStderr();
        if (std::string(c.what) == "no swap chain" &&
            context.application_setup_result() == AppResult::GraphicsDeviceNotFound)
            continue; // no Vulkan device here
        EXPECT_EQ(context.application_setup_result(), c.application) << c.what;
        EXPECT_EQ(context.setup_result(), c.runtime) << c.what;
        EXPECT_FALSE(context.is_valid()) << c.what;
        EXPECT_EQ(context.application(), nullptr) << c.what;
        EXPECT_EQ(context.chosen_graphics_api(), c.api) << c.what;
        // The UI started only where a device existed, and went with the application.
        EXPECT_FALSE(tarnixui::is_ui_started()) << c.what;
        SDL_DestroyWindow(window);
        window = nullptr;
    }
}

} // namespace
