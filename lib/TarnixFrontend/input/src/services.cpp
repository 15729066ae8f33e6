/*
 * Hands out the installed UI and settings objects, or do-nothing ones while none is installed, so
 * callers of the two accessors never test for null. Each call looks the pointer up again, so a
 * newly installed object takes effect from the next call.
 */
#include <tarnixinput/services.h>

#include <atomic>

#include "service_access.h"

namespace tarnixinput {

namespace {

class NoUi final : public UiServices {
public:
    bool is_context_taking_input() override { return false; }
    void queue_event(const SDL_Event&) override {}
    bool is_mouse_active() override { return false; }
    void activate_mouse_mode() override {}
    void open_quit_game_prompt() override {}
    void toggle_fullscreen() override {}
    void drop_files(const std::vector<std::u16string>&) override {}
    void on_game_started() override {}
    void close_assign_players_modal() override {}
    void refresh_controls_page() override {}
};

class NeutralSettings final : public InputSettings {
public:
    // Reports the options as absent, with zero for every value.
    bool has_rumble_strength_option() override { return false; }
    double get_rumble_strength() override { return 0.0; }
    double get_joystick_deadzone() override { return 0.0; }
    bool has_mouse_sensitivity_option() override { return false; }
    double get_mouse_sensitivity() override { return 0.0; }
};

NoUi g_no_ui;
NeutralSettings g_neutral_settings;
std::atomic<UiServices*> g_installed_ui{nullptr};
std::atomic<InputSettings*> g_installed_settings{nullptr};

} // namespace

// Only the pointer is kept, so the object must outlive its use; null brings the neutral one back.
void set_ui_services(UiServices* services) { g_installed_ui.store(services); }
void set_input_settings(InputSettings* settings) { g_installed_settings.store(settings); }

namespace detail {

UiServices& ui() {
    // Loaded once, so the test and the dereference see the same pointer even if a setter runs
    // between them.
    UiServices* s = g_installed_ui.load(std::memory_order_acquire);
    return s != nullptr ? *s : g_no_ui;
}

InputSettings& settings() {
    InputSettings* s = g_installed_settings.load(std::memory_order_acquire);
    return s != nullptr ? *s : g_neutral_settings;
}

} // namespace detail

} // namespace tarnixinput
