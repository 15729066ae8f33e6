/*
 * Implements the service interfaces of the game application on top of the input, renderer and UI
 * libraries, and installs them. The classes are thin adapters: they convert integers to enums,
 * references to pointers and binding records from one library's type to the other's, then forward
 * the call. One object of each is created at installation and stays for the life of the process,
 * so the registered pointers remain valid. The UI's own record is filled separately by the menus
 * and the input mapping.
 */
#include "kvn/program_services.h"

#include <cstdio>
#include <functional>
#include <list>
#include <string>

#include <SDL.h>

#include "kvn/config_tabs.h"
#include "kvn/services.h"
#include "message_boxes.h"

#include "prismo/app/application_setup.h"
#include "prismo/frame/transform_offset.h"
#include "prismo/passes/vi_renderer.h"
#include "prismo/texture/texture_cache.h"

#include "tarnixinput/controllers.h"
#include "tarnixinput/controls_file.h"
#include "tarnixinput/events.h"
#include "tarnixinput/game_input.h"
#include "tarnixinput/pad.h"
#include "tarnixinput/players.h"
#include "tarnixinput/profiles.h"
#include "tarnixinput/services.h"

#include "tarnixui/config/registry.h"
#include "tarnixui/dropped_files.h"
#include "tarnixui/file_dialog.h"
#include "tarnixui/folders.h"
#include "tarnixui/menus/assign_players_modal.h"
#include "tarnixui/menus/controls_tab.h"
#include "tarnixui/menus/graphics_tab.h"
#include "tarnixui/menus/menus.h"
#include "tarnixui/menus/mod_menu.h"
#include "tarnixui/prompts.h"
#include "tarnixui/renderer_glue.h"
#include "tarnixui/services.h"
#include "tarnixui/ui_runtime.h"

#include "tarnixui/menus/input_ui.h"

namespace kvn::program {

namespace {

// The two libraries declare separate binding types with the same two parts. The type number is
// cast unchanged, so both sides must number their input types alike.
tarnixinput::InputBinding to_input(const InputBinding& b) {
    return {static_cast<tarnixinput::InputType>(b.input_type), b.input_id};
}

std::vector<tarnixinput::InputBinding> to_input(const std::vector<InputBinding>& list) {
    std::vector<tarnixinput::InputBinding> out;
    out.reserve(list.size());
    for (const InputBinding& b : list) out.push_back(to_input(b));
    return out;
}

// Input mapping takes a plain function for the mouse capture; the aiming code
// hands a function object, kept here.
std::function<int()>& mouse_capture() {
    // Allocated once and never freed, so the trampoline can still reach it while the process ends.
    static auto* callback = new std::function<int()>();
    return *callback;
}
// Gives 0 when no function is kept, since calling an empty std::function would throw.
std::int32_t mouse_capture_trampoline() { return mouse_capture() ? mouse_capture()() : 0; }

// Player, slot and input numbers are passed on without a range check here; what is valid is
// decided by the input library.
class ProgramInput final : public InputService {
public:
    bool get_n64_input(int player, std::uint16_t& buttons, float& x, float& y) override {
        return tarnixinput::get_n64_input(player, &buttons, &x, &y);
    }
    bool is_game_input_pressed(int player, int game_input) override {
        return tarnixinput::is_game_input_pressed(player, static_cast<tarnixinput::GameInput>(game_input));
    }
    bool is_ui_taking_input() override { return tarnixinput::is_ui_taking_input(); }
    std::int32_t find_other_controller_pressing_button(std::int32_t except) override {
        return tarnixinput::find_other_controller_pressing_button(except);
    }
    bool is_controller_connected(std::int32_t instance_id) override {
        return tarnixinput::is_controller_connected(instance_id);
    }
    int get_controller_count() override { return static_cast<int>(tarnixinput::get_controller_count()); }
    void set_second_player_controller(std::int32_t instance_id) override {
        tarnixinput::set_second_player_controller(instance_id);
    }
    void set_mouse_capture_callback(std::function<int()> callback) override {
        // The function is stored before the trampoline is registered, so the first call through it
        // finds the new one. An empty callback registers null instead of a trampoline that would
        // only answer 0.
        mouse_capture() = std::move(callback);
        tarnixinput::set_mouse_capture_callback(mouse_capture() ? mouse_capture_trampoline : nullptr);
    }
    void set_default_controller_mapping(int game_input, const std::vector<InputBinding>& bindings) override {
        tarnixinput::set_default_controller_mapping(static_cast<tarnixinput::GameInput>(game_input),
                                                    to_input(bindings));
    }
    void set_default_keyboard_mapping(int game_input, const std::vector<InputBinding>& bindings) override {
        tarnixinput::set_default_keyboard_mapping(static_cast<tarnixinput::GameInput>(game_input), to_input(bindings));
    }
    int get_sp_keyboard_profile() override { return tarnixinput::get_sp_keyboard_profile(); }
    // The slot is cast to an unsigned size, so it must not be negative: -1 would become the
    // largest index. The binding found is converted back by hand, the reverse of to_input.
    InputBinding get_input_binding(int profile, int game_input, int slot) override {
        const tarnixinput::InputBinding b = tarnixinput::load_input_binding(
            profile, static_cast<tarnixinput::GameInput>(game_input), static_cast<std::size_t>(slot));
        return {static_cast<std::uint32_t>(b.input_type), b.input_id};
    }
    void set_input_binding(int profile, int game_input, int slot, InputBinding binding) override {
        tarnixinput::set_input_binding(profile, static_cast<tarnixinput::GameInput>(game_input),
                                       static_cast<std::size_t>(slot), to_input(binding));
    }
    bool save_controls(const std::filesystem::path& path) override { return tarnixinput::save_controls(path); }
};

class ProgramRenderer final : public RendererService {
public:
    const char* gpu_description() override { return ::get_gpu_description(); }
    // The leading :: is needed: without it the name would find this method and call itself without
    // end.
    bool ubershaders_failed() override { return ::ubershaders_failed(); }
    bool device_supports_descriptor_indexing() override { return ::gpu_supports_descriptor_indexing(); }
    void set_screen_filter_mode(int mode) override { Prismo::setScreenFilterMode(mode); }
    void set_bloom_mode(int mode) override { Prismo::setBloomMode(mode); }
    void set_transform_offset_callback(TransformOffsetCallback callback) override {
        Prismo::setTransformOffsetCallback(callback);
    }
};

class ProgramUi final : public UiService {
public:
    std::filesystem::path app_folder_path() override { return tarnixui::get_app_folder_path(); }
    void show_error_message(const std::string& text) override { tarnixui::show_error_message(text.c_str()); }
    // The caller has written each problem to standard error already.
    void show_warning_box(const std::string& title, const std::string& text) override {
        // Blocks the calling thread until the player closes the box. The result is dropped, so a
        // box that could not open goes unreported here.
        show_box_in_own_process(SDL_MESSAGEBOX_WARNING, title.c_str(), text.c_str());
    }
    void open_file_dialog(const std::function<void(bool, const std::filesystem::path&)>& done) override {
        tarnixui::open_file_dialog(done);
    }
    void open_url(const std::string& url) override { SDL_OpenURL(url.c_str()); }
    // The texture cache keeps the folders; the gfx thread loads them before
    // its next graphics task, together with the mods' packs.
    void set_texture_pack_paths(const std::vector<std::filesystem::path>& paths) override {
        // The paths are set before the update is triggered, so the reload it asks for sees the new
        // list.
        Prismo::setActiveTexturePackPaths(paths);
        tarnixui::renderer::trigger_texture_pack_update();
    }
};

class ProgramTabs final : public config::TabRegistry {
public:
    tarnix::config::Config& create_config_tab(const std::string& name, const std::string& id,
                                              bool requires_confirmation) override {
        return tarnixui::config::create_config_tab(name, id, requires_confirmation);
    }
    // Turns the registry's exception for an unknown id into null, so callers can test for a tab.
    // The pointer refers to the registry's own object and must not be deleted. Exceptions not
    // derived from std::runtime_error still pass through.
    tarnix::config::Config* find_config(const std::string& id) override {
        try {
            return &tarnixui::config::get_config(id);
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }
    void add_option_to_controls_tab(const std::string& tab_id, const std::string& option_id) override {
        tarnixui::config::add_option_to_controls_tab(tab_id, option_id);
    }
    void add_option_button(const std::string& option_id, const std::string& label,
                           std::function<void()> action) override {
        tarnixui::config::add_option_button(option_id, label, std::move(action));
    }
};

// Never destroyed: the process ends without static destructors, and threads
// may still call through these while it does.
template <typename T>
T& forever() {
    // Each type T has its own static, so every service class gets exactly one object, made on the
    // first call; the language makes that first call safe from several threads.
    static T* object = new T();
    return *object;
}

} // namespace

void install_tab_registry() { config::set_tab_registry(&forever<ProgramTabs>()); }

// Setting up the input UI goes with the services, so one call at start-up covers both directions:
// what the game application asks of the libraries and what input mapping asks of the UI.
void install_services() {
    set_input_service(&forever<ProgramInput>());
    set_renderer_service(&forever<ProgramRenderer>());
    set_ui_service(&forever<ProgramUi>());
    tarnixui::install_input_ui();
}

void register_ui_services() {
    tarnixui::UiServices s;
    tarnixui::fill_menu_services(s);
    tarnixui::fill_input_mapping_services(s);
    // Registered last, once both fill calls have added their entries to the record.
    tarnixui::register_services(s);
}

} // namespace kvn::program
