#pragma once

// The renderer context that the runtime's gfx thread drives: it owns the
// renderer application, hands it the graphics settings, the graphics tasks and
// the screen updates, gives it the UI's hooks, and loads the texture packs
// (the mods' and the game's texture-pack folders) into its texture cache
// before each graphics task.
//
// Threads: everything here on the gfx thread.

#include <tarnixui/renderer_glue.h>

#include <omnivale/callbacks.h>
#include <omnivale/renderer.h>

#include <prismo/app/application.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnixui::renderer {

// The renderer inspector's pickers on the UI's picker: a file pick on its file
// picker, a folder pick on its folder picker, a save pick (with the request's
// suggested name and filters) on its save picker.
Prismo::FileDialogSeam inspector_file_dialog();

// How the renderer application is made, for tools and tests: the platform's own
// render interface and vsync by default.
struct PrismoContextOptions {
    std::function<std::unique_ptr<grael::RenderInterface>(Prismo::UserConfiguration::GraphicsAPI)> create_interface;
    bool vsync = true;
};

class PrismoContext final : public omnivale::renderer::RendererContext {
public:
    // Registers the UI's hooks, makes the application from the runtime's current
    // graphics settings and sets it up in `window` (its own window when the
    // handle holds none). A failed set-up leaves the context without an
    // application; setup_result() tells why.
    PrismoContext(std::uint8_t* rdram, omnivale::WindowHandle window, std::int32_t presentation_mode,
                  bool developer_mode, PrismoContextOptions options = {});
    ~PrismoContext() override;
    PrismoContext(const PrismoContext&) = delete;
    PrismoContext& operator=(const PrismoContext&) = delete;

    bool is_valid() override;
    bool apply_config(const omnivale::renderer::GraphicsConfig& applied,
                      const omnivale::renderer::GraphicsConfig& config) override;
    void process_display_list(const omnivale::OSTask& task) override;
    void present_placeholder(std::uint32_t framebuffer) override;
    void present_screen() override;
    void shut_down() override;

    // The application's own set-up result, before it was mapped for the runtime.
    Prismo::Application::SetupResult application_setup_result() const { return app_setup_result; }
    // Null after a failed set-up.
    Prismo::Application* application() const { return app.get(); }
    const TexturePackSets& texture_packs() const { return packs; }

private:
    void drain_texture_packs();

    Prismo::Application::SetupResult app_setup_result = Prismo::Application::SetupResult::Success;
    std::uint8_t* rdram = nullptr;
    std::unique_ptr<Prismo::Application> app;
    TexturePackSets packs;
    std::uint32_t last_refresh_rate = 0;
};

// What the gfx thread does with the queued texture-pack actions before each
// graphics task: nothing when none was queued; otherwise `cache` loads again,
// from the active texture-pack folders (Prismo::setActiveTexturePackPaths)
// alone when no mod's pack is on, else from those folders and the mods'
// packs, the mod latest in the load order (`mod_index`) first.
void load_queued_texture_packs(TexturePackSets& sets, const std::function<std::int32_t(const std::string&)>& mod_index,
                               Prismo::TextureCache& cache);

// The renderer-context factory's work: a PrismoContext in the window the runtime
// was given. The game application registers a wrapper that passes its
// presentation mode.
std::unique_ptr<omnivale::renderer::RendererContext> create_render_context(std::uint8_t* rdram,
                                                                           omnivale::WindowHandle window,
                                                                           std::int32_t presentation_mode,
                                                                           bool developer_mode);

// The runtime's setup result for the application's; results the runtime has no
// name for (the window or its swap chain could not be made) are a graphics API
// failure. False for a value the application does not define.
bool map_setup_result(Prismo::Application::SetupResult result, omnivale::renderer::SetupResult& out);
// The runtime's numbering of the API the application draws with. False for a
// value the application does not define.
bool map_graphics_api(Prismo::UserConfiguration::GraphicsAPI api, omnivale::renderer::GraphicsApi& out);

} // namespace tarnixui::renderer
