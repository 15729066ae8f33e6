#pragma once

// The neighbours the game application reaches: the input mapping, the frame
// renderer and the UI framework. Each is an interface with a process-wide
// instance that start-up installs; until then a do-nothing default answers,
// so game code never meets a null service. Tests install recording fakes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kvn {

// An input binding of the input mapping: type 0 none, 1 key (scancode),
// 2 mouse button, 3 controller button, 4 controller axis (+/-(axis + 1)).
struct InputBinding {
    std::uint32_t input_type = 0;
    std::int32_t input_id = 0;
    friend bool operator==(const InputBinding&, const InputBinding&) = default;
};

// The input mapping's operations that the game application uses.
class InputService {
public:
    virtual ~InputService() = default;
    // A player's console pad state: buttons, stick in -1..1. False: no input.
    virtual bool get_n64_input(int player, std::uint16_t& buttons, float& x, float& y) = 0;
    virtual bool is_game_input_pressed(int player, int game_input) = 0;
    virtual bool is_ui_taking_input() = 0;
    // First connected controller other than `except` with a button down; -1 for none.
    virtual std::int32_t find_other_controller_pressing_button(std::int32_t except) = 0;
    virtual bool is_controller_connected(std::int32_t instance_id) = 0;
    virtual int get_controller_count() = 0;
    virtual void set_second_player_controller(std::int32_t instance_id) = 0;
    // The function the input layer asks for the cursor mode (0 default, 1 relative, 2 hidden).
    virtual void set_mouse_capture_callback(std::function<int()> callback) = 0;

    // Default bindings of one game input, before the defaults are first used.
    virtual void set_default_controller_mapping(int game_input, const std::vector<InputBinding>& bindings) = 0;
    virtual void set_default_keyboard_mapping(int game_input, const std::vector<InputBinding>& bindings) = 0;
    virtual int get_sp_keyboard_profile() = 0;
    virtual InputBinding get_input_binding(int profile, int game_input, int slot) = 0;
    virtual void set_input_binding(int profile, int game_input, int slot, InputBinding binding) = 0;
    virtual bool save_controls(const std::filesystem::path& path) = 0;
};

// The game inputs that the game application reads by number.
namespace game_input {
inline constexpr int roll = 24;
inline constexpr int roll_left = 25;
inline constexpr int roll_right = 26;
} // namespace game_input

// The renderer's offset callback: key, weight, out dx, out dy; true when written.
using TransformOffsetCallback = bool (*)(std::uint32_t key, float weight, float* dx, float* dy);

// The frame renderer's operations that the game application calls.
class RendererService {
public:
    virtual ~RendererService() = default;
    // Read-only text, empty until the renderer has created its device; safe
    // to read from a signal handler.
    virtual const char* gpu_description() = 0;
    // The device's state for the display-list hook's one-time warning: the
    // ubershaders failed to build, and whether the device has the descriptor
    // indexing they need. A renderer that never says otherwise is fine.
    virtual bool ubershaders_failed() { return false; }
    virtual bool device_supports_descriptor_indexing() { return true; }
    virtual void set_screen_filter_mode(int mode) = 0;
    virtual void set_bloom_mode(int mode) = 0;
    virtual void set_transform_offset_callback(TransformOffsetCallback callback) = 0;
};

// The UI framework's operations that the game application calls.
class UiService {
public:
    virtual ~UiService() = default;
    // The folder of settings, saves and the program's own files; may be empty.
    virtual std::filesystem::path app_folder_path() = 0;
    virtual void show_error_message(const std::string& text) = 0;
    // A warning box with a title; returns when it is closed.
    virtual void show_warning_box(const std::string& title, const std::string& text) = 0;
    // Calls `done` once, before returning: (true, path) or (false, empty).
    virtual void open_file_dialog(const std::function<void(bool, const std::filesystem::path&)>& done) = 0;
    virtual void open_url(const std::string& url) = 0;
    // Hands the active texture-pack folders to the texture cache and queues their update.
    virtual void set_texture_pack_paths(const std::vector<std::filesystem::path>& paths) = 0;
};

// Installing null puts the do-nothing default back. Install before the
// threads that read the service start; the service itself is not copied.
void set_input_service(InputService* service);
void set_renderer_service(RendererService* service);
void set_ui_service(UiService* service);
InputService& input_service();
RendererService& renderer_service();
UiService& ui_service();

} // namespace kvn
