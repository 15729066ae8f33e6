/*
 * Provides the button that shows and records one input binding and the card that shows one player
 * with their device and profile. BindingButton keeps its label, question icon and recording
 * overlay built all the time and switches which of them can be seen. PlayerCard reads player state
 * from tarnixinput: refresh picks the state and icon, and update, which is to be called
 * repeatedly, adds animation, colours and the keyboard pill. The full card also offers profile
 * selection and editing, reported through callbacks; the compact one stops at the frame and icon.
 */
#include <tarnixui/mapping_widgets.h>
#include <tarnixui/ui_context.h>

#include "widgets/widget_shorthands.h"

#include <tarnixinput/controllers.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>

#include <omnivale/timers.h>

#include <charconv>
#include <cmath>
#include <string>

namespace tarnixui {

namespace {

// time_since_start counts nanoseconds, so dividing by a million gives milliseconds.
std::int64_t now_ms() { return omnivale::time_since_start() / 1'000'000; }

} // namespace

// The whole text must be one number: "12" and "-3" pass, while "", "+3", " 3", "12a" and a value
// beyond int fail. On failure out keeps its old value, because the result is built in a local
// first.
bool parse_decimal_int(std::string_view text, int& out) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return false;
    out = value;
    return true;
}

// The label and question icon share the centre of the button, and set_binding_text decides which
// one is displayed. The recording overlay is built up front with opacity 0, so starting to record
// creates nothing.
BindingButton::BindingButton(ResourceId id, Element* parent, const std::string& text)
    : Element(id, parent, event_mask({EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable}),
              "button", false),
      binding_text(text) {
    enable_focus();
    set_display(5);
    set_position(1);
    set_flex_grow(1);
    set_flex_shrink(1);
    set_flex_basis(100, Unit::Percent);
    set_align_items(2);
    set_justify_content(2);
    set_width(100, Unit::Percent);
    set_height(56 - 2 * B);
    set_padding(8);
    set_border_width(B);
    set_border_radius(8);
    set_border_theme_color(theme::ElevatedSoft);
    set_background_theme_color(theme::ElevatedSoft);
    set_theme_color(theme::TextDim);
    set_cursor(1);
    hover_style.set_border_theme_color(theme::ElevatedBorder);
    hover_style.set_background_theme_color(theme::Elevated);
    hover_style.set_theme_color(theme::Text);
    focus_style.set_border_theme_color(theme::ElevatedBorderHard);
    focus_style.set_background_theme_color(theme::Elevated);
    focus_style.set_theme_color(theme::TextActive);
    disabled_style.set_theme_color(theme::TextDim);
    disabled_style.set_opacity(0.5f);
    disabled_style.set_cursor(0);
    add_style_with_name(&hover_style, "hover");
    add_style_with_name(&focus_style, "focus");
    add_style_with_name(&disabled_style, "disabled");

    ContextId ctx = get_current_context();
    label = ctx.create_element<Element>(this, 0u, "div", true);
    label->set_position(0);
    label->set_top(50, Unit::Percent);
    label->set_left(50, Unit::Percent);
    label->set_translate_2D(-50, -50, Unit::Percent);
    label->set_font_family("promptfont");
    label->set_font_size(32);
    label->set_font_style(0);
    label->set_font_weight(400);
    label->set_line_height(32);
    label->set_opacity(1);

    question_icon = ctx.create_element<Svg>(this, "icons/Question.svg");
    question_icon->set_position(0);
    question_icon->set_width(32);
    question_icon->set_height(32);
    question_icon->set_top(50, Unit::Percent);
    question_icon->set_left(50, Unit::Percent);
    question_icon->set_translate_2D(-50, -50, Unit::Percent);

    // Has to follow the creation of both label and question_icon, since it writes to each of them.
    set_binding_text(binding_text);

    record_overlay = ctx.create_element<Element>(this, 0u, "div", false);
    record_overlay->set_display(5);
    record_overlay->set_position(0);
    record_overlay->set_top(0);
    record_overlay->set_left(0);
    record_overlay->set_right(0);
    record_overlay->set_bottom(0);
    record_overlay->set_align_items(2);
    record_overlay->set_justify_content(2);
    record_overlay->set_opacity(0);
    record_dot = ctx.create_element<Element>(record_overlay, 0u, "div", false);
    record_dot->set_width(24);
    record_dot->set_height(24);
    record_dot->set_border_radius(12);
    record_dot->set_background_theme_color(theme::Danger);
    record_ring_holder = ctx.create_element<Element>(record_overlay, 0u, "div", false);
    record_ring_holder->set_position(0);
    record_ring_holder->set_top(50, Unit::Percent);
    record_ring_holder->set_left(50, Unit::Percent);
    // The ring is 36 wide around a dot of 24, which leaves a gap of 6 on every side. The holder
    // lies outside the flex layout, so it does not push the dot off centre.
    record_ring_holder->set_width(36);
    record_ring_holder->set_height(36);
    record_ring_holder->set_translate_2D(-50, -50, Unit::Percent);
    record_ring = ctx.create_element<Svg>(record_ring_holder, "icons/RecordBorder.svg");
    record_ring->set_width(36);
    record_ring->set_height(36);
    record_ring->set_image_theme_color(theme::Danger);
}

// The exact text "UNKNOWN" swaps the label for the question icon; any other text, even an empty
// one, shows the label. binding_text keeps the text as given in both cases.
void BindingButton::set_binding_text(const std::string& text) {
    binding_text = text;
    if (text == "UNKNOWN") {
        label->set_text("");
        label->set_display(0);
        question_icon->set_display(1);
    } else {
        label->set_text(text);
        label->set_display(1);
        question_icon->set_display(0);
    }
}

// Hides the binding by opacity and not by display, so the choice between label and icon made by
// set_binding_text survives a recording. Turning it on queues the first Update; turning it off
// needs no call, because Update stops queueing once recording is false.
void BindingButton::set_recording(bool on) {
    recording = on;
    label->set_opacity(on ? 0.0f : 1.0f);
    question_icon->set_opacity(on ? 0.0f : 1.0f);
    record_overlay->set_opacity(on ? 1.0f : 0.0f);
    if (on) queue_update();
}

void BindingButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (!is_enabled()) break;
        // The callbacks run before the switch, so they still see the old recording state. The line
        // below then inverts whatever state they leave behind, so a callback that calls
        // set_recording itself has that change reversed.
        for (const auto& callback : pressed_callbacks) callback();
        set_recording(!recording);
        break;
    case EventType::Focus: {
        bool active = event.get<EventFocus>().active;
        set_style_enabled("focus", active);
        if (active) queue_update();
        break;
    }
    case EventType::Hover: set_style_enabled("hover", event.get<EventHover>().active && is_enabled()); break;
    case EventType::Enable: {
        bool enabled_now = event.get<EventEnable>().active;
        set_style_enabled("disabled", !enabled_now);
        set_cursor(enabled_now ? 1 : 0);
        set_focus(enabled_now ? 1 : 0);
        break;
    }
    case EventType::Update:
        if (recording) {
            queue_update();
            float t = float(now_ms());
            // The dot breathes around 0.85 with a swing of 0.075, so its scale runs between 0.775
            // and 0.925 once every 1500 ms.
            float s = 1.0f - 0.15f + 0.15f * 0.5f * std::sin(2.0f * 3.14159f * t / 1500.0f);
            record_dot->set_scale_2D(s, s);
        }
        if (is_style_enabled("focus")) {
            Color pulse = pulse_theme_color(750);
            // Text and border take the same pulse colour. Writing to focus_style is followed by
            // apply_styles to bring the change to the element, and the loop ends by itself once
            // the focus style is off.
            focus_style.set_color(pulse);
            focus_style.set_border_color(pulse);
            apply_styles();
            queue_update();
        }
        break;
    default: break;
    }
}

// The compact card returns halfway through, so select and edit_button are not built for it and its
// icon stays hidden until the first update. The full card calls refresh here to show its icon at
// once.
PlayerCard::PlayerCard(ResourceId id, Element* parent, int index, bool is_compact)
    : Element(id, parent, event_bit(EventType::Focus), "div", false), player_index(index), compact(is_compact) {
    const float W = compact ? 128 : 256;
    const float S = compact ? 64 : 128;
    set_display(5);
    set_flex_direction(1);
    set_align_items(0);
    set_justify_content(0);
    set_width(W);
    set_height_auto();
    set_gap(8);
    ContextId ctx = get_current_context();
    if (!compact) {
        set_as_navigation_container(NavigationType::VerticalGrid);
        set_padding_top(64);
        set_padding_bottom(64);
        ctx.create_element<Label>(this, "Player " + std::to_string(index + 1), LabelStyle::Normal);
    }
    frame = ctx.create_element<Element>(this, 0u, "div", false);
    frame->set_display(5);
    frame->set_position(1);
    frame->set_flex_direction(1);
    frame->set_align_items(2);
    frame->set_justify_content(2);
    frame->set_width(W);
    frame->set_height(W);
    frame->set_border_theme_color(theme::BorderSoft);
    frame->set_border_width(B);
    frame->set_border_radius(8);
    frame->set_background_theme_color(theme::Transparent);
    if (compact) {
        // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string&&.
        std::string short_text = "P";
        short_text += std::to_string(index + 1);
        Label* short_label = ctx.create_element<Label>(frame, short_text, LabelStyle::Small);
        short_label->set_position(0);
        short_label->set_top(8);
        short_label->set_left(8);
        short_label->set_theme_color(theme::TextDim);
    }
    icon = ctx.create_element<Svg>(frame, "icons/RecordBorder.svg");
    icon->set_width(S);
    icon->set_height(S);
    icon->set_theme_color(theme::TextDim);
    icon->set_display(0);
    if (compact) return;

    // The slot can be null, in which case controller is null as well.
    tarnixinput::PlayerSlot* slot = tarnixinput::get_player_slot(index, false);
    SDL_GameController* controller = slot ? slot->controller.load() : nullptr;
    refresh();
    Label* profile_label = ctx.create_element<Label>(this, "Profile", LabelStyle::Normal);
    profile_label->set_margin_top(8);
    using tarnixinput::DeviceKind;
    auto player = std::uint32_t(index);
    DeviceKind kind =
        tarnixinput::get_player_input_kind(player, false) == 0 ? DeviceKind::Controller : DeviceKind::Keyboard;
    std::vector<std::int32_t> profiles = tarnixinput::get_profiles_for_device(kind);
    std::int32_t current = tarnixinput::get_player_profile(index, kind);
    std::vector<SelectOption> records;
    auto add_record = [&](std::int32_t profile) {
        records.push_back({tarnixinput::get_profile_name(profile), std::to_string(profile)});
    };
    // The list starts with the player's own profile, left out if its id is negative, then the
    // shared one for this kind of device, then the rest. Each record carries its id as decimal
    // text, which the change callback parses back.
    std::int32_t own = kind == DeviceKind::Controller ? tarnixinput::get_controller_profile(controller)
                                                      : tarnixinput::get_or_create_player_keyboard_profile(index);
    if (own >= 0) add_record(own);
    add_record(kind == DeviceKind::Controller ? tarnixinput::get_sp_controller_profile()
                                              : tarnixinput::get_sp_keyboard_profile());
    for (std::int32_t profile : profiles) add_record(profile);
    select = ctx.create_element<Select>(this, std::move(records), std::to_string(current));
    select->add_change_callback([this](SelectOption& option, int) {
        int profile = 0;
        // Only decimal values are built; anything else chooses nothing.
        if (!parse_decimal_int(option.value, profile)) return;
        // The handler is looked up at the moment of the choice, so it can be assigned after the
        // card has been built, and leaving it empty is allowed.
        if (on_profile_selected) on_profile_selected(player_index, profile);
    });
    select->set_width(100, Unit::Percent);
    bool valid = tarnixinput::is_valid_player(player, false);
    // Selection and editing are both switched off for a slot without a valid player. This is
    // decided once here; refresh and update do not revisit it.
    select->set_enabled(valid);
    edit_button = ctx.create_element<Button>(this, "Edit Profile", ButtonStyle::Secondary, 48);
    edit_button->add_pressed_callback([this] {
        if (on_edit_profile) on_edit_profile(player_index);
    });
    edit_button->set_width(100, Unit::Percent);
    edit_button->set_enabled(valid);
}

// A compact card asks about the assignment in progress while one is active; a full card always
// asks about the settled players. Without a valid player the full card hides its icon and returns,
// while the compact one shows whether this player is being assigned now or still waiting.
void PlayerCard::refresh() {
    bool assigning = compact && tarnixinput::is_player_assignment_active();
    auto player = std::uint32_t(player_index);
    const char* src = nullptr;
    if (tarnixinput::is_valid_player(player, assigning)) {
        if (tarnixinput::get_player_input_kind(player, assigning) != 0) {
            state = PlayerCardState::Keyboard;
            src = "icons/Keyboard.svg";
        } else {
            state = PlayerCardState::Controller;
            src = "icons/Cont.svg";
        }
        icon->set_display(1);
    } else if (!compact) {
        state = PlayerCardState::Empty;
        icon->set_display(0);
        return;
    } else {
        bool being = tarnixinput::is_player_being_assigned(player_index);
        state = being ? PlayerCardState::Assigning : PlayerCardState::Waiting;
        src = being ? "icons/RecordSpinner.svg" : "icons/RecordBorder.svg";
        icon->set_display(1);
    }
    icon->set_src(src);
}

void PlayerCard::update() {
    refresh();
    // Half a turn a second: 500 ms gives 90 degrees and a full turn takes two seconds. Any other
    // state resets the angle to 0, so an icon does not stay tilted after the spinner.
    float degrees = state == PlayerCardState::Assigning ? float(now_ms()) * 0.001f * 360.0f * 0.5f : 0.0f;
    icon->set_rotation(degrees);
    bool being = tarnixinput::is_player_being_assigned(player_index);
    if (being) {
        if (tarnixinput::has_pending_keyboard_player()) show_pill();
        // Scrolls only on the first update of an assignment; was_assigning remembers the last
        // round, so the view is not pulled back on every call.
        if (!was_assigning) scroll_into_view(true);
    } else if (add_keyboard_pill) {
        // The pointer is cleared along with the child, so the next assignment can build a new pill
        // and nothing touches the removed one.
        frame->remove_child(add_keyboard_pill->get_resource_id(), true);
        add_keyboard_pill = nullptr;
    }
    was_assigning = being;
    bool assigning = compact && tarnixinput::is_player_assignment_active();
    auto player = std::uint32_t(player_index);
    if (tarnixinput::is_valid_player(player, assigning)) {
        frame->set_background_theme_color(theme::PrimaryA20);
        // Whole milliseconds are taken first and then turned into seconds. For the first quarter
        // second after joining, g falls from 1 to 0: at e = 0.125 it is 0.5, giving a scale of
        // 1.075 and an alpha of 227, which settle at 1 and 200.
        float e = float(tarnixinput::get_player_join_time_elapsed(player) / 1'000'000) / 1000.0f;
        if (e > 0 && e < 0.25f) {
            float g = 1 - 4 * e;
            icon->set_scale_2D(1 + 0.15f * g, 1 + 0.15f * g);
            icon->set_theme_color(theme::Text, int(55 * g) + 200);
        } else {
            icon->set_scale_2D(1, 1);
            icon->set_theme_color(theme::Text, 200);
        }
    } else if (being) {
        icon->set_scale_2D(1.1f, 1.1f);
        frame->set_background_theme_color(theme::PrimaryL, 51);
        icon->set_theme_color(theme::PrimaryL);
    } else {
        icon->set_scale_2D(1, 1);
        frame->set_background_theme_color(theme::Transparent);
        icon->set_theme_color(theme::TextDim);
    }
}

// update calls this on each round while a keyboard player is pending, so an existing pill is kept
// and not built twice.
void PlayerCard::show_pill() {
    if (add_keyboard_pill) return;
    add_keyboard_pill = get_current_context().create_element<PillButton>(frame, "", "icons/PlusKeyboard.svg",
                                                                          ButtonStyle::Tertiary, 32);
    add_keyboard_pill->add_pressed_callback([] { tarnixinput::add_keyboard_player(); });
    add_keyboard_pill->set_position(0);
    add_keyboard_pill->set_right(4);
    add_keyboard_pill->set_bottom(4);
    // The field only: the engine element keeps the id it was created with.
    add_keyboard_pill->set_field_id("AddMultiplayerPill");
}

// Focus is not moved here but on the next Update, where the edit button takes it. On a compact
// card, which has no such button, the request is dropped there.
void PlayerCard::request_focus() {
    focus_requested = true;
    queue_update();
}

void PlayerCard::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Update:
        if (focus_requested) {
            focus_requested = false;
            if (edit_button) {
                // Set before focus() so that the Focus event it causes can tell a requested focus
                // from one the user made.
                focus_from_request = true;
                edit_button->focus();
            }
        }
        break;
    case EventType::Focus:
        if (!compact && event.get<EventFocus>().active) {
            // Read and cleared in one go, so the mark counts for a single Focus event. A requested
            // focus passes false to scroll_into_view, any other passes true.
            bool requested = focus_from_request;
            focus_from_request = false;
            scroll_into_view(!requested);
        }
        break;
    default: break;
    }
}

} // namespace tarnixui
