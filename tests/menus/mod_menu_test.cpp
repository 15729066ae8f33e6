// The mod menu against a folder of test mods: rows and the details panel with
// thumbnails, the enable switch and dependencies, dragging a row to change the
// load order (held in mods.json), rescans and installs that pick up new mods,
// the mod configuration modal that shows and saves a mod's own settings and
// hands its texture-pack switch to the renderer, the buttons locked once a
// game runs, and the empty list. Drawn with the engine's software renderer;
// the PNGs go next to the test program.

#include "mod_menu_fixture.h"
#include "core/seams.h"

#include <tarnixui/document.h>
#include <tarnixui/file_dialog.h>
#include <tarnixui/menus/options_page.h>
#include <tarnixui/renderer_glue.h>

#include <tarnix/runtime_state.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using namespace tarnixui;
using namespace menus_test;
namespace fs = std::filesystem;
using mod_test::manifest;
using mod_test::manifest_bytes;

class FakePicker : public FilePickerBackend {
public:
    explicit FakePicker(std::list<fs::path> paths) : paths(std::move(paths)) {}
    bool start(std::string&) override { return true; }
    bool pick(bool multiple, std::list<fs::path>& chosen, std::string&) override {
        ++picks;
        asked_multiple = multiple;
        chosen = paths;
        return !paths.empty();
    }
    std::list<fs::path> paths;
    int picks = 0;
    bool asked_multiple = false;
};

nlohmann::json mods_json(const fs::path& app) {
    std::ifstream in(app / "mods.json");
    return nlohmann::json::parse(in, nullptr, false);
}

std::vector<std::string> listed_ids(ModMenu* m) {
    std::vector<std::string> ids;
    for (const tarnix::mods::ModDetails& d : m->get_mod_details()) ids.push_back(d.mod_id);
    return ids;
}

std::size_t index_of(ModMenu* m, const std::string& id) {
    std::vector<std::string> ids = listed_ids(m);
    return std::size_t(std::find(ids.begin(), ids.end(), id) - ids.begin());
}

class ModMenuTest : public ModMenuTestBase {
protected:
    // alpha (red thumbnail, settings with a texture-pack switch), beta (blue
    // thumbnail, needs gamma, carries a ROM patch so it cannot change while a
    // game runs), gamma (no thumbnail), and a mod of another game.
    void write_test_mods() {
        mod_test::write_folder_mod(
            mods_folder() / "alpha",
            {{"mod.json", manifest_bytes(manifest("alpha", "korvane",
                                                  {{"display_name", "Alpha Textures"},
                                                   {"version", "1.2.3"},
                                                   {"authors", {"Ann", "Bo", "Cy"}},
                                                   {"short_description", "Sharper walls."},
                                                   {"description", "Replaces the wall textures with sharper ones."},
                                                   {"config_schema",
                                                    {{"options",
                                                      {{{"id", "_tarnix_texture_pack_enabled"},
                                                        {"name", "HD Textures"},
                                                        {"description", "Use the sharper textures."},
                                                        {"type", "Bool"},
                                                        {"default", false}},
                                                       {{"id", "detail"},
                                                        {"name", "Detail"},
                                                        {"description", "How much detail."},
                                                        {"type", "Enum"},
                                                        {"options", {"Low", "High"}},
                                                        {"default", "Low"}}}}}}}))},
             {"thumb.png", solid_png(scratch.path(), 255, 0, 0)}});
        mod_test::write_folder_mod(mods_folder() / "beta",
                                   {{"mod.json", manifest_bytes(manifest("beta", "korvane",
                                                                         {{"display_name", "Beta Tweaks"},
                                                                          {"short_description", "Needs gamma."},
                                                                          {"dependencies", {"gamma:1.0.0"}}}))},
                                    {"thumb.png", solid_png(scratch.path(), 0, 0, 255)},
                                    {"patch.bps", mod_test::bytes("BPS1")}});
        mod_test::write_folder_mod(mods_folder() / "gamma",
                                   {{"mod.json", manifest_bytes(manifest("gamma", "korvane",
                                                                         {{"display_name", "Gamma Core"},
                                                                          {"short_description", "A library."}}))}});
        mod_test::write_folder_mod(mods_folder() / "elsewhere",
                                   {{"mod.json", manifest_bytes(manifest("elsewhere", "other"))}});
        // The order and the enabled set the player left last time.
        std::ofstream(app() / "mods.json") << nlohmann::json{
            {"enabled_mods", {"alpha"}},
            {"mod_order", {"alpha", "beta", "gamma", "elsewhere"}},
            {"latest_game_mode", ""}}.dump();
    }
};

// One scenario: the config modal is built once per test.
TEST_F(ModMenuTest, ListDetailsSwitchDragRescanSettingsAndInstall) {
    // Without a game mod id there is no menu, and nothing half-built.
    {
        ContextId scratch_context = create_context();
        scratch_context.open();
        std::string error;
        try {
            scratch_context.create_element<ModMenu>(scratch_context.get_root_element());
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "ModMenu created before game mod ID was set. call update_game_mod_id() first.");
        EXPECT_TRUE(scratch_context.get_root_element()->get_children().empty());
        scratch_context.close();
    }

    write_test_mods();
    build_modal();
    tarnix::mods::scan_mods();
    update_game_mod_id("korvane");
    int game_started_calls = 0;
    static int* calls = &game_started_calls;
    set_game_started_callback([] { ++*calls; });
    activate_mouse_mode();

    config::open();
    config::set_tab("mods");
    draw("mod_menu");
    ModMenu* m = menu();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(listed_ids(m), (std::vector<std::string>{"alpha", "beta", "gamma"})) << "only this game's mods";
    ASSERT_EQ(m->get_entries().size(), 3u);
    EXPECT_EQ(m->get_spacers().size(), 5u);
    EXPECT_EQ(display_of(m->get_empty_state()), 0u);

    // The first mod is selected and shown, its thumbnail drawn from its bytes.
    ModDetailsPanel* panel = m->get_details_panel();
    EXPECT_EQ(m->get_selected_index(), 0);
    EXPECT_TRUE(m->get_entries()[0]->get_view()->is_style_enabled("checked"));
    EXPECT_EQ(text_of(panel->get_name_label()), "Alpha Textures");
    EXPECT_EQ(text_of(panel->get_version_label()), "1.2.3");
    EXPECT_EQ(text_of(panel->get_authors_label()), "Authors: Ann, Bo, Cy");
    EXPECT_EQ(text_of(panel->get_description_label()), "Replaces the wall textures with sharper ones.");
    EXPECT_TRUE(panel->get_enable_toggle()->is_checked());
    EXPECT_TRUE(panel->get_enable_toggle()->is_enabled());
    EXPECT_TRUE(panel->get_configure_button()->is_enabled());
    EXPECT_EQ(display_of(panel->get_status_label()), 0u);
    EXPECT_EQ(text_of(m->get_entries()[1]->get_view()->get_name_label()), "Beta Tweaks");
    EXPECT_EQ(text_of(m->get_entries()[1]->get_view()->get_description_label()), "Needs gamma.");
    const Rml::Colourb panel_thumb = pixel_at(panel->get_thumbnail());
    EXPECT_EQ(panel_thumb, Rml::Colourb(255, 0, 0, 255));
    EXPECT_EQ(pixel_at(m->get_entries()[0]->get_view()->get_thumbnail()), Rml::Colourb(255, 0, 0, 255));
    // Beta is off: its row, blue thumbnail and all, is drawn at half opacity.
    EXPECT_FLOAT_EQ(opacity_of(m->get_entries()[1]->get_view()), 0.5f);
    const Rml::Colourb beta_thumb = pixel_at(m->get_entries()[1]->get_view()->get_thumbnail());
    EXPECT_LT(beta_thumb.red, 90);
    EXPECT_GT(beta_thumb.blue, 110);
    EXPECT_LT(beta_thumb.blue, 190);

    // The arrow keys walk the rows, and the focused row is the selected one.
    in_modal([&] { m->get_entries()[0]->focus(); });
    key(SDLK_DOWN, SDL_SCANCODE_DOWN);
    EXPECT_EQ(m->get_selected_index(), 1);
    EXPECT_TRUE(m->get_entries()[1]->get_view()->is_style_enabled("focus"));
    key(SDLK_DOWN, SDL_SCANCODE_DOWN);
    EXPECT_EQ(m->get_selected_index(), 2);
    key(SDLK_UP, SDL_SCANCODE_UP);
    key(SDLK_UP, SDL_SCANCODE_UP);
    EXPECT_EQ(m->get_selected_index(), 0);
    EXPECT_FALSE(m->get_entries()[1]->get_view()->is_style_enabled("focus"));

    // Selecting a row shows its mod; switching beta on turns gamma on with it.
    click(m->get_entries()[1]);
    EXPECT_EQ(m->get_selected_index(), 1);
    EXPECT_FALSE(m->get_entries()[0]->get_view()->is_style_enabled("checked"));
    EXPECT_EQ(text_of(panel->get_name_label()), "Beta Tweaks");
    EXPECT_EQ(text_of(panel->get_authors_label()), "Authors: someone");
    EXPECT_TRUE(tarnix::mods::is_mod_enabled("alpha")) << "showing beta's switch off changed nothing";
    EXPECT_FALSE(panel->get_enable_toggle()->is_checked());
    EXPECT_FALSE(panel->get_configure_button()->is_enabled()) << "beta has no settings";
    click(panel->get_enable_toggle());
    EXPECT_TRUE(tarnix::mods::is_mod_enabled("beta"));
    EXPECT_TRUE(tarnix::mods::is_mod_auto_enabled("gamma"));
    EXPECT_FLOAT_EQ(opacity_of(m->get_entries()[1]->get_view()), 1.0f);
    EXPECT_FLOAT_EQ(opacity_of(m->get_entries()[2]->get_view()), 1.0f);
    click(m->get_entries()[2]);
    draw("mod_menu_auto_enabled");
    EXPECT_TRUE(panel->get_enable_toggle()->is_checked());
    EXPECT_FALSE(panel->get_enable_toggle()->is_enabled());
    EXPECT_EQ(display_of(panel->get_status_label()), 1u);
    EXPECT_EQ(text_of(panel->get_status_label()), "A currently enabled mod requires this mod");

    // Dragging alpha's row below gamma's: the gap opens after the last row,
    // and the drop moves alpha to the end of the load order.
    ModEntryButton* first = m->get_entries()[0];
    const Rml::Vector2f start = centre_of(first);
    const float row_pitch = m->get_entries()[1]->get_absolute_top() - first->get_absolute_top();
    mouse_event(SDL_MOUSEMOTION, start.x, start.y);
    mouse_event(SDL_MOUSEBUTTONDOWN, start.x, start.y);
    mouse_event(SDL_MOUSEMOTION, start.x, start.y + 10);
    EXPECT_EQ(display_of(m->get_drag_view()), 5u) << "the drag has started";
    EXPECT_EQ(display_of(first), 0u);
    EXPECT_TRUE(m->get_spacers()[0]->is_highlighted());
    mouse_event(SDL_MOUSEMOTION, start.x, start.y + 2.2f * row_pitch);
    EXPECT_EQ(m->get_drop_position(), 2u);
    EXPECT_TRUE(m->get_spacers()[3]->is_highlighted());
    EXPECT_FALSE(m->get_spacers()[0]->is_highlighted());
    draw("mod_menu_dragging");
    mouse_event(SDL_MOUSEBUTTONUP, start.x, start.y + 2.2f * row_pitch);
    frame();
    EXPECT_EQ(listed_ids(m), (std::vector<std::string>{"beta", "gamma", "alpha"}));
    EXPECT_EQ(display_of(m->get_drag_view()), 0u);
    EXPECT_EQ(display_of(first), 1u);
    for (ModEntrySpacer* s : m->get_spacers()) {
        EXPECT_FALSE(s->is_highlighted());
        EXPECT_EQ(s->get_target_height(), 0.0f);
    }
    EXPECT_EQ(m->get_selected_index(), 2);
    EXPECT_EQ(text_of(m->get_entries()[2]->get_view()->get_name_label()), "Alpha Textures");
    EXPECT_EQ(text_of(m->get_entries()[0]->get_view()->get_name_label()), "Beta Tweaks");
    EXPECT_EQ(text_of(panel->get_name_label()), "Alpha Textures");
    // The gap the drag left behind closes over time, at most 1000 dp a second.
    for (int i = 0; i < 40 && m->get_spacers()[0]->get_current_height() > 0; ++i) frame();
    EXPECT_EQ(m->get_spacers()[0]->get_current_height(), 0.0f);

    // A drag that crosses no row boundary puts the mod back where it was.
    ModEntryButton* middle = m->get_entries()[1];
    const Rml::Vector2f from = centre_of(middle);
    mouse_event(SDL_MOUSEMOTION, from.x, from.y);
    mouse_event(SDL_MOUSEBUTTONDOWN, from.x, from.y);
    mouse_event(SDL_MOUSEMOTION, from.x, from.y + 0.3f * row_pitch);
    mouse_event(SDL_MOUSEBUTTONUP, from.x, from.y + 0.3f * row_pitch);
    EXPECT_EQ(listed_ids(m), (std::vector<std::string>{"beta", "gamma", "alpha"}));
    EXPECT_EQ(m->get_selected_index(), 1);
    EXPECT_EQ(text_of(panel->get_name_label()), "Gamma Core");

    // A rescan right after the drags (sooner than the mods list's writer
    // would have written them) keeps the new order, and finds a new mod.
    mod_test::write_folder_mod(
        mods_folder() / "delta",
        {{"mod.json", manifest_bytes(manifest("delta", "korvane", {{"display_name", "Delta"}}))}});
    click(m->get_refresh_button());
    frame();
    // The mod manager puts mods the list does not know before the others.
    EXPECT_EQ(listed_ids(m), (std::vector<std::string>{"delta", "beta", "gamma", "alpha"}));
    EXPECT_EQ(m->get_spacers().size(), 6u);
    EXPECT_TRUE(tarnix::mods::is_mod_enabled("beta")) << "the switch survived the rescan";
    tarnix::mods::flush_mods_config();
    // Alpha went past the last of this game's mods, to the end of the whole
    // order; gamma, put back at its place among this game's mods, now stands
    // after the other game's mod.
    EXPECT_EQ(mods_json(app())["mod_order"], (nlohmann::json{"beta", "elsewhere", "gamma", "alpha"}));

    // The mod's own settings: shown in the mod configuration modal, saved when
    // it closes, and the texture-pack switch reaches the renderer.
    click(m->get_entries()[3]);
    ASSERT_EQ(text_of(panel->get_name_label()), "Alpha Textures");
    click(panel->get_configure_button());
    Modal* config_modal = get_mod_config_modal();
    ASSERT_NE(config_modal, nullptr);
    EXPECT_TRUE(is_context_shown(config_modal->context));
    draw("mod_config_modal");
    ASSERT_EQ(config_modal->body->get_children().size(), 1u);
    auto* page = dynamic_cast<ConfigPageOptionsMenu*>(config_modal->body->get_children()[0]);
    ASSERT_NE(page, nullptr);
    std::vector<std::string> rows;
    for (ConfigOptionElement* row : page->get_option_elements()) rows.push_back(row->get_option_id());
    EXPECT_EQ(rows, (std::vector<std::string>{"_tarnix_texture_pack_enabled", "detail"}));
    std::vector<Element*> bar = config_modal->header->left->get_children();
    ASSERT_EQ(bar.size(), 2u);
    auto* back = dynamic_cast<Button*>(bar[0]);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(text_of(bar[1]), "Alpha Textures");
    config_modal->context.open();
    EXPECT_EQ(config_modal->context.get_focused_element(), back);
    page->option_changed("_tarnix_texture_pack_enabled", true);
    page->option_changed("detail", std::uint32_t(1));
    config_modal->context.close();
    bool saw_detail = false;
    tarnix::mods::with_mod_config("alpha", [&](tarnix::config::Config& c) {
        saw_detail = c.get_option_value("detail") == tarnix::config::ConfigValue(std::uint32_t(1));
    });
    EXPECT_TRUE(saw_detail) << "a change reaches the mod's own settings at once";
    renderer::TexturePackSets packs;
    packs.enabled = {"alpha"};
    auto load_order = [](const std::string& id) { return std::int32_t(tarnix::mods::get_mod_index(id)); };
    renderer::drain_texture_pack_actions(packs, load_order); // whatever came before
    packs.secondary_disabled.insert("alpha");

    click(back);
    EXPECT_FALSE(is_context_shown(config_modal->context));
    std::ifstream saved_file(app() / "mod_config" / "alpha.json");
    const nlohmann::json saved = nlohmann::json::parse(saved_file, nullptr, false);
    EXPECT_EQ(saved["mod_id"], "alpha");
    EXPECT_EQ(saved["storage"]["_tarnix_texture_pack_enabled"], true);
    EXPECT_EQ(saved["storage"]["detail"], "High");
    std::optional<std::vector<std::string>> loaded = renderer::drain_texture_pack_actions(packs, load_order);
    ASSERT_TRUE(loaded.has_value()) << "closing the modal queued the switch for the renderer";
    EXPECT_EQ(*loaded, std::vector<std::string>{"alpha"});
    in_modal([&] { EXPECT_EQ(config::get_modal_context_id().get_focused_element(), panel->get_configure_button()); });

    // Switched off again, through the back action: the first press goes to
    // "Back", the second closes.
    click(panel->get_configure_button());
    page = dynamic_cast<ConfigPageOptionsMenu*>(config_modal->body->get_children()[0]);
    ASSERT_NE(page, nullptr);
    back = dynamic_cast<Button*>(config_modal->header->left->get_children()[0]);
    config_modal->context.open();
    page->option_changed("_tarnix_texture_pack_enabled", false);
    ASSERT_NE(find_tabbable_in_subtree(page->get_rml_element(), true), nullptr);
    find_tabbable_in_subtree(page->get_rml_element(), true)->Focus();
    EXPECT_NE(config_modal->context.get_focused_element(), back);
    config_modal->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::Back}});
    EXPECT_EQ(config_modal->context.get_focused_element(), back);
    EXPECT_TRUE(config_modal->is_open());
    config_modal->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::Back}});
    EXPECT_FALSE(config_modal->is_open());
    config_modal->context.close();
    loaded = renderer::drain_texture_pack_actions(packs, load_order);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->empty()) << "switched off, the pack is not loaded";

    // Open Mods Folder hands the folder over; Install Mods installs what the
    // picker returns and lists it.
    std::vector<fs::path> opened;
    set_mods_folder_opener([&](const fs::path& folder) { opened.push_back(folder); });
    click(m->get_open_folder_button());
    EXPECT_EQ(opened, std::vector<fs::path>{mods_folder()});
    set_mods_folder_opener(nullptr);
    const fs::path archive = scratch.path() / "epsilon.nrm";
    ASSERT_TRUE(mod_test::write_zip(
        archive, {{"mod.json", manifest_bytes(manifest("epsilon", "korvane", {{"display_name", "Epsilon"}}))}}));
    auto picker = std::make_unique<FakePicker>(std::list<fs::path>{archive});
    FakePicker* picks = picker.get();
    set_file_picker_backend(std::move(picker));
    click(m->get_install_button());
    frame();
    set_file_picker_backend(nullptr);
    EXPECT_EQ(picks->picks, 1);
    EXPECT_TRUE(fs::exists(mods_folder() / "epsilon.nrm"));
    m = menu();
    ASSERT_NE(m, nullptr);
    std::vector<std::string> ids = listed_ids(m);
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "epsilon"), 1);

    // Once a game runs: the install and rescan buttons lock, beta (a ROM patch)
    // cannot be switched, and a refresh reads the list without scanning.
    tarnix::game_state_value().store(tarnix::game_state::chosen);
    on_game_started();
    frame();
    EXPECT_EQ(game_started_calls, 1);
    EXPECT_FALSE(m->get_install_button()->is_enabled());
    EXPECT_FALSE(m->get_refresh_button()->is_enabled());
    click(m->get_entries()[index_of(m, "beta")]);
    EXPECT_EQ(text_of(panel->get_name_label()), "Beta Tweaks");
    EXPECT_FALSE(panel->get_enable_toggle()->is_enabled());
    click(m->get_entries()[index_of(m, "delta")]);
    EXPECT_EQ(text_of(panel->get_name_label()), "Delta");
    EXPECT_TRUE(panel->get_enable_toggle()->is_enabled()) << "delta may change while a game runs";
    mod_test::write_folder_mod(mods_folder() / "zeta", {{"mod.json", manifest_bytes(manifest("zeta", "korvane"))}});
    request_mod_list_refresh(true);
    frame();
    EXPECT_EQ(m->get_entries().size(), 5u) << "no scan while a game runs";
    draw("mod_menu_game_running");
    tarnix::game_state_value().store(tarnix::game_state::none);

    // Every mod gone: the empty state, and nothing selected.
    for (const char* id : {"alpha", "beta", "gamma", "delta", "zeta"}) fs::remove_all(mods_folder() / id);
    fs::remove(mods_folder() / "epsilon.nrm");
    request_mod_list_refresh(true);
    draw("mod_menu_empty");
    EXPECT_TRUE(m->get_entries().empty());
    EXPECT_EQ(m->get_spacers().size(), 2u);
    EXPECT_EQ(m->get_selected_index(), -1);
    EXPECT_EQ(display_of(m->get_body()), 0u);
    EXPECT_EQ(display_of(m->get_empty_state()), 5u);

    // Leaving the tab destroys the menu: refreshes then reach nothing.
    config::set_tab("sound");
    frame();
    EXPECT_EQ(menu(), nullptr);
    // A rescan asked for then (an installation from a drop on the launcher,
    // before the page is built) still scans: the next page lists the new mod.
    mod_test::write_folder_mod(mods_folder() / "eta", {{"mod.json", manifest_bytes(manifest("eta", "korvane"))}});
    request_mod_list_refresh(true);
    const auto listed = tarnix::mods::get_mod_details_for_game("korvane");
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const auto& d) { return d.mod_id == "eta"; }));
    on_game_started();
    frame();
    in_modal([&] { EXPECT_TRUE(config::get_modal()->close()); });
}

// The panel alone: the status line for each reason, a hidden status, and a
// switch that only the player's change reports.
// At a game start, the texture packs of the game's enabled mods go to the
// renderer glue, each as its own switch says: a mod carries a pack when it
// has "prismo.json" at its root, as a folder or as a zip. During play the
// mods' switches in the menu take their packs with them.
TEST_F(ModMenuTestBase, AGameStartAndTheModsSwitchesDuringPlaySwitchTheTexturePacks) {
    const auto with_switch = [](bool on) {
        return nlohmann::json{{"config_schema",
                               {{"options",
                                 {{{"id", "_tarnix_texture_pack_enabled"},
                                   {"name", "HD Textures"},
                                   {"description", ""},
                                   {"type", "Bool"},
                                   {"default", on}}}}}}};
    };
    const mod_test::Bytes database = mod_test::bytes(R"({"configuration": {"hashVersion": 5}})");
    const auto write = [&](const std::string& id, const nlohmann::json& extra, bool pack) {
        mod_test::Entries files{{"mod.json", manifest_bytes(manifest(id, "korvane", extra))}};
        if (pack) files.emplace_back("prismo.json", database);
        mod_test::write_folder_mod(mods_folder() / id, files);
    };
    write("switched_on", with_switch(true), true);
    write("switched_off", with_switch(false), true);
    write("no_switch", nlohmann::json::object(), true);
    write("no_pack", with_switch(true), false);
    write("not_enabled", nlohmann::json::object(), true);
    ASSERT_TRUE(
        mod_test::write_zip(mods_folder() / "zipped.nrm",
                            {{"mod.json", manifest_bytes(manifest("zipped", "korvane"))}, {"prismo.json", database}}));
    std::ofstream(app() / "mods.json") << nlohmann::json{
        {"enabled_mods", {"switched_on", "switched_off", "no_switch", "no_pack", "zipped"}},
        {"mod_order", {"switched_on", "switched_off", "no_switch", "no_pack", "not_enabled", "zipped"}},
        {"latest_game_mode", ""}}.dump();
    build_modal();
    tarnix::mods::scan_mods();
    update_game_mod_id("korvane");

    renderer::TexturePackSets packs;
    auto load_order = [](const std::string& id) { return std::int32_t(tarnix::mods::get_mod_index(id)); };
    EXPECT_FALSE(renderer::drain_texture_pack_actions(packs, load_order).has_value()) << "nothing before the start";
    on_game_started();
    const std::optional<std::vector<std::string>> loaded = renderer::drain_texture_pack_actions(packs, load_order);
    ASSERT_TRUE(loaded.has_value());
    // Latest in the load order first.
    EXPECT_EQ(*loaded, (std::vector<std::string>{"zipped", "no_switch", "switched_on"}));
    EXPECT_EQ(packs.enabled, (std::set<std::string>{"switched_on", "switched_off", "no_switch", "zipped"}));

    // During play a mod's switch in the menu takes its pack with it: switched
    // off, the pack is out; switched on, it is in as the mod's own pack
    // switch says. A mod without a pack queues nothing.
    tarnix::game_state_value().store(tarnix::game_state::chosen);
    activate_mouse_mode();
    config::open();
    config::set_tab("mods");
    frame();
    ModMenu* m = menu();
    ASSERT_NE(m, nullptr);
    struct Switch {
        const char* mod;
        std::vector<std::string> active; // the packs after the switch, latest in the load order first
    };
    for (const Switch& s :
         {Switch{"switched_on", {"zipped", "no_switch"}}, Switch{"not_enabled", {"zipped", "not_enabled", "no_switch"}},
          Switch{"switched_on", {"zipped", "not_enabled", "no_switch", "switched_on"}},
          Switch{"switched_off", {"zipped", "not_enabled", "no_switch", "switched_on"}}}) {
        SCOPED_TRACE(s.mod);
        click(m->get_entries()[index_of(m, s.mod)]);
        ASSERT_EQ(text_of(m->get_details_panel()->get_name_label()), std::string("Mod ") + s.mod);
        click(m->get_details_panel()->get_enable_toggle());
        const std::optional<std::vector<std::string>> now = renderer::drain_texture_pack_actions(packs, load_order);
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(*now, s.active);
    }
    click(m->get_entries()[index_of(m, "no_pack")]);
    click(m->get_details_panel()->get_enable_toggle());
    EXPECT_FALSE(tarnix::mods::is_mod_enabled("no_pack"));
    EXPECT_FALSE(renderer::drain_texture_pack_actions(packs, load_order).has_value());
    tarnix::game_state_value().store(tarnix::game_state::none);
    in_modal([&] { EXPECT_TRUE(config::get_modal()->close()); });
}

TEST_F(ModMenuTestBase, DetailsPanelStatusAndSwitch) {
    ContextId context = create_context();
    show_context(context);
    context.open();
    auto* panel = context.create_element<ModDetailsPanel>(context.get_root_element());
    std::vector<bool> toggled;
    int configure_presses = 0;
    panel->set_mod_toggled_callback([&](bool on) { toggled.push_back(on); });
    panel->set_mod_configure_pressed_callback([&] { ++configure_presses; });
    tarnix::mods::ModDetails mod;
    mod.mod_id = "m";
    mod.display_name = "M";
    mod.version = {2, 0, 1, ""};
    struct Case {
        std::int32_t reason;
        bool status;
        std::string text;
    };
    for (const Case& c : {Case{3, true, "This mod is known to cause issues. Please uninstall it"},
                          Case{1, true, "This mod has already been integrated into the game"},
                          Case{0, true, "A currently enabled mod requires this mod"}, Case{3, false, ""}}) {
        panel->set_mod_details(mod, "?/mods/m/thumb", c.reason == 0, false, c.status, false, c.reason);
        context.process_updates();
        EXPECT_EQ(display_of(panel->get_status_label()), c.status ? 1u : 0u) << c.reason;
        if (c.status) {
            EXPECT_EQ(text_of(panel->get_status_label()), c.text);
        }
        EXPECT_FALSE(panel->get_enable_toggle()->is_enabled());
        EXPECT_FALSE(panel->get_configure_button()->is_enabled());
    }
    EXPECT_TRUE(toggled.empty()) << "showing a mod never reports a switch";
    panel->set_mod_details(mod, "?/mods/m/thumb", false, true, false, true, 0);
    context.process_updates();
    EXPECT_EQ(text_of(panel->get_version_label()), "2.0.1");
    context.close();
    activate_mouse_mode();
    frame();
    click(panel->get_enable_toggle());
    click(panel->get_configure_button());
    EXPECT_EQ(toggled, std::vector<bool>{true});
    EXPECT_EQ(configure_presses, 1);
    context.open();
    panel->disable_toggle();
    EXPECT_FALSE(panel->get_enable_toggle()->is_enabled());
    context.close();
}

TEST(ModMenuText, AuthorsAndFolderUrl) {
    EXPECT_EQ(authors_text({}), "Authors:");
    EXPECT_EQ(authors_text({"A"}), "Authors: A");
    EXPECT_EQ(authors_text({"A", "B", "C"}), "Authors: A, B, C");
    EXPECT_EQ(mods_folder_url("/home/me/My Mods/x&y"), "file:///home/me/My%20Mods/x%26y");
    EXPECT_EQ(mod_thumbnail_source("abc"), "?/mods/abc/thumb");
}

} // namespace
