#pragma once

// The callback sets through which the console runtime reaches the host. The
// game application fills them in its start record; each service stores its own
// set once, before any service thread exists.

#include <cstdint>
#include <memory>
#include <string>

namespace omnivale {

struct OSTask;
struct OSThread;

namespace renderer {
class RendererContext;
}

// Window that the host made, and the thread that owns it. Passed through to the
// renderer-context factory unchanged.
struct WindowHandle {
    void* window = nullptr;
    std::uint32_t thread_id = 0xFFFFFFFF;
};

namespace rsp {
struct Callbacks {
    void (*init)() = nullptr;
    bool (*run_task)(std::uint8_t* rdram, const OSTask* task) = nullptr;
};
} // namespace rsp

namespace renderer {
struct Callbacks {
    // Mandatory: builds the renderer context on the gfx thread.
    std::unique_ptr<RendererContext> (*create_render_context)(std::uint8_t* rdram, WindowHandle window,
                                                              bool developer_mode) = nullptr;
    std::string (*get_graphics_api_name)(int api) = nullptr;
};
} // namespace renderer

namespace audio {
struct Callbacks {
    void (*queue_samples)(std::int16_t* samples, std::size_t count) = nullptr;
    std::size_t (*get_frames_remaining)() = nullptr;
    void (*set_frequency)(std::uint32_t hertz) = nullptr;
};
} // namespace audio

namespace input {
struct ConnectedDeviceInfo {
    std::uint32_t device = 0;    // 0 none, 1 standard controller, else another device
    std::uint32_t accessory = 0; // 0 none, 1 rumble pak, else another pak
};

struct Callbacks {
    void (*poll_input)() = nullptr;
    bool (*get_input)(int port, std::uint16_t* buttons, float* x, float* y) = nullptr;
    void (*set_rumble)(int port, bool on) = nullptr;
    ConnectedDeviceInfo (*get_connected_device_info)(int port) = nullptr;
};
} // namespace input

namespace gfx {
struct Callbacks {
    using GfxData = void*;
    GfxData (*init)() = nullptr;
    WindowHandle (*create_window)(GfxData data) = nullptr;
    void (*update)(GfxData data) = nullptr;
};
} // namespace gfx

namespace events {
struct Callbacks {
    void (*vi_callback)() = nullptr;
    void (*gfx_init_callback)() = nullptr;
};
} // namespace events

namespace error_handling {
struct Callbacks {
    void (*message_box)(const char* text) = nullptr;
};
} // namespace error_handling

namespace threads {
struct Callbacks {
    std::string (*get_game_thread_name)(const OSThread& thread) = nullptr;
};
} // namespace threads

} // namespace omnivale
