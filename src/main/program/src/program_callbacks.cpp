#include "program_callbacks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include <SDL.h>

#include "kvn/aim.h"
#include "kvn/audio.h"
#include "kvn/crash.h"
#include "kvn/patches.h"
#include "kvn/players.h"
#include "kvn/program.h"
#include "kvn/settings.h"
#include "prepared_device.h"

#include "omnivale/error_handling.h"
#include "omnivale/os_task.h"
#include "omnivale/renderer.h"
#include "omnivale/threads.h"
#include "platform/log.h"
#include "platform/thread_priority.h"

#include <grael/vulkan_interface.h>

#include "tarnixinput/events.h"
#include "tarnixinput/pad.h"

#include "tarnixui/prismo_context.h"
#include "tarnixui/renderer_glue.h"
#include "tarnixui/ui_runtime.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <SDL_syswm.h>

// The translated audio microcode, when the translated code brings it.
extern "C" std::int32_t aspMain(std::uint8_t* rdram, std::uint32_t ucode_addr) __attribute__((weak));

namespace kvn::program {

namespace {

constexpr std::uint32_t audio_task_type = 2;

std::atomic<SDL_Window*> g_window{nullptr};

tarnix::RspUcodeFunction* get_rsp_microcode(const omnivale::OSTask* task) {
    if (task->type == audio_task_type && aspMain != nullptr) return aspMain;
    platform::log_error("No RSP microcode registered for task type %u.", task->type);
    return nullptr;
}

// What the renderer makes when it is given no interface of its own.
std::unique_ptr<grael::RenderInterface> make_vulkan_interface() { return grael::CreateVulkanInterface(); }

std::unique_ptr<omnivale::renderer::RendererContext>
create_render_context(std::uint8_t* rdram, omnivale::WindowHandle handle, bool developer_mode) {
    // The renderer takes over the device made while the window was made.
    tarnixui::renderer::PrismoContextOptions options;
    options.create_interface = [](Prismo::UserConfiguration::GraphicsAPI api) {
        return prepared_device().take(api, make_vulkan_interface);
    };
    // Presentation mode 2: the game's frames are presented as the console paces them.
    return std::make_unique<tarnixui::renderer::PrismoContext>(rdram, handle, 2, developer_mode, std::move(options));
}

void queue_samples(std::int16_t* samples, std::size_t count) { audio::enqueue_buffer(samples, count); }
std::size_t get_frames_remaining() { return audio::queued_frames(); }
void set_frequency(std::uint32_t hertz) { audio::change_rate(hertz); }

bool read_pad(int port, std::uint16_t* buttons, float* x, float* y) {
    *buttons = 0;
    *x = 0;
    *y = 0;
    if (port == 0) {
        players::update_second_player();
    } else if (port != 1 || !players::is_game_second_port_connected()) {
        return false;
    }
    const bool ok = tarnixinput::get_n64_input(port, buttons, x, y);
    players::apply_roll_buttons(port, *buttons);
    return ok;
}

omnivale::input::ConnectedDeviceInfo device_info(int port) {
    if (port == 0) return {1, config::get_rumble_pak() ? 1u : 0u};
    if (port == 1 && players::is_game_second_port_connected()) return {1, 0};
    return {0, 0};
}

void* graphics_init() {
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER) != 0) {
        exit_error("Failed to initialize SDL2: %s", SDL_GetError());
    }
    kvn_aim_start();
    return nullptr;
}

omnivale::WindowHandle create_window(void*) {
    SDL_Window* w = SDL_CreateWindow(program_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                     SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    if (w == nullptr) exit_error("Failed to create window: %s", SDL_GetError());
    set_window_icon(w, window_icon_png());
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info)) exit_error("Failed to get window info: %s", SDL_GetError());
    g_window.store(w);
    tarnixui::set_program_window(w);
    // The renderer makes its swap chain through SDL, so the handle it gets is SDL's window.
    return {w, static_cast<std::uint32_t>(platform::current_thread_system_id())};
}

void main_loop_update(void*) {
    tarnixinput::handle_events();
    float factor = 1.0f;
    if (SDL_Window* w = g_window.load()) {
        int width = 0, height = 0;
        SDL_GetWindowSize(w, &width, &height);
        factor = hud_widening_for_window(omnivale::renderer::get_graphics_config().ar_option == 1, width, height);
    }
    kvn_set_hud_widening(factor);
}

// The runtime's reports may be followed at once by the program's end: the
// box is waited for.
void message_box(const char* text) { tarnixui::show_error_message_and_wait(text); }

std::string game_thread_name(const omnivale::OSThread& thread) { return "Game " + std::to_string(thread.id); }

} // namespace

SDL_Window* program_window() { return g_window.load(); }

void prepare_render_device() {
    using GraphicsAPI = Prismo::UserConfiguration::GraphicsAPI;
    const std::int32_t option = omnivale::renderer::get_graphics_config().api_option;
    const auto api = Prismo::UserConfiguration::resolveGraphicsAPI(
        GraphicsAPI(tarnixui::renderer::graphics_api_for(option)));
    // A choice the platform lacks falls back to Vulkan: that is the device to make.
    if (api == GraphicsAPI::Vulkan || !Prismo::UserConfiguration::isGraphicsAPISupported(api))
        prepared_device().start(make_vulkan_interface);
}

void exit_error(const char* format, const char* text) {
    char message[1024];
    std::snprintf(message, sizeof(message), format, text);
    // The report writes the line to standard error and shows the box.
    omnivale::error_handling::message_box(message);
    omnivale::error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
}

tarnix::StartConfig make_start_config() {
    tarnix::StartConfig c;
    c.window_handle = nullptr;
    c.window_thread_id = 0xFFFFFFFF;
    c.rsp.get_rsp_microcode = get_rsp_microcode;
    c.renderer.create_render_context = create_render_context;
    c.renderer.get_graphics_api_name = nullptr;
    c.audio = {queue_samples, get_frames_remaining, set_frequency};
    c.input = {tarnixinput::poll_inputs, read_pad, tarnixinput::set_rumble, device_info};
    c.gfx = {graphics_init, create_window, main_loop_update};
    c.events = {tarnixinput::update_rumble, nullptr};
    c.error_handling = {message_box};
    c.threads = {game_thread_name};
    c.memory.rdram_reserved = [](std::uint8_t* rdram) {
        crash::set_rdram_base(reinterpret_cast<std::uint64_t>(rdram));
    };
    // Timer, SP, SI, AI, VI, PI, DP: lost timer, SP, SI and DP messages would stall the game.
    const std::uint8_t requeue[] = {1, 1, 1, 0, 0, 0, 1};
    for (std::size_t i = 0; i < sizeof(requeue); ++i) c.requeue[i] = requeue[i];
    return c;
}

} // namespace kvn::program
