/*
 * Keeps three process-wide pointers through which the rest of the program reaches input, rendering
 * and UI code. Each pointer starts at a do-nothing object, and a setter given null puts that
 * object back, so the getters dereference without a null check. Nothing here owns or frees an
 * installed service: it must outlive every reference a getter has handed out.
 */
#include "kvn/services.h"

#include <atomic>
#include <cstdio>

namespace kvn {

namespace {

class NoInput final : public InputService {
public:
    // Clears the outputs as well as returning false, so a caller that ignores the result reads a
    // centred stick and no buttons.
    bool get_n64_input(int, std::uint16_t& buttons, float& x, float& y) override {
        buttons = 0;
        x = 0;
        y = 0;
        return false;
    }
    bool is_game_input_pressed(int, int) override { return false; }
    bool is_ui_taking_input() override { return false; }
    std::int32_t find_other_controller_pressing_button(std::int32_t) override { return -1; }
    bool is_controller_connected(std::int32_t) override { return false; }
    int get_controller_count() override { return 0; }
    void set_second_player_controller(std::int32_t) override {}
    void set_mouse_capture_callback(std::function<int()>) override {}
    void set_default_controller_mapping(int, const std::vector<InputBinding>&) override {}
    void set_default_keyboard_mapping(int, const std::vector<InputBinding>&) override {}
    int get_sp_keyboard_profile() override { return 0; }
    InputBinding get_input_binding(int, int, int) override { return {}; }
    void set_input_binding(int, int, int, InputBinding) override {}
    bool save_controls(const std::filesystem::path&) override { return false; }
};

class NoRenderer final : public RendererService {
public:
    const char* gpu_description() override { return ""; }
    void set_screen_filter_mode(int) override {}
    void set_bloom_mode(int) override {}
    void set_transform_offset_callback(TransformOffsetCallback) override {}
};

// Without a UI, messages still reach the terminal.
class NoUi final : public UiService {
public:
    std::filesystem::path app_folder_path() override { return {}; }
    void show_error_message(const std::string& text) override { std::printf("[ERROR] %s\n", text.c_str()); }
    void show_warning_box(const std::string&, const std::string&) override {}
    // Answers at once, before returning, with false and an empty path, just as an unanswered
    // dialog would; extract_spanish_voices simply returns on that.
    void open_file_dialog(const std::function<void(bool, const std::filesystem::path&)>& done) override {
        done(false, {});
    }
    void open_url(const std::string&) override {}
    void set_texture_pack_paths(const std::vector<std::filesystem::path>&) override {}
};

NoInput g_no_input;
NoRenderer g_no_renderer;
NoUi g_no_ui;
std::atomic<InputService*> g_input{&g_no_input};
std::atomic<RendererService*> g_renderer{&g_no_renderer};
std::atomic<UiService*> g_ui{&g_no_ui};

} // namespace

void set_input_service(InputService* service) { g_input.store(service ? service : &g_no_input); }
void set_renderer_service(RendererService* service) { g_renderer.store(service ? service : &g_no_renderer); }
void set_ui_service(UiService* service) { g_ui.store(service ? service : &g_no_ui); }
// The acquire load pairs with the setter's store, so a thread that sees a new pointer also sees
// what was written to the service before it was installed.
InputService& input_service() { return *g_input.load(std::memory_order_acquire); }
RendererService& renderer_service() { return *g_renderer.load(std::memory_order_acquire); }
UiService& ui_service() { return *g_ui.load(std::memory_order_acquire); }

} // namespace kvn
