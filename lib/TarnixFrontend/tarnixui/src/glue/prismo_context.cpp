/*
 * Runs the Prismo application behind the runtime's renderer interface. The constructor links it to
 * the console's memory, the window, the UI hooks and the player's graphics settings, then sets it
 * up. After that process_display_list loads queued texture packs and interprets one task,
 * present_screen updates the screen, and apply_config carries changed settings into the running
 * application. When set-up fails the application is dropped at once, so is_valid returns false and
 * the frame and settings methods do no rendering work.
 */
#include <tarnixui/file_dialog.h>
#include <tarnixui/menus/graphics_tab.h>
#include <tarnixui/menus/launcher.h>
#include <tarnixui/prismo_context.h>
#include <tarnixui/renderer_hooks.h>
#include <tarnixui/ui_runtime.h>

#include <omnivale/events.h>

#include <prismo/debugger.h>
#include <prismo/interpreter.h>
#include <prismo/texture/texture_cache.h>

#include <tarnix/mods.h>

#include "platform/log.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tarnixui::renderer {

namespace {

using AppResult = Prismo::Application::SetupResult;
using GraphicsAPI = Prismo::UserConfiguration::GraphicsAPI;
using omnivale::renderer::GraphicsConfig;

// The console's MI interrupt register as the renderer sets its bits; the gfx
// thread sends the console's SP and DP messages itself, so nothing reads it.
std::uint32_t g_mi_interrupt_register = 0;

// Does nothing, because no code reads the register whose changes this callback would announce.
void check_interrupts() {}

// The application's swap chain is B8G8R8A8; its framebuffers do not say so.
constexpr grael::RenderFormat swap_chain_format = grael::RenderFormat::B8G8R8A8_UNORM;

// The links are bare pointers to state owned elsewhere, so rdram, the window and the VI state have
// to outlive the application that is given them.
Prismo::ConsoleLinks console_links(std::uint8_t* rdram, omnivale::WindowHandle window) {
    Prismo::ConsoleLinks links;
    links.windowHandle = static_cast<SDL_Window*>(window.window);
    links.rdram = rdram;
    links.miInterruptRegister = &g_mi_interrupt_register;
    // The renderer only reads them, at each screen update.
    auto& vi = const_cast<omnivale::ViRegisters&>(omnivale::get_vi_state());
    // The order of this table is a contract: entry i becomes viRegisters[i], from status at 0 to
    // y_scale at 13. It follows the console's own register order, so moving or dropping one entry
    // shifts every later register the renderer reads.
    std::uint32_t* cells[14] = {&vi.status,  &vi.origin,  &vi.width,   &vi.v_intr, &vi.v_current,
                                &vi.burst,   &vi.v_sync,  &vi.h_sync,  &vi.leap,   &vi.h_start,
                                &vi.v_start, &vi.v_burst, &vi.x_scale, &vi.y_scale};
    for (int i = 0; i < 14; ++i) links.viRegisters[i] = cells[i];
    links.checkInterrupts = check_interrupts;
    return links;
}

Prismo::ApplicationConfiguration application_configuration() {
    Prismo::ApplicationConfiguration config;
    config.appId = "prismo";
    config.userPath.clear();
    config.useDefaultUserPath = true;
    // Every setting comes from the runtime's graphics settings.
    config.useConfigurationFile = false;
    return config;
}

// The hooks as the UI registered them, looked up at every call; a null one is skipped.
Prismo::UIHooks ui_hooks() {
    Prismo::UIHooks hooks;
    // Each hook copies the registered pointer into a local once, so the null test and the call use
    // the same pointer even if another thread registers a new one in between.
    hooks.init = [](grael::RenderInterface* render_interface, grael::RenderDevice* device) {
        if (InitHook hook = get_init_hook()) hook(render_interface, device);
    };
    // The application's draw hook passes no format, so the swap chain's is added here; the UI
    // builds its pipelines for that format.
    hooks.draw = [](grael::RenderCommandList* commands, grael::RenderFramebuffer* target) {
        if (DrawHook hook = get_draw_hook()) hook(commands, target, swap_chain_format);
    };
    hooks.shutdown = [] {
        if (ShutdownHook hook = get_shutdown_hook()) hook();
    };
    return hooks;
}

// The settings mapping onto the application's user configuration; what the
// mapping leaves alone keeps its value.
void apply_mapping(const GraphicsConfig& g, Prismo::UserConfiguration& u) {
    // The mapping works on plain integers, so the configuration is copied into a UserSettings,
    // mapped, and cast back. Every field is seeded first because the mapping does not write them
    // all: with a res_option of 2 it leaves resolution_multiplier alone, and without the seed the
    // copy back would overwrite the configured multiplier with whatever a fresh UserSettings
    // holds.
    UserSettings s;
    s.resolution = std::uint32_t(u.resolution);
    s.resolution_multiplier = u.resolutionMultiplier;
    s.downsample_multiplier = std::uint32_t(u.downsampleMultiplier);
    s.ext_aspect_ratio = std::uint32_t(u.extAspectRatio);
    s.ext_aspect_target = u.extAspectTarget;
    s.aspect_ratio = std::uint32_t(u.aspectRatio);
    s.antialiasing = std::uint32_t(u.antialiasing);
    s.refresh_rate = std::uint32_t(u.refreshRate);
    s.refresh_rate_target = u.refreshRateTarget;
    s.internal_color_format = std::uint32_t(u.internalColorFormat);
    s.display_buffering = std::uint32_t(u.displayBuffering);
    apply_settings_mapping(g, s);
    using U = Prismo::UserConfiguration;
    // The casts check no range, so the numbers that apply_settings_mapping writes have to equal
    // the values of the enumerators here.
    u.resolution = U::Resolution(s.resolution);
    u.resolutionMultiplier = s.resolution_multiplier;
    u.downsampleMultiplier = std::int32_t(s.downsample_multiplier);
    u.extAspectRatio = U::AspectRatio(s.ext_aspect_ratio);
    u.extAspectTarget = s.ext_aspect_target;
    u.aspectRatio = U::AspectRatio(s.aspect_ratio);
    u.antialiasing = U::Antialiasing(s.antialiasing);
    u.refreshRate = U::RefreshRate(s.refresh_rate);
    u.refreshRateTarget = s.refresh_rate_target;
    u.internalColorFormat = U::InternalColorFormat(s.internal_color_format);
    u.displayBuffering = std::int32_t(s.display_buffering);
}

// Every value other than D3D12, Metal and Automatic included, comes out as "Vulkan".
const char* api_name(GraphicsAPI api) { return api == GraphicsAPI::D3D12 ? "D3D12" : "Vulkan"; }

// What the player reads when the chosen API could not start and another runs.
std::string api_fallback_notice(GraphicsAPI chosen, GraphicsAPI used, Prismo::Application::APIFallback why) {
    using Why = Prismo::Application::APIFallback;
    // With D3D12 chosen, Vulkan used and NoDevice as the reason, the text begins "D3D12 found no
    // graphics device it can use, so the game runs on Vulkan."
    const std::string c = api_name(chosen), u = api_name(used);
    std::string text;
    switch (why) {
    case Why::NoInterface: text = c + " is not available on this system"; break;
    case Why::NoDevice: text = c + " found no graphics device it can use"; break;
    // Every remaining reason gets the driver text, and None would too, so the constructor rules
    // None out before it calls this.
    default: text = "This GPU's " + c + " driver has known problems"; break;
    }
    return text + ", so the game runs on " + u + ". The Graphics API setting stays " + c + "; choose Auto or " + u +
           " in Settings > Graphics to start on it without this message.";
}

// An index too large for 32 signed bits becomes -1, which drain_texture_pack_actions treats as
// "leave this pack out". A huge size_t thus cannot wrap round into a valid load position.
std::int32_t load_order_index(const std::string& mod_id) {
    const std::size_t index = tarnix::mods::get_mod_index(mod_id);
    return index > std::size_t(std::numeric_limits<std::int32_t>::max()) ? -1 : std::int32_t(index);
}

} // namespace

// Returns false and leaves out untouched for a value outside the enumeration. The switch has no
// default label, so compilers that warn about unhandled enumerators point here when one is added.
bool map_setup_result(AppResult result, omnivale::renderer::SetupResult& out) {
    using R = omnivale::renderer::SetupResult;
    switch (result) {
    case AppResult::Success: out = R::Success; return true;
    case AppResult::DynamicLibrariesNotLoaded: out = R::DynamicLibrariesNotFound; return true;
    case AppResult::GraphicsAPINotSupported: out = R::InvalidGraphicsApi; return true;
    case AppResult::GraphicsAPINotInitialized: out = R::GraphicsApiFailure; return true;
    case AppResult::GraphicsDeviceNotFound: out = R::GraphicsDeviceNotFound; return true;
    // Nothing can be shown without them: the player hears that the graphics
    // API could not be started, which is what it comes to.
    case AppResult::WindowNotCreated:
    case AppResult::SwapChainNotCreated: out = R::GraphicsApiFailure; return true;
    }
    return false;
}

Prismo::FileDialogSeam inspector_file_dialog() {
    return [](const Prismo::FileDialogRequest& request, std::filesystem::path& chosen) {
        bool ok = false;
        // The callback writes to ok and chosen by reference, so a picker has to call it before it
        // returns. If it is not called, ok stays false and the inspector sees a cancelled dialog.
        auto take = [&](bool success, const std::filesystem::path& path) {
            ok = success;
            chosen = path;
        };
        // The inspector lists extensions with commas ("dds,png"), the picker with ';'.
        std::vector<tarnixui::FileFilter> filters;
        for (const Prismo::FileDialogFilter& f : request.filters) {
            std::string extensions = f.extensions;
            std::replace(extensions.begin(), extensions.end(), ',', ';');
            filters.push_back({f.name, extensions});
        }
        switch (request.kind) {
        case Prismo::FileDialogKind::OpenFile: tarnixui::open_file_dialog(filters, take); break;
        case Prismo::FileDialogKind::Directory: tarnixui::open_folder_dialog(take); break;
        case Prismo::FileDialogKind::SaveFile: tarnixui::open_save_dialog(request.defaultName, filters, take); break;
        }
        return ok;
    };
}

// Same contract as map_setup_result: false means an unknown value, and out keeps what it held.
bool map_graphics_api(GraphicsAPI api, omnivale::renderer::GraphicsApi& out) {
    using A = omnivale::renderer::GraphicsApi;
    switch (api) {
    case GraphicsAPI::D3D12: out = A::D3D12; return true;
    case GraphicsAPI::Vulkan: out = A::Vulkan; return true;
    case GraphicsAPI::Metal: out = A::Metal; return true;
    case GraphicsAPI::Automatic: out = A::Auto; return true;
    }
    return false;
}

// The settings are written into the application before setup runs, since setup is where the API
// and developer mode are taken up. The set-up result and the API are stored in members before a
// failed application is released, so the reason for the failure outlives it.
PrismoContext::PrismoContext(std::uint8_t* rdram, omnivale::WindowHandle window, std::int32_t presentation_mode,
                             bool developer_mode, PrismoContextOptions options)
    : rdram(rdram) {
    // Before the application exists: its set-up calls the init hook.
    register_renderer_hooks();
    if (window.window != nullptr) set_program_window(static_cast<SDL_Window*>(window.window));

    Prismo::ApplicationHost host;
    host.createInterface = std::move(options.create_interface);
    host.hooks = ui_hooks();
    host.vsync = options.vsync;
    host.fileDialog = inspector_file_dialog();
    app = std::make_unique<Prismo::Application>(console_links(rdram, window), application_configuration(),
                                                std::move(host));
    Prismo::setInspectorDebuggerPage(*app);

    const GraphicsConfig g = omnivale::renderer::get_graphics_config();
    apply_mapping(g, app->userConfig);
    // Set here and not in apply_mapping, because that function also runs for changes made while
    // the renderer is live.
    app->userConfig.graphicsAPI = GraphicsAPI(graphics_api_for(g.api_option));
    app->userConfig.developerMode = developer_mode;
    app->enhancementConfig.forceBranch = true;
    app->enhancementConfig.scaleLOD = true;
    app->enhancementConfig.presentationMode = std::uint32_t(presentation_mode);

    app_setup_result = app->setup(window.thread_id);
    // The mapping's return value goes into a local so that the call stays outside the assertion;
    // inside it, the call would vanish wherever assertions expand to nothing. The API below is
    // likewise read now, while the application still exists.
    const bool setup_result_mapped = map_setup_result(app_setup_result, setup_result_);
    KVN_ASSERT(setup_result_mapped);
    const bool graphics_api_mapped = map_graphics_api(app->getGraphicsAPI(), chosen_graphics_api_);
    KVN_ASSERT(graphics_api_mapped);
    if (app_setup_result != AppResult::Success) {
        // A null app is the mark of failed set-up that is_valid reports, and nothing below may run
        // without a device.
        app.reset();
        return;
    }
    // The choice is the player's: it stays saved, and they hear once why it is not used.
    const GraphicsAPI chosen = app->userConfig.graphicsAPI;
    // Automatic leaves the choice to the application, so whatever API runs is no surprise. Only an
    // explicit choice that was replaced, with a reason given, queues the notice.
    if (chosen != GraphicsAPI::Automatic && app->getAPIFallback() != Prismo::Application::APIFallback::None) {
        queue_launcher_notice("Graphics API", api_fallback_notice(chosen, app->getGraphicsAPI(), app->getAPIFallback()));
    }

    // The settings mapping does not carry the window mode, so it is applied separately: 1 is full
    // screen and every other value is windowed.
    app->setFullScreen(g.wm_option == 1);
    grael::RenderDevice* device = app->getDevice();
    const bool sample_locations = device->getCapabilities().sampleLocations;
    // The colour and depth formats are both asked, because a colour target and its depth target
    // have to share one sample count. This waits until after set-up, since the device does not
    // exist before.
    set_max_msaa(max_msaa_level(sample_locations, device->getSampleCountsSupported(grael::RenderFormat::R8G8B8A8_UNORM),
                                device->getSampleCountsSupported(grael::RenderFormat::D32_FLOAT)));
    tarnixui::config::update_msaa_availability(sample_locations);
}

// Releasing both members by hand fixes the order, packs first and then the application, whatever
// order the class declares them in.
PrismoContext::~PrismoContext() {
    packs = {};
    app.reset();
}

bool PrismoContext::is_valid() { return app != nullptr; }

// Takes the settings in force and the wanted ones, because the costlier steps run only when their
// own option changed. The result says whether the two differ, and it is true even when there is no
// application to apply them to.
bool PrismoContext::apply_config(const GraphicsConfig& applied, const GraphicsConfig& config) {
    if (applied == config) return false;
    if (app == nullptr) return true;
    if (applied.wm_option != config.wm_option) app->setFullScreen(config.wm_option == 1);
    // The API and developer mode take effect only when the renderer is made.
    apply_mapping(config, app->userConfig);
    // A change of resolution, aspect ratio, MSAA or downsampling asks for a discard. A change of
    // rr_option or hr_option alone passes false.
    const bool discard = applied.res_option != config.res_option || applied.ar_option != config.ar_option ||
                         applied.msaa_option != config.msaa_option || applied.ds_option != config.ds_option;
    app->updateUserConfig(discard);
    if (applied.msaa_option != config.msaa_option) app->updateMultisampling();
    return true;
}

void load_queued_texture_packs(TexturePackSets& sets, const std::function<std::int32_t(const std::string&)>& mod_index,
                               Prismo::TextureCache& cache) {
    std::optional<std::vector<std::string>> ids = drain_texture_pack_actions(sets, mod_index);
    // No value means that nothing was queued since the last call, so the cache is left alone. An
    // empty list is a different answer: something changed, and no pack is left to load.
    if (!ids) return;
    if (ids->empty()) {
        cache.reloadTexturePacks();
        return;
    }
    std::vector<Prismo::ReplacementDirectory> directories;
    // The directories keep the order of the ids, which drain_texture_pack_actions sorts from the
    // highest load index to the lowest.
    for (const std::string& id : *ids) directories.push_back({tarnix::mods::get_mod_path_by_id(id), {}});
    cache.loadReplacements(directories);
}

// The caller has to check app first; this method uses it without a test.
void PrismoContext::drain_texture_packs() {
    Prismo::TextureCache* cache = app->getTextureCache();
    if (cache == nullptr) {
        // The returned list is dropped, but packs still records the changes. A later action makes
        // the drain return the whole set again, so packs enabled now are not forgotten.
        drain_texture_pack_actions(packs, load_order_index);
        return;
    }
    load_queued_texture_packs(packs, load_order_index, *cache);
}

// Packs are loaded before the interpreter starts on the task, so the set of replacements does not
// change halfway through its display lists.
void PrismoContext::process_display_list(const omnivale::OSTask& task) {
    if (app == nullptr) return;
    drain_texture_packs();
    Prismo::Interpreter* interpreter = app->getInterpreter();
    if (interpreter == nullptr) return;
    // The mask keeps the low 26 bits, which turns a console address into an offset into memory:
    // 0x80123456 becomes 0x00123456.
    interpreter->beginTask(task.ucode & 0x3FFFFFF, task.ucode_data & 0x3FFFFFF);
    app->processDisplayLists(rdram, task.data_ptr & 0x3FFFFFF, 0, true);
}

void PrismoContext::present_placeholder(std::uint32_t framebuffer) {
    if (app == nullptr || app->getInterpreter() == nullptr) return;
    app->getInterpreter()->drawPlaceholderFrame(framebuffer);
}

void PrismoContext::present_screen() {
    if (app == nullptr) return;
    if (app->getSharedResources() != nullptr) {
        const std::uint32_t rate = app->getDisplayRefreshRate();
        // The description is refreshed only when the rate changes. A rate of 0 is remembered but
        // not shown, so the sequence 60, 0, 60 updates the text twice, both times with 60.
        if (rate != last_refresh_rate) {
            if (rate != 0) tarnixui::config::update_framerate_description(rate);
            last_refresh_rate = rate;
        }
    }
    app->updateScreen();
}

// Ends the application without releasing it; the destructor does that. Until then app stays
// non-null and is_valid stays true.
void PrismoContext::shut_down() {
    if (app != nullptr) app->end();
}

// Returns an object even when set-up failed, so the caller has to ask is_valid before relying on
// it. No options are passed, so their defaults apply.
std::unique_ptr<omnivale::renderer::RendererContext> create_render_context(std::uint8_t* rdram,
                                                                           omnivale::WindowHandle window,
                                                                           std::int32_t presentation_mode,
                                                                           bool developer_mode) {
    return std::make_unique<PrismoContext>(rdram, window, presentation_mode, developer_mode);
}

} // namespace tarnixui::renderer
