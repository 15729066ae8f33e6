/*
 * Gives each test its own application folder and a fresh manager. Tests put mods on disk with
 * add_folder_mod, and the manager learns of them only through scan. After that, index_of and
 * order_ids translate between mod ids, opened indexes and load order.
 */
#pragma once

// A manager over a temporary application folder with a "mods" folder, for
// the game "fixture" (game index 0) and "other" (1).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "test_support/mod_test_support.h"
#include "tarnix/game_registry.h"
#include "mods/mod_manager.h"

namespace mod_test {

class ModManagerTest : public testing::Test {
protected:
    void SetUp() override {
        tarnix::set_config_path(app.path());
        tarnix::set_project_version({1, 0, 0, ""});
        std::filesystem::create_directories(mods_folder());
        std::filesystem::create_directories(app / "mod_config");
        manager = make_manager();
    }

    std::unique_ptr<tarnix::mods::ModManager> make_manager(
        std::chrono::milliseconds quiet = std::chrono::milliseconds(100000)) {
        auto m = std::make_unique<tarnix::mods::ModManager>(quiet);
        // Registration order decides the game indexes, so "fixture" has to stay ahead of "other".
        m->register_mod_game_id("fixture");
        m->register_mod_game_id("other");
        m->set_mods_config_path(app / "mods.json");
        m->set_mod_config_directory(app / "mod_config");
        return m;
    }

    std::filesystem::path mods_folder() const { return app / "mods"; }

    // Only writes files. The entries are taken by value so that mod.json can be added to them
    // without touching the caller's list.
    void add_folder_mod(const std::string& folder, const nlohmann::json& m, Entries more = {}) {
        more.emplace_back("mod.json", manifest_bytes(m));
        write_folder_mod(mods_folder() / folder, more);
    }

    // Scans and reads the mods list, as the runtime's start does.
    std::vector<tarnix::mods::ModOpenErrorDetails> scan() {
        auto failures = manager->scan_mods_folder(mods_folder());
        // The list is read after the mods are open. Only the failures from opening are returned.
        manager->load_mods_config();
        return failures;
    }

    std::size_t index_of(const std::string& id) const {
        for (std::size_t i = 0; i < manager->num_opened_mods(); i++) {
            if (manager->get_mod_id(i) == id) {
                return i;
            }
        }
        return tarnix::mods::no_index;
    }

    // mod_order holds opened indexes in load order, so each one is turned back into its id.
    std::vector<std::string> order_ids() const {
        std::vector<std::string> ids;
        for (std::size_t i : manager->mod_order()) {
            ids.push_back(manager->get_mod_id(i));
        }
        return ids;
    }

    // Members are destroyed in reverse order, so the manager goes before the folder it works in.
    TempFolder app;
    std::unique_ptr<tarnix::mods::ModManager> manager;
};

} // namespace mod_test
