/*
 * Answers input queries in tests from plain public containers that the test fills, and records
 * setter calls so the test can read them back afterwards. Bindings go both ways: what is stored
 * through the setter comes back through the getter. Nothing here locks, so calls and edits from
 * different threads need ordering by the test.
 */
#pragma once

// An input mapping whose controllers, pads and pressed inputs a test sets.

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "kvn/services.h"

namespace kvn_test {

class FakeInput : public kvn::InputService {
public:
    struct Pad {
        std::uint16_t buttons = 0;
        float x = 0;
        float y = 0;
    };

    // A player without a pad gets false and zeroed outputs, so a caller that ignores the result
    // still reads no stale values.
    bool get_n64_input(int player, std::uint16_t& buttons, float& x, float& y) override {
        auto it = pads.find(player);
        if (it == pads.end()) {
            buttons = 0;
            x = y = 0;
            return false;
        }
        buttons = it->second.buttons;
        x = it->second.x;
        y = it->second.y;
        return true;
    }
    bool is_game_input_pressed(int player, int game_input) override { return pressed.contains({player, game_input}); }
    bool is_ui_taking_input() override { return ui_taking_input; }
    // Goes by the order of controllers: with {3, 5} both in buttons_down and except 3, the answer
    // is 5. An id held down but not listed in controllers is never found.
    std::int32_t find_other_controller_pressing_button(std::int32_t except) override {
        for (std::int32_t id : controllers) {
            if (id != except && buttons_down.contains(id)) {
                return id;
            }
        }
        return -1;
    }
    bool is_controller_connected(std::int32_t id) override {
        return std::find(controllers.begin(), controllers.end(), id) != controllers.end();
    }
    int get_controller_count() override { return static_cast<int>(controllers.size()); }
    void set_second_player_controller(std::int32_t id) override { second_player_calls.push_back(id); }
    void set_mouse_capture_callback(std::function<int()> callback) override { mouse_capture = std::move(callback); }
    // Defaults are only logged in call order, repeats included; they don't change what
    // get_input_binding returns.
    void set_default_controller_mapping(int input, const std::vector<kvn::InputBinding>& b) override {
        controller_defaults.emplace_back(input, b);
    }
    void set_default_keyboard_mapping(int input, const std::vector<kvn::InputBinding>& b) override {
        keyboard_defaults.emplace_back(input, b);
    }
    int get_sp_keyboard_profile() override { return 7; }
    kvn::InputBinding get_input_binding(int profile, int input, int slot) override {
        auto it = bindings.find({profile, input, slot});
        // An unset slot yields a default-constructed binding, and using find keeps the query from
        // adding an entry to bindings.
        return it == bindings.end() ? kvn::InputBinding{} : it->second;
    }
    void set_input_binding(int profile, int input, int slot, kvn::InputBinding binding) override {
        bindings[{profile, input, slot}] = binding;
    }
    bool save_controls(const std::filesystem::path& path) override {
        saved_controls.push_back(path);
        return true;
    }

    std::map<int, Pad> pads;
    std::set<std::pair<int, int>> pressed;
    bool ui_taking_input = false;
    std::vector<std::int32_t> controllers; // in the mapping's order
    std::set<std::int32_t> buttons_down;
    std::vector<std::int32_t> second_player_calls;
    std::function<int()> mouse_capture;
    std::vector<std::pair<int, std::vector<kvn::InputBinding>>> controller_defaults;
    std::vector<std::pair<int, std::vector<kvn::InputBinding>>> keyboard_defaults;
    std::map<std::tuple<int, int, int>, kvn::InputBinding> bindings;
    std::vector<std::filesystem::path> saved_controls;
};

} // namespace kvn_test
