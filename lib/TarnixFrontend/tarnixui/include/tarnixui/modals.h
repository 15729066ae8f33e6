/*
 * Builds a dialog as a tree of elements and adds a tabbed form on top of it by overriding the
 * virtual open, close and event handling. A tab reports through its on_click and the row through
 * its on_select, both carrying a position. TabbedModal keeps the page callbacks in a list of its
 * own beside the row's widgets, so position is what links the two lists, while outside callers can
 * also name a tab by its string id. Where an index starts at -1, no tab has been chosen yet.
 */
#pragma once

// Full-window dialogs in a context of their own: Modal, and TabbedModal with a
// row of tabs whose pages are built lazily into the body. Every operation but
// create runs with the dialog's context open on the calling thread.

#include <tarnixui/basic_widgets.h>
#include <tarnixui/config_pages.h>
#include <tarnixui/input_widgets.h>
#include <tarnixui/config/tab_close_context.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnixui {

class Document;

enum class ModalType : std::uint32_t { Default = 0 };

class ModalOverlay : public Element {
public:
    ModalOverlay(ResourceId id, Element* parent);
    std::string_view get_type_name() const override { return "ModalOverlay"; }
};

class Modal : public Element {
public:
    // TabbedModal has a static create of its own that hides this one, so the class named in the
    // call decides which dialog is made.
    static Modal* create(ModalType type);
    Modal(ResourceId id, Document* parent, ContextId context, ModalType type);

    virtual void open();
    virtual bool close();
    bool is_open() const { return opened; }
    // There is one slot, so a second call replaces the first callback.
    void set_on_close_callback(std::function<void()> callback) { on_close = std::move(callback); }
    void set_menu_action(MenuAction action, std::function<void()> callback, const std::string& label);
    void render_footer_prompts();
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Modal"; }

    Element* get_window() const { return window; }
    ConfigHeaderFooter* header = nullptr;
    Element* body = nullptr;
    Element* get_footer() const { return footer; }
    ContextId context;

protected:
    bool opened = false;
    Element* window = nullptr;
    ModalOverlay* overlay = nullptr;
    Element* footer = nullptr;
    ModalType modal_type;
    std::function<void()> on_close;
    struct ActionEntry {
        std::function<void()> callback;
        std::string label;
    };
    // Keyed by the action's number, so an action has at most one entry; the map is unordered, so
    // its iteration order must not decide the order of prompts.
    std::unordered_map<std::uint32_t, ActionEntry> menu_actions;
    std::int32_t footer_input_kind = 2;
    std::int32_t footer_profile = -1;

private:
    void footer_device(std::int32_t& kind, std::int32_t& profile);
};

class Tab : public Element {
public:
    Tab(ResourceId id, Element* parent, int index, std::string_view name, std::function<void(int)> on_click);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Tab"; }
    void set_selected(bool selected);
    bool is_selected() const { return selected; }
    bool visible = true;

private:
    Style hover_style, checked_style, focus_style, disabled_style;
    // Fixed at construction with no setter, so reordering or removing tabs in the row would leave
    // it stale.
    int index;
    bool selected = false;
    std::function<void(int)> on_click;
    Label* label = nullptr;
    Element* indicator = nullptr;
};

class TabSet : public Element {
public:
    TabSet(ResourceId id, Element* parent);
    int add_tab(std::string_view name);
    void set_on_select(std::function<void(int)> callback) { on_select = std::move(callback); }
    void select_tab(int index, bool run_callback);
    void focus_active_tab();
    // The next visible tab from `start` in steps of `step`, wrapping; `start`
    // itself when it is the only visible one, -1 when none is. One pass at most,
    // whatever `start` is.
    int find_visible_tab(int start, int step) const;
    void set_tab_visible(int index, bool visible);
    int get_active() const { return active; }
    const std::vector<Tab*>& get_tabs() const { return tabs; }
    std::string_view get_type_name() const override { return "TabSet"; }

private:
    std::vector<Tab*> tabs;
    std::function<void(int)> on_select;
    // Test for -1 before indexing `tabs`: converted to the vector's unsigned index, it lies far
    // out of range.
    int active = -1;
};

struct TabContext {
    // Declaring the destructor suppresses the implicit move, so a growing vector of these copies
    // the strings and callbacks.
    virtual ~TabContext() = default;
    std::string name;
    std::string id;
    std::function<void(ContextId, Element*)> create;
    // Empty when add_tab is given no callback, as is on_close; calling an empty std::function
    // throws, so test it first.
    std::function<bool(TabCloseContext)> can_close;
    std::function<void(TabCloseContext)> on_close;
};

class TabbedModal : public Modal {
public:
    static TabbedModal* create(ModalType type);
    TabbedModal(ResourceId id, Document* parent, ContextId context, ModalType type);

    void add_tab(const std::string& name, const std::string& id, std::function<void(ContextId, Element*)> create,
                 std::function<bool(TabCloseContext)> can_close = nullptr,
                 std::function<void(TabCloseContext)> on_close = nullptr);
    void set_active_tab(int index);
    void set_active_tab_by_id(const std::string& id);
    void set_tab_visible(const std::string& id, bool visible);
    void open() override;
    bool close() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "TabbedModal"; }
    TabSet* get_tab_set() const { return tab_set; }
    int get_active_tab() const { return active_tab; }

private:
    // The reference points into `tabs`; if that vector grows while the page is being created, it
    // dangles.
    void initialize_tab(TabContext& tab);
    void switch_tab(int index);
    void step_tab(int step);

    std::vector<TabContext> tabs;
    TabSet* tab_set = nullptr;
    int shown_tab = -1;
    int active_tab = -1;
};

} // namespace tarnixui
