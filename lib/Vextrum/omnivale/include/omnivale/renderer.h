#pragma once

// The renderer context that the host supplies, and the graphics configuration
// that the settings hand to it. The runtime does not draw: the gfx thread drives
// the context, and only the gfx thread calls it.

#include <cstdint>
#include <memory>
#include <string>

#include "omnivale/callbacks.h"
#include "omnivale/os_task.h"

namespace omnivale::renderer {

enum class SetupResult : std::int32_t {
    Success = 0,
    DynamicLibrariesNotFound = 1,
    InvalidGraphicsApi = 2,
    GraphicsApiFailure = 3,
    GraphicsDeviceNotFound = 4,
};

enum class GraphicsApi : std::int32_t { Auto = 0, D3D12 = 1, Vulkan = 2, Metal = 3 };

struct GraphicsConfig {
    virtual ~GraphicsConfig() = default;
    bool developer_mode = false;
    std::int32_t res_option = 0;
    std::int32_t wm_option = 0; // 1 = fullscreen
    std::int32_t hr_option = 0;
    std::int32_t api_option = 0; // GraphicsApi
    std::int32_t ar_option = 0;
    std::int32_t msaa_option = 0;
    std::int32_t rr_option = 0;
    std::int32_t hpfb_option = 0;
    std::int32_t rr_manual_value = 0;
    std::int32_t ds_option = 0; // below 2: no downsampling
    bool operator==(const GraphicsConfig&) const = default;
};

class RendererContext {
public:
    virtual ~RendererContext() = default;
    // The renderer was created and can run.
    virtual bool is_valid() = 0;
    virtual SetupResult setup_result() const { return setup_result_; }
    virtual GraphicsApi chosen_graphics_api() const { return chosen_graphics_api_; }
    // False when no field differs (nothing done); true after applying a change.
    virtual bool apply_config(const GraphicsConfig& applied, const GraphicsConfig& config) = 0;
    // One graphics task, copied when it was submitted.
    virtual void process_display_list(const OSTask& task) = 0;
    // A frame from the placeholder framebuffer at this guest address (no game running).
    virtual void present_placeholder(std::uint32_t framebuffer) = 0;
    // A frame using the VI registers of get_vi_state().
    virtual void present_screen() = 0;
    // Called once, before the context is destroyed.
    virtual void shut_down() = 0;

protected:
    SetupResult setup_result_ = SetupResult::Success;
    GraphicsApi chosen_graphics_api_ = GraphicsApi::Auto;
};

void set_callbacks(const Callbacks& callbacks);
// The registered factory; without one, a message box and exit status 1.
std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, WindowHandle window, bool developer_mode);
// The registered name callback's answer, or the built-in names.
std::string get_graphics_api_name(GraphicsApi api);

// Any thread: copies the fields and queues a configuration update for the gfx thread.
void set_graphics_config(const GraphicsConfig& config);
GraphicsConfig get_graphics_config();

} // namespace omnivale::renderer
