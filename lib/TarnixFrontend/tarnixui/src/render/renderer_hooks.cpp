/*
 * Ties the UI's lifetime to the renderer's device. Once register_renderer_hooks has published the
 * three hooks, init_hook builds a render interface and starts the UI on it, draw_hook presents one
 * frame with that interface opened and closed around the UI's drawing, and shutdown_hook stops the
 * UI and frees the interface.
 */
#include <tarnixui/renderer_hooks.h>
#include <tarnixui/rml_render_interface.h>
#include <tarnixui/ui_runtime.h>

#include <prismo/app/ui_hooks.h>

#include <SDL.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace tarnixui {

namespace {

std::atomic<InitHook> g_registered_init{nullptr};
std::atomic<DrawHook> g_registered_draw{nullptr};
std::atomic<ShutdownHook> g_registered_shutdown{nullptr};
std::atomic<std::uint32_t> g_wanted_samples{8};

// Guarded by the UI mutex. Made by the init hook and destroyed by the shutdown
// hook, never at exit: its GPU objects must not outlive the device.
RmlRenderInterface_Prismo* g_render_owner = nullptr;

// The render interface's frame around the engine's update and render.
class TargetBracket final : public FrameBracket {
public:
    TargetBracket(grael::RenderCommandList* commands, grael::RenderFramebuffer* target, grael::RenderFormat format)
        : commands(commands), target(target), format(format) {}
    void begin(int width, int height) override {
        if (g_render_owner) g_render_owner->start(commands, std::uint32_t(width), std::uint32_t(height), format);
    }
    void end() override {
        if (g_render_owner) g_render_owner->end(commands, target);
    }

private:
    grael::RenderCommandList* commands;
    grael::RenderFramebuffer* target;
    grael::RenderFormat format;
};

} // namespace

void register_renderer_hooks() {
    set_drawing_wait(&Prismo::presentUIWhile);
    g_registered_init.store(&init_hook);
    g_registered_draw.store(&draw_hook);
    g_registered_shutdown.store(&shutdown_hook);
}

InitHook get_init_hook() { return g_registered_init.load(); }
DrawHook get_draw_hook() { return g_registered_draw.load(); }
ShutdownHook get_shutdown_hook() { return g_registered_shutdown.load(); }

// Read when init_hook runs, so a new value waits for the next device set-up.
void set_ui_multisampling(std::uint32_t samples) { g_wanted_samples.store(samples); }

// 0 means that no render interface exists at the moment.
std::uint32_t get_ui_sample_count() {
    std::lock_guard lock(ui_mutex());
    return g_render_owner && g_render_owner->get_impl() ? g_render_owner->get_impl()->get_sample_count() : 0;
}

void init_hook(grael::RenderInterface* render_interface, grael::RenderDevice* device) {
    // A second init without a shutdown would overwrite g_render_owner and leak an interface tied
    // to the earlier device, so the running session is ended first.
    if (is_ui_started()) shutdown_hook();
    auto owner = std::make_unique<RmlRenderInterface_Prismo>();
    owner->init(render_interface, device, g_wanted_samples.load());
    Rml::Vector2i size(0, 0);
    // Without a program window the UI starts at 0 by 0.
    if (SDL_Window* window = get_program_window()) SDL_GetWindowSizeInPixels(window, &size.x, &size.y);
    std::lock_guard lock(ui_mutex());
    g_render_owner = owner.get();
    // The unique_ptr owns the interface until the UI has started. If starting throws, the global
    // is cleared before the interface is freed, so it is not left dangling.
    try {
        start_ui(g_render_owner->get_rml_interface(), size);
    } catch (...) {
        g_render_owner = nullptr;
        throw;
    }
    owner.release();
}

void draw_hook(grael::RenderCommandList* commands, grael::RenderFramebuffer* target, grael::RenderFormat format) {
    if (!commands || !target) return;
    TargetBracket bracket(commands, target, format);
    present_frame(int(target->getWidth()), int(target->getHeight()), &bracket);
}

void shutdown_hook() {
    // The UI goes first because it still draws through the interface handed to start_ui. A
    // repeated call deletes a null pointer, which does nothing.
    stop_ui();
    std::lock_guard lock(ui_mutex());
    delete g_render_owner;
    g_render_owner = nullptr;
}

} // namespace tarnixui
