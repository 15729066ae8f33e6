#pragma once

// The rows of the controls page's mappings list: one row per game input with
// its name, two binding buttons and a clear or reset button, grouped under
// wrappers. A row knows nothing of profiles or scans: it shows the bindings it
// is given and reports presses, focus and hover through its callbacks.
//
// Threads: the UI thread, inside the page's open context.

#include <tarnixui/basic_widgets.h>
#include <tarnixui/mapping_widgets.h>

#include <tarnixinput/game_input.h>

#include <Rml/Event.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace tarnixui {

struct GameInputContext {
    std::string input_name;
    std::string description;
    tarnixinput::GameInput input = tarnixinput::GameInput::COUNT;
    bool clearable = false; // trash button (clear); otherwise the reset button
};

// An invisible box reaching `inset` beyond its parent on every side: scrolling
// it into view brings a margin around the parent along.
class ScrollBuffer : public Element {
public:
    ScrollBuffer(ResourceId id, Element* parent, float inset);
    std::string_view get_type_name() const override { return "ScrollBuffer"; }
};

ScrollBuffer* create_scroll_buffer(ContextId context, Element* parent, float inset);

class GameInputRow : public Element {
public:
    GameInputRow(ResourceId id, Element* parent, const GameInputContext& context, std::function<void()> on_hover,
                 std::function<void(tarnixinput::GameInput, int)> on_bind,
                 std::function<void(tarnixinput::GameInput, bool)> on_reset);
    ~GameInputRow() override;

    // One binding per slot; ends the recording look of the buttons given one.
    void update_bindings(const std::vector<tarnixinput::InputBinding>& bindings);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "GameInputRow"; }

    tarnixinput::GameInput get_input() const { return input; }
    BindingButton* get_binding_button(int slot) const { return binding_buttons[std::size_t(slot)]; }
    IconButton* get_icon_button() const { return icon_button; }
    ScrollBuffer* get_scroll_buffer() const { return scroll_buffer; }

private:
    // Focus does not bubble: the row hears its buttons' focus on the way down.
    class FocusCapture : public Rml::EventListener {
    public:
        explicit FocusCapture(GameInputRow& row) : row(row) {}
        void ProcessEvent(Rml::Event& event) override;

    private:
        GameInputRow& row;
    };
    void set_active(bool active, bool scroll);

    tarnixinput::GameInput input;
    std::array<tarnixinput::InputBinding, 2> shown_bindings{};
    std::array<BindingButton*, 2> binding_buttons{};
    IconButton* icon_button = nullptr;
    ScrollBuffer* scroll_buffer = nullptr;
    Style active_style;
    std::function<void()> on_hover;
    FocusCapture focus_capture{*this};
};

class GameInputRowsWrapper : public Element {
public:
    GameInputRowsWrapper(ResourceId id, Element* parent, const std::string& title, bool is_menu_group);
    std::string_view get_type_name() const override { return "GameInputRowsWrapper"; }
    bool is_menu_group;
};

} // namespace tarnixui
