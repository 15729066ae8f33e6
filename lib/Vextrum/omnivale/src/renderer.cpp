// The renderer-context factory and the process-wide graphics configuration.

#include "omnivale/renderer.h"

#include <mutex>

#include "omnivale/error_handling.h"
#include "omnivale/events.h"

namespace omnivale::renderer {

namespace {
Callbacks g_callbacks;

// Built on the first call, which C++ makes thread-safe, so it is ready whichever thread asks
// first.
std::mutex& config_mutex() {
    static std::mutex mutex;
    return mutex;
}
GraphicsConfig& config() {
    static GraphicsConfig instance;
    return instance;
}
} // namespace

void set_callbacks(const Callbacks& set) { g_callbacks = set; }

std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, WindowHandle window, bool developer_mode) {
    // Without this callback there is no renderer to fall back on, so its absence ends the process,
    // unlike a missing name callback below.
    if (g_callbacks.create_render_context == nullptr) {
        error_handling::message_box("[Error] The mandatory render callback `create_render_context` was not registered");
        error_handling::quick_exit(__FILE__, __LINE__, "create_render_context", 1);
    }
    return g_callbacks.create_render_context(rdram, window, developer_mode);
}

std::string get_graphics_api_name(GraphicsApi api) {
    // The host's name wins when its callback is set; the switch serves only as a fallback.
    if (g_callbacks.get_graphics_api_name != nullptr) {
        return g_callbacks.get_graphics_api_name(static_cast<int>(api));
    }
    switch (api) {
    case GraphicsApi::Auto: return "Auto";
    case GraphicsApi::D3D12: return "D3D12";
    case GraphicsApi::Vulkan: return "Vulkan";
    case GraphicsApi::Metal: return "Metal";
    }
    // Reached when api holds a value outside the four cases, such as one cast from an integer.
    return "[Unknown graphics API]";
}

void set_graphics_config(const GraphicsConfig& value) {
    {
        std::lock_guard lock(config_mutex());
        // Field by field: the caller's record may be of a derived type.
        static_cast<GraphicsConfig&>(config()) = value;
    }
    // Called after the inner block has released the non-recursive mutex, so whatever it sets off
    // can call get_graphics_config() without deadlocking.
    trigger_config_action();
}

GraphicsConfig get_graphics_config() {
    // The returned copy is made before the lock is released, so it never mixes two configurations.
    std::lock_guard lock(config_mutex());
    return config();
}

} // namespace omnivale::renderer
