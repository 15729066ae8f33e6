/*
 * Forwards the UI's requests to functions the program registers in one table, so this library need
 * not link to them. Each wrapper copies its entry under the lock, calls the copy after the lock is
 * released, and falls back to a neutral answer when the entry is empty. Calls made before
 * registration therefore do nothing or return that fallback.
 */
#include <tarnixui/services.h>

#include <mutex>

#include "core/ui_runtime_state.h"

namespace tarnixui {

namespace {

detail::UiRuntimeState& services_state() { return detail::ui_runtime_state(); }

// A copy of one entry, taken under the lock, so that registration may race a call.
template <typename F>
F entry(F UiServices::*member) {
    // Released on return, before the wrapper calls the function, so a service may call other
    // services or register new ones without deadlock.
    std::lock_guard lock(services_state().services_mutex);
    return services_state().registered.*member;
}

} // namespace

void register_services(const UiServices& s) {
    std::lock_guard lock(services_state().services_mutex);
    // Replaces the whole table: an entry left empty in the new one loses its earlier function.
    services_state().registered = s;
}

namespace services {

void init_launcher() {
    if (auto f = entry(&UiServices::init_launcher)) f();
}
ContextId get_launcher_context_id() {
    auto f = entry(&UiServices::get_launcher_context_id);
    // Callers must expect a null context when nothing is registered.
    return f ? f() : null_context;
}
void update_launcher() {
    if (auto f = entry(&UiServices::update_launcher)) f();
}
void init_assign_players_modal() {
    if (auto f = entry(&UiServices::init_assign_players_modal)) f();
}
void init_config_modal() {
    if (auto f = entry(&UiServices::init_config_modal)) f();
}
ContextId get_config_modal_context_id() {
    auto f = entry(&UiServices::get_config_modal_context_id);
    return f ? f() : null_context;
}
void open_config() {
    if (auto f = entry(&UiServices::open_config)) f();
}
bool get_background_input_mode() {
    auto f = entry(&UiServices::get_background_input_mode);
    // An empty entry reads as false, and the test also keeps it from being called.
    return f && f();
}
bool get_debug_mode() {
    auto f = entry(&UiServices::get_debug_mode);
    return f && f();
}
bool is_capturing_input() {
    auto f = entry(&UiServices::is_capturing_input);
    return f && f();
}
bool is_single_player_mode() {
    auto f = entry(&UiServices::is_single_player_mode);
    return f && f();
}
std::int32_t get_sp_controller_profile() {
    auto f = entry(&UiServices::get_sp_controller_profile);
    // A negative profile means none, and get_input_binding accepts it as such.
    return f ? f() : -1;
}
std::int32_t get_controller_profile_by_instance(std::int32_t instance_id) {
    auto f = entry(&UiServices::get_controller_profile_by_instance);
    return f ? f(instance_id) : -1;
}
std::int32_t get_player_profile(std::int32_t player, std::int32_t device_kind) {
    auto f = entry(&UiServices::get_player_profile);
    return f ? f(player, device_kind) : -1;
}
InputBindingView get_input_binding(std::int32_t profile, std::uint32_t game_input, std::uint32_t slot) {
    auto f = entry(&UiServices::get_input_binding);
    // The profile getters' -1 can be passed straight in: it gives an empty binding and never
    // reaches the registered function.
    if (!f || profile < 0) return {};
    return f(profile, game_input, slot);
}

std::int32_t get_sp_keyboard_profile() {
    auto f = entry(&UiServices::get_sp_keyboard_profile);
    return f ? f() : -1;
}
std::int32_t get_player_input_kind(std::uint32_t player) {
    auto f = entry(&UiServices::get_player_input_kind);
    // The fallback here is 2, not the -1 of the profile getters.
    return f ? f(player) : 2;
}
std::string get_binding_display_text(const InputBindingView& binding) {
    auto f = entry(&UiServices::get_binding_display_text);
    return f ? f(binding) : std::string("UNKNOWN");
}

} // namespace services

} // namespace tarnixui
