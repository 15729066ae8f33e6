/*
 * Builds the rows that show a game input with its two bindings and a button to clear or reset
 * them, and the titled group that can hold such rows. Presses go straight to the callbacks handed
 * to the constructor, together with the row's input. Focus that lands on a button inside the row
 * is caught by a capturing listener and turned into a Focus event for the row, so focus and hover
 * both end in set_active. New bindings come in through update_bindings, which compares them with
 * what the buttons already show.
 */
#include <tarnixui/menus/game_input_rows.h>

#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>

#include <Rml/Element.h>
#include <Rml/Event.h>

#include <utility>

#include "layout_values.h"

namespace tarnixui {

namespace {

// The framework's keyword numbers.
constexpr std::uint32_t pointer_events_none = 0;

constexpr std::uint32_t row_events = event_bit(EventType::Focus) | event_bit(EventType::Hover);
constexpr std::uint32_t label_typography = 4;
constexpr std::uint32_t title_typography = 5;
constexpr float scroll_margin = 16;

} // namespace

// Negative insets make the box larger than its positioned parent: with an inset of 16 it reaches
// 16 past every edge. Scrolling this box into view instead of the row keeps that margin visible
// around the row. It takes no pointer events, so hover and clicks reach what it covers.
ScrollBuffer::ScrollBuffer(ResourceId id, Element* parent, float inset) : Element(id, parent, 0u, "div", false) {
    set_position(position_absolute);
    set_top(-inset);
    set_right(-inset);
    set_bottom(-inset);
    set_left(-inset);
    set_pointer_events(pointer_events_none);
}

ScrollBuffer* create_scroll_buffer(ContextId context, Element* parent, float inset) {
    return context.create_element<ScrollBuffer>(parent, inset);
}

GameInputRow::GameInputRow(ResourceId id, Element* parent, const GameInputContext& context,
                           std::function<void()> on_hover_callback,
                           std::function<void(tarnixinput::GameInput, int)> on_bind,
                           std::function<void(tarnixinput::GameInput, bool)> on_reset)
    : Element(id, parent, row_events, "div", false), input(context.input), on_hover(std::move(on_hover_callback)) {
    set_display(display_flex);
    // Makes the row the reference box for the absolutely positioned scroll buffer, whose insets
    // would otherwise be measured from some outer element.
    set_position(position_relative);
    set_flex_direction(direction_row);
    set_align_items(align_center);
    set_justify_content(justify_space_between);
    set_width(100, Unit::Percent);
    set_height(64);
    set_padding_top(4);
    set_padding_right(16);
    set_padding_bottom(4);
    set_padding_left(20);
    set_border_radius(8);
    set_background_theme_color(theme::Transparent);
    active_style.set_background_theme_color(theme::ElevatedSoft);
    // The style is switched by this name, so set_active has to use the same string.
    add_style_with_name(&active_style, "cont_opt_active");
    debug_name = "GameInputRow (" + context.input_name + ")";
    // Focus and blur do not bubble, so a plain listener on the row would miss those of its
    // buttons. Listening in the capture phase lets the row see them on their way down.
    get_rml_element()->AddEventListener(Rml::EventId::Focus, &focus_capture, true);
    get_rml_element()->AddEventListener(Rml::EventId::Blur, &focus_capture, true);

    ContextId ui = get_current_context();
    Label* name = ui.create_element<Label>(this, context.input_name, label_typography);
    name->set_flex_grow(2);
    name->set_flex_shrink(1);
    // The bases of 300% here and 400% for the bindings box exceed the row, so the flex layout
    // shrinks them. Shrinking is weighted by the basis, which leaves name and bindings at widths
    // of about 3 to 4.
    name->set_flex_basis(300, Unit::Percent);
    name->set_height_auto();

    Element* bindings = ui.create_element<Element>(this, 0u, "div", false);
    bindings->set_display(display_flex);
    bindings->set_position(position_relative);
    bindings->set_flex_grow(2);
    bindings->set_flex_shrink(1);
    bindings->set_flex_basis(400, Unit::Percent);
    bindings->set_flex_direction(direction_row);
    bindings->set_align_items(align_center);
    bindings->set_justify_content(justify_space_between);
    bindings->set_width(100, Unit::Percent);
    bindings->set_height(56);
    bindings->set_padding_right(12);
    bindings->set_padding_left(4);
    bindings->set_gap(4);

    for (int slot = 0; slot < 2; ++slot) {
        BindingButton* button = ui.create_element<BindingButton>(bindings, std::string());
        // The slot is captured by value, so a button reports its own 0 or 1 and not the loop's
        // last value. The input is read from the row when the press happens.
        button->add_pressed_callback([this, on_bind, slot] {
            if (on_bind) on_bind(input, slot);
        });
        button->set_id("BindingButton (" + context.input_name + " Binding " + std::to_string(slot) + ")");
        binding_buttons[std::size_t(slot)] = button;
    }
    binding_buttons[0]->set_as_primary_focus();

    // Both variants call the same callback, and its flag tells them apart: false from the trash
    // button of a clearable input, true from the reset button.
    if (context.clearable) {
        icon_button = ui.create_element<IconButton>(this, std::string("icons/Trash.svg"), ButtonStyle::Danger, 56);
        icon_button->add_pressed_callback([this, on_reset] {
            if (on_reset) on_reset(input, false);
        });
    } else {
        icon_button = ui.create_element<IconButton>(this, std::string("icons/Reset.svg"), ButtonStyle::Warning, 56);
        icon_button->add_pressed_callback([this, on_reset] {
            if (on_reset) on_reset(input, true);
        });
    }
    scroll_buffer = create_scroll_buffer(ui, this, scroll_margin);
}

GameInputRow::~GameInputRow() {
    // The listener is a member of this row, so it must be detached before the row is gone. The
    // capture flag has to match the one used when adding, or nothing is removed.
    if (Rml::Element* e = get_rml_element()) {
        e->RemoveEventListener(Rml::EventId::Focus, &focus_capture, true);
        e->RemoveEventListener(Rml::EventId::Blur, &focus_capture, true);
    }
}

void GameInputRow::FocusCapture::ProcessEvent(Rml::Event& event) {
    // The engine runs listeners with no UI context open, and the row's handlers
    // change elements: its own context is opened around them, as the framework
    // does for an element's own events.
    ContextId previous = try_close_current_context();
    ContextId own = get_context_from_document(row.get_rml_element()->GetOwnerDocument());
    // Stays false when the document has no context or it was open already, and the close below is
    // then skipped. The context that was current on entry is reopened last, so the caller finds it
    // as before.
    const bool opened = !own.is_null() && own.open_if_not_open();
    row.handle_event(Event{EventType::Focus, EventFocus{event.GetId() == Rml::EventId::Focus}});
    if (opened) own.close();
    if (!previous.is_null()) previous.open();
}

// Updates as many slots as both lists have: a third binding is ignored, and with one binding
// given, slot 1 keeps its text.
void GameInputRow::update_bindings(const std::vector<tarnixinput::InputBinding>& bindings) {
    for (std::size_t i = 0; i < bindings.size() && i < binding_buttons.size(); ++i) {
        // Comes before the comparison, so that a button leaves its recording state even when the
        // player recorded the binding it already had.
        binding_buttons[i]->set_recording(false);
        if (bindings[i] == shown_bindings[i]) continue;
        binding_buttons[i]->set_binding_text(tarnixinput::get_binding_display_text(bindings[i]));
        shown_bindings[i] = bindings[i];
    }
}

void GameInputRow::set_active(bool active, bool scroll) {
    set_style_enabled("cont_opt_active", active);
    // Runs for focus as well as for hover, and not when the row turns inactive.
    if (active && on_hover) on_hover();
    if (scroll) scroll_buffer->scroll_into_view(false);
}

void GameInputRow::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: set_active(event.get<EventFocus>().active, true); break;
    // Hover does not scroll, since that would move the list under the pointer.
    case EventType::Hover: set_active(event.get<EventHover>().active, false); break;
    default: break;
    }
}

// The heading is created here, so it precedes whatever is added later. An empty title leaves the
// wrapper without one.
GameInputRowsWrapper::GameInputRowsWrapper(ResourceId id, Element* parent, const std::string& title, bool menu_group)
    : Element(id, parent, 0u, "div", false), is_menu_group(menu_group) {
    set_display(display_block);
    if (title.empty()) return;
    Label* heading = get_current_context().create_element<Label>(this, title, title_typography);
    heading->set_margin_top(24);
    heading->set_margin_left(20);
    heading->set_margin_bottom(8);
    heading->set_theme_color(theme::PrimaryL);
}

} // namespace tarnixui
