#pragma once

// The seam to the menus' config registry: the settings tabs the game declares
// its options on. Start-up installs the menus' registry; until then, and in
// tests, a LocalTabRegistry keeps the tabs in memory.

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tarnix/config.h"

namespace kvn::config {

class TabRegistry {
public:
    virtual ~TabRegistry() = default;
    // A new tab; the registry keeps it for the life of the program.
    virtual tarnix::config::Config& create_config_tab(const std::string& name, const std::string& id,
                                                      bool requires_confirmation) = 0;
    // The tab with that id, or null.
    virtual tarnix::config::Config* find_config(const std::string& id) = 0;
    virtual void add_option_to_controls_tab(const std::string& tab_id, const std::string& option_id) = 0;
    virtual void add_option_button(const std::string& option_id, const std::string& label,
                                   std::function<void()> action) = 0;
};

// Tabs in memory; what the Controls tab lists and the buttons stay inspectable.
class LocalTabRegistry final : public TabRegistry {
public:
    struct Button {
        std::string option_id;
        std::string label;
        std::function<void()> action;
    };

    tarnix::config::Config& create_config_tab(const std::string& name, const std::string& id,
                                              bool requires_confirmation) override {
        return tabs_.emplace_back(name, id, requires_confirmation);
    }
    tarnix::config::Config* find_config(const std::string& id) override {
        for (tarnix::config::Config& tab : tabs_) {
            if (tab.id == id) {
                return &tab;
            }
        }
        return nullptr;
    }
    void add_option_to_controls_tab(const std::string& tab_id, const std::string& option_id) override {
        controls_.emplace_back(tab_id, option_id);
    }
    void add_option_button(const std::string& option_id, const std::string& label,
                           std::function<void()> action) override {
        buttons_.push_back({option_id, label, std::move(action)});
    }

    const std::vector<std::pair<std::string, std::string>>& controls_tab() const { return controls_; }
    const std::vector<Button>& buttons() const { return buttons_; }

private:
    std::deque<tarnix::config::Config> tabs_; // a deque keeps references stable
    std::vector<std::pair<std::string, std::string>> controls_;
    std::vector<Button> buttons_;
};

// Null puts an empty LocalTabRegistry back.
void set_tab_registry(TabRegistry* registry);
TabRegistry& tab_registry();
// The tab with that id through the installed registry, or null.
tarnix::config::Config* find_config(const std::string& id);

// Adds a change callback after any the option already has, so that the
// framework's own callback and the game's both run.
void chain_change_callback(tarnix::config::Config& config, const std::string& option_id,
                           tarnix::config::OptionChangeCallback callback);

} // namespace kvn::config
