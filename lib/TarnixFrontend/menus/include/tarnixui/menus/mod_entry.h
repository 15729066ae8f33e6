#pragma once

// The rows of the mod menu's list: a button holding a view of one mod
// (thumbnail, name, short description), and the spacers between rows that
// open a gap where a dragged row would land.
//
// Threads: the UI thread, with the mod menu's context open.

#include <tarnixui/basic_widgets.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarnixui {

class ModEntryView : public Element {
public:
    ModEntryView(ResourceId id, Element* parent);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModEntryView"; }

    void set_mod_name(const std::string& name);
    void set_mod_description(const std::string& description);
    void set_mod_thumbnail(const std::string& source);
    void set_mod_enabled(bool enabled) { set_opacity(enabled ? 1.0f : 0.5f); }

    Image* get_thumbnail() const { return thumbnail; }
    Label* get_name_label() const { return name_label; }
    Label* get_description_label() const { return description_label; }

private:
    Image* thumbnail = nullptr;
    Element* text_column = nullptr;
    Label* name_label = nullptr;
    Label* description_label = nullptr;
    Style checked_style, hover_style, checked_hover_style, focus_style;
};

class ModEntryButton : public Element {
public:
    ModEntryButton(ResourceId id, Element* parent, std::int32_t mod_index);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModEntryButton"; }

    void set_selected_callback(std::function<void(std::uint32_t)> callback) { selected_callback = std::move(callback); }
    void set_drag_callback(std::function<void(std::uint32_t, const EventDrag&)> callback) {
        drag_callback = std::move(callback);
    }
    ModEntryView* get_view() const { return view; }
    std::int32_t get_mod_index() const { return mod_index; }

private:
    std::int32_t mod_index;
    ModEntryView* view = nullptr;
    std::function<void(std::uint32_t)> selected_callback;
    std::function<void(std::uint32_t, const EventDrag&)> drag_callback;
};

class ModEntrySpacer : public Element {
public:
    // How fast a gap opens or closes, in dp per second.
    static constexpr float speed = 1000.0f;

    ModEntrySpacer(ResourceId id, Element* parent);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModEntrySpacer"; }

    // Animated towards the target from the current height.
    void set_target_height(float height);
    // At once: both heights.
    void set_height_now(float height);
    void set_highlighted(bool on);

    float get_current_height() const { return current_height; }
    float get_target_height() const { return target_height; }
    bool is_highlighted() const { return highlighted; }

private:
    void apply_height();

    float current_height = 0;
    float target_height = 0;
    bool highlighted = false;
    std::int64_t last_update_time = 0;
};

} // namespace tarnixui
