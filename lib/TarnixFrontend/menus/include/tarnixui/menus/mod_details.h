#pragma once

// The right-hand side of the mod menu: the selected mod's thumbnail, name,
// version, authors and description, its enable switch with the line that
// says why the switch is locked, and the "Configure" button. The panel never
// asks the mod manager anything: the mod menu fills it and hears of the switch
// and the button through two callbacks.
//
// Also the scrolling box the menus lay lists and long texts out in.
//
// Threads: the UI thread, with the panel's context open.

#include <tarnixui/basic_widgets.h>
#include <tarnixui/input_widgets.h>

#include <tarnix/mods.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnixui {

enum class ScrollDirection : std::uint32_t { Horizontal = 0, Vertical = 1 };

// Fills its parent and scrolls along one direction; any other direction value
// fills the parent without scrolling.
class ScrollContainer : public Element {
public:
    ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction);
    std::string_view get_type_name() const override { return "ScrollContainer"; }
};

// "Authors:" followed by the names, the first after a space, the others after ", ".
std::string authors_text(const std::vector<std::string>& authors);

class ModDetailsPanel : public Element {
public:
    ModDetailsPanel(ResourceId id, Element* parent);
    ~ModDetailsPanel() override;
    std::string_view get_type_name() const override { return "ModDetailsPanel"; }

    // Shows a mod; the switch is set without calling the switch callback.
    // `known_issue_reason` picks the status line: its known-issue text when not
    // 0, else "A currently enabled mod requires this mod".
    void set_mod_details(const tarnix::mods::ModDetails& details, const std::string& thumbnail_source, bool mod_enabled,
                         bool toggle_enabled, bool show_status, bool configure_enabled,
                         std::int32_t known_issue_reason);
    // Locks the switch until the next set_mod_details.
    void disable_toggle();
    void set_mod_toggled_callback(std::function<void(bool)> callback) { toggled_callback = std::move(callback); }
    void set_mod_configure_pressed_callback(std::function<void()> callback) {
        configure_callback = std::move(callback);
    }

    const tarnix::mods::ModDetails& get_details() const { return details; }
    Image* get_thumbnail() const { return thumbnail; }
    Label* get_name_label() const { return name_label; }
    Label* get_version_label() const { return version_label; }
    Label* get_authors_label() const { return authors_label; }
    Label* get_description_label() const { return description_label; }
    Label* get_status_label() const { return status_label; }
    Toggle* get_enable_toggle() const { return enable_toggle; }
    Button* get_configure_button() const { return configure_button; }

private:
    tarnix::mods::ModDetails details;
    Element* thumbnail_box = nullptr;
    Image* thumbnail = nullptr;
    Element* header = nullptr;
    Element* title_column = nullptr;
    Label* name_label = nullptr;
    Label* version_label = nullptr;
    ScrollContainer* body = nullptr;
    Label* description_label = nullptr;
    Label* authors_label = nullptr;
    Element* footer = nullptr;
    Element* switch_row = nullptr;
    Toggle* enable_toggle = nullptr;
    Label* status_label = nullptr;
    Button* configure_button = nullptr;
    std::function<void(bool)> toggled_callback;
    std::function<void()> configure_callback;
};

} // namespace tarnixui
