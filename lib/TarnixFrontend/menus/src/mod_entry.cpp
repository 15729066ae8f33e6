/*
 * Draws the rows of a mod list and the gaps between them. ModEntryButton receives the input
 * events, passes selection and dragging to its callbacks with its index, and switches named styles
 * on the ModEntryView it creates, which draws the thumbnail and texts. ModEntrySpacer is a gap
 * whose height moves towards a target over time. The focus pulse and the spacer both run on Update
 * events that each step queues again, so an animation ends when a step does not queue another.
 */
#include <tarnixui/menus/mod_entry.h>

#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>

#include <omnivale/timers.h>

#include <algorithm>
#include <cmath>

namespace tarnixui {

namespace {

constexpr float spacer_border = theme_border_width;
constexpr std::uint32_t focus_pulse_ms = 750;
// Closer than this to the target, a spacer snaps to it.
constexpr float snap_distance = 0.01f;

} // namespace

ModEntryView::ModEntryView(ResourceId id, Element* parent) : Element(id, parent, event_bit(EventType::Update)) {
    ContextId context = get_current_context();
    set_display(5);
    set_flex_direction(0);
    set_width(100, Unit::Percent);
    set_height_auto();
    set_padding(4);
    set_border_left_width(2);
    set_border_theme_color(theme::WhiteA5);
    set_background_theme_color(theme::WhiteA5);
    set_cursor(1);
    set_theme_color(theme::Text);

    thumbnail = context.create_element<Image>(this, std::string_view{});
    thumbnail->set_width(120);
    thumbnail->set_height(120);
    thumbnail->set_min_width(120);
    thumbnail->set_min_height(120);
    thumbnail->set_background_theme_color(theme::BGOverlay);

    text_column = context.create_element<Element>(this, 0u, "div", false);
    text_column->set_width_auto();
    text_column->set_margin_left(16);
    text_column->set_padding_top(8);
    text_column->set_padding_bottom(8);
    text_column->set_max_height(120);
    text_column->set_overflow_y(1);
    name_label = context.create_element<Label>(text_column, LabelStyle::Large);
    description_label = context.create_element<Label>(text_column, LabelStyle::Normal);
    description_label->set_margin_top(4);
    description_label->set_theme_color(theme::TextDim);

    checked_style.set_border_theme_color(theme::BorderSolid);
    checked_style.set_theme_color(theme::White);
    checked_style.set_background_theme_color(theme::WhiteA20);
    hover_style.set_border_theme_color(theme::BorderHard);
    checked_hover_style.set_border_theme_color(theme::Text);
    focus_style.set_border_theme_color(theme::SecondaryA80);
    add_style_with_name(&checked_style, "checked");
    add_style_with_name(&hover_style, "hover");
    // Takes effect only while both names are enabled, so a row that is hovered and checked can
    // differ from one with either state alone.
    add_style(&checked_hover_style, {"hover", "checked"});
    add_style_with_name(&focus_style, "focus");
}

// Runs one step of the focus pulse and queues the next. Once "focus" is disabled the early return
// queues nothing, which ends the loop.
void ModEntryView::process_event(const Event& event) {
    if (event.type != EventType::Update || !is_style_enabled("focus")) return;
    focus_style.set_color(pulse_theme_color(focus_pulse_ms));
    apply_styles();
    queue_update();
}

void ModEntryView::set_mod_name(const std::string& name) { name_label->set_text(name); }
void ModEntryView::set_mod_description(const std::string& description) { description_label->set_text(description); }
void ModEntryView::set_mod_thumbnail(const std::string& source) { thumbnail->set_src(source); }

ModEntryButton::ModEntryButton(ResourceId id, Element* parent, std::int32_t index)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Drag)),
      mod_index(index) {
    constexpr std::uint32_t drag = 1;
    set_drag(drag);
    enable_focus();
    view = get_current_context().create_element<ModEntryView>(this);
}

void ModEntryButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = event.get<EventFocus>().active;
        if (selected_callback) selected_callback(std::uint32_t(mod_index));
        view->set_style_enabled("focus", active);
        // The first update has to be queued here, since the pulse only queues more from inside an
        // update. After a loss of focus this update finds the style disabled and returns.
        view->queue_update();
        if (active) scroll_into_view(false);
        break;
    }
    case EventType::Hover: view->set_style_enabled("hover", event.get<EventHover>().active); break;
    case EventType::Drag:
        if (drag_callback) drag_callback(std::uint32_t(mod_index), event.get<EventDrag>());
        break;
    default: break;
    }
}

ModEntrySpacer::ModEntrySpacer(ResourceId id, Element* parent) : Element(id, parent, 0) {
    // The border keeps its width and only changes colour later, so highlighting a spacer does not
    // shift the rows around it.
    set_border_width(spacer_border);
    set_border_theme_color(theme::Transparent);
    apply_height();
}

void ModEntrySpacer::apply_height() { set_height(current_height); }

// Starts the movement from the current height. The clock is reset so that the first step covers
// only the time since this call and not the idle time since the last animation.
void ModEntrySpacer::set_target_height(float height) {
    target_height = height;
    last_update_time = omnivale::time_since_start();
    if (std::abs(target_height - current_height) >= snap_distance) {
        queue_update();
    } else {
        current_height = target_height;
        apply_height();
    }
}

// Jumps without animation. The target is set as well, because an update still pending would
// otherwise move the height back towards the old one.
void ModEntrySpacer::set_height_now(float height) {
    current_height = height;
    target_height = height;
    apply_height();
}

void ModEntrySpacer::set_highlighted(bool on) {
    highlighted = on;
    if (on) {
        set_border_theme_color(theme::PrimaryL);
        set_background_theme_color(theme::PrimaryL, 63);
    } else {
        set_border_theme_color(theme::Transparent);
        set_background_theme_color(theme::Transparent);
    }
}

void ModEntrySpacer::process_event(const Event& event) {
    if (event.type != EventType::Update) return;
    const std::int64_t now = omnivale::time_since_start();
    // Nanoseconds become seconds, so 16,000,000 gives 0.016, and a negative difference counts as
    // no time.
    const double dt = std::max<double>(0.0, double(now - last_update_time) / 1e9);
    last_update_time = now;
    const float step = float(speed * dt);
    // The clamp stops at the target in either direction: from 0 towards 10 in steps of 4 the
    // height goes 4, 8, 10 and not 12.
    if (current_height < target_height)
        current_height = std::min(target_height, current_height + step);
    else
        current_height = std::max(target_height, current_height - step);
    // A remainder such as 0.005 is closed here and no further update is queued.
    if (std::abs(target_height - current_height) < snap_distance) {
        current_height = target_height;
        apply_height();
    } else {
        apply_height();
        queue_update();
    }
}

} // namespace tarnixui
