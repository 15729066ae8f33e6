#pragma once

// The widgets of the input-mapping screens: a button showing one binding as a
// prompt-font glyph (with a pulsing record mark while waiting for a new
// input), and the card of one local-multiplayer player slot.

#include <tarnixui/basic_widgets.h>
#include <tarnixui/input_widgets.h>
#include <tarnixui/select.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnixui {

class BindingButton : public Element {
public:
    BindingButton(ResourceId id, Element* parent, const std::string& binding_text);
    // "UNKNOWN" (exactly) shows the question mark instead of a glyph.
    void set_binding_text(const std::string& text);
    void set_recording(bool recording);
    bool is_recording() const { return recording; }
    const std::string& get_binding_text() const { return binding_text; }
    void add_pressed_callback(std::function<void()> callback) { pressed_callbacks.push_back(std::move(callback)); }
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "BindingButton"; }

    Element* get_label() const { return label; }
    Svg* get_question_icon() const { return question_icon; }
    Element* get_record_overlay() const { return record_overlay; }
    Element* get_record_dot() const { return record_dot; }

private:
    bool recording = false;
    std::string binding_text;
    Element* label = nullptr;
    Svg* question_icon = nullptr;
    Element* record_overlay = nullptr;
    Element* record_dot = nullptr;
    Element* record_ring_holder = nullptr;
    Svg* record_ring = nullptr;
    Style hover_style, focus_style, disabled_style;
    std::vector<std::function<void()>> pressed_callbacks;
};

enum class PlayerCardState : std::uint32_t { Empty = 0, Keyboard = 1, Controller = 2, Waiting = 3, Assigning = 4 };

class PlayerCard : public Element {
public:
    PlayerCard(ResourceId id, Element* parent, int player_index, bool compact);
    // Per-frame refresh of a compact card, from the input-mapping state.
    void update();
    // At the next update pass the card focuses its "Edit Profile" button.
    void request_focus();
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "PlayerCard"; }

    PlayerCardState get_state() const { return state; }
    Element* get_frame() const { return frame; }
    Svg* get_icon() const { return icon; }
    PillButton* get_add_keyboard_pill() const { return add_keyboard_pill; }
    Button* get_edit_button() const { return edit_button; }
    Select* get_select() const { return select; }

    std::function<void(int player_index, int profile_index)> on_profile_selected;
    std::function<void(int player_index)> on_edit_profile;

private:
    void refresh();
    void show_pill();

    Element* frame = nullptr;
    Svg* icon = nullptr;
    PillButton* add_keyboard_pill = nullptr;
    Button* edit_button = nullptr;
    Select* select = nullptr;
    int player_index;
    bool compact;
    PlayerCardState state = PlayerCardState::Empty;
    bool was_assigning = false;
    bool focus_requested = false;
    bool focus_from_request = false;
};

// A decimal int, the whole text; false for anything else or out of range.
bool parse_decimal_int(std::string_view text, int& out);

} // namespace tarnixui
