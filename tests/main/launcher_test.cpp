// The game's launcher: its entries as ROMs get stored, the ROM refusals,
// starting a game with and without game-mode mods, the settings, and the
// whole "Add to Steam" action against a fake Steam folder (its worker's
// hand-over is checked under ThreadSanitizer by the Steam launcher tests; the
// artwork made here would take most of that run).
//
// The runtime's set of stored ROMs only grows within a test, so the ROM states
// are walked in one test, from none to both.

#include "launcher_fixture.h"

#include <atomic>

namespace {

using namespace launcher_test;
using namespace tarnixui;
namespace fs = std::filesystem;
using steam_test::Bytes;
using steam_test::read_bytes;
using steam_test::VdfBuilder;
using steam_test::write_bytes;

constexpr char game_code_text[] =
    "This ROM is Korvane, but its game code is different from the Japanese release's.\nSupported: the Japanese "
    "release (Velmoraan) and translation patches of it that only change text and graphics, such as the English "
    "translation.";

TEST_F(GameLauncherTest, EntriesFollowTheStoredRomsAndEveryRefusalHasItsText) {
    draw();
    draw("game_launcher_no_rom");
    LauncherMenu* menu = launcher();
    ASSERT_NE(menu, nullptr);
    Element* title = kvn::launcher_title();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(menu->get_title_container(), nullptr) << "the framework's heading is gone";
    ASSERT_EQ(title->get_children().size(), 1u);
    EXPECT_EQ(text_of(title->get_children()[0]), "Korvane Tarnixed");

    struct Layout {
        std::vector<std::string> labels;
        float title_top, menu_bottom;
    };
    auto check_layout = [&](const Layout& want) {
        EXPECT_EQ(labels(), want.labels);
        // What a key or controller press focuses (a click leaves no focus).
        EXPECT_EQ(find_autofocus_element(get_launcher_context_id().get_document()),
                  options_menu()->get_options()[0]->get_rml_element());
        EXPECT_NEAR(percent(kvn::launcher_title(), Rml::PropertyId::Top), want.title_top, 1e-4);
        EXPECT_NEAR(percent(options_menu(), Rml::PropertyId::Bottom), want.menu_bottom, 1e-4);
        const Rml::Property* width = options_menu()->get_rml_element()->GetLocalProperty(Rml::PropertyId::Width);
        ASSERT_NE(width, nullptr);
        EXPECT_EQ(width->unit, Rml::Unit::DP);
        EXPECT_FLOAT_EQ(width->Get<float>(), 600.0f);
        // Exactly one heading, whatever the number of rebuilds.
        int headings = 0;
        for (Element* child : launcher()->get_children()) headings += child == kvn::launcher_title();
        EXPECT_EQ(headings, 1);
    };
    check_layout({{"Load ROM", "Settings", "Add to Steam", "Exit"}, 32.9f, 29.15f});

    // Refusals leave the launcher as it is.
    Bytes jp_other_code = session->jp_rom;
    jp_other_code[0x200] ^= 1;
    Bytes en_other_code = session->en_rom;
    en_other_code[0x200] ^= 1;
    struct Case {
        const char* name;
        Bytes file;
        bool picked;
        std::string shown;
    };
    const Case refusals[] = {
        {"cancelled", session->jp_rom, false, ""},
        {"empty file", {}, true, "This ROM file is empty."},
        {"not a ROM",
         {'n', 'o', 't', ' ', 'a', ' ', 'r', 'o', 'm', '!', '!', '!'},
         true,
         "This is not a valid ROM file."},
        {"the Japanese name, other code", jp_other_code, true, game_code_text},
        {"the translation's name, other code", en_other_code, true, game_code_text},
        {"another game", rom_image("SOME OTHER GAME", 1), true, "This ROM is not Korvane."},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_rom_file(c.file, c.picked), c.shown.empty() ? "" : "[ERROR] " + c.shown + "\n");
        EXPECT_FALSE(rom_stored_anywhere());
        EXPECT_EQ(labels()[0], "Load ROM");
    }

    // A second build keeps the heading.
    Element* heading = kvn::launcher_title();
    get_launcher_context_id().open();
    kvn::build_menu(launcher());
    get_launcher_context_id().close();
    draw();
    EXPECT_EQ(kvn::launcher_title(), heading);
    check_layout({{"Load ROM", "Settings", "Add to Steam", "Exit"}, 32.9f, 29.15f});

    // The translation's ROM: the Japanese game refuses it, the translation
    // takes it, and the Japanese game is not offered it again.
    EXPECT_EQ(load_rom_file(session->en_rom), "");
    EXPECT_TRUE(tarnix::is_rom_valid(kvn::game_id_en));
    EXPECT_FALSE(tarnix::is_rom_valid(kvn::game_id_jp));
    EXPECT_FALSE(fs::exists(tarnix::stored_rom_path(kvn::game_id_jp)));
    draw("game_launcher_one_rom");
    check_layout({{"Start Game", "Change ROM", "Settings", "Add to Steam", "Exit"}, 29.375f, 25.625f});
    EXPECT_EQ(kvn::launcher_title(), heading);

    // Without game-mode mods the entry starts the translation at once.
    ASSERT_EQ(tarnix::mods::count_game_mode_mods(kvn::mod_game_id, false), 0u);
    update_game_mod_id("something else");
    click(option("Start Game"));
    EXPECT_EQ(get_game_mod_id(), kvn::mod_game_id);
    EXPECT_TRUE(tarnix::is_game_started());
    EXPECT_EQ(tarnix::get_current_game(), kvn::game_id_en);
    EXPECT_EQ(tarnix::get_current_game_mode(), "");
    EXPECT_FALSE(is_context_shown(get_launcher_context_id()));
    tarnix::game_state_value().store(tarnix::game_state::none);
    hide_all_contexts();
    draw();
    ASSERT_TRUE(is_context_shown(get_launcher_context_id()));

    // A mod that adds a game mode: the entry opens the game-mode menu.
    tarnix::mods::enable_mod("modes", true);
    ASSERT_EQ(tarnix::mods::count_game_mode_mods(kvn::mod_game_id, false), 1u);
    click(option("Start Game"));
    draw();
    draw();
    EXPECT_FALSE(tarnix::is_game_started());
    GameModeMenu* chooser = launcher()->get_game_mode_menu();
    ASSERT_NE(chooser, nullptr);
    EXPECT_NE(chooser->get_display(), 0u);
    draw("game_launcher_game_modes");
    ASSERT_EQ(chooser->get_options().size(), 2u);
    EXPECT_EQ(chooser->get_options()[0]->get_game_mode_id(), "");
    EXPECT_EQ(chooser->get_options()[1]->get_game_mode_id(), "modes");
    click(chooser->get_options()[1]);
    EXPECT_EQ(tarnix::get_current_game(), kvn::game_id_en);
    EXPECT_EQ(tarnix::get_current_game_mode(), "modes");
    tarnix::game_state_value().store(tarnix::game_state::none);
    tarnix::mods::enable_mod("modes", false);
    hide_all_contexts();
    draw();

    // Both ROMs: one entry per game, the translation's first.
    EXPECT_EQ(load_rom_file(session->jp_rom), "");
    EXPECT_TRUE(tarnix::is_rom_valid(kvn::game_id_jp));
    draw("game_launcher_both_roms");
    check_layout(
        {{"Start Game (Translation)", "Start Game (Japanese)", "Change ROM", "Settings", "Add to Steam", "Exit"},
         25.85f,
         22.1f});
    click(option("Start Game (Japanese)"));
    EXPECT_EQ(tarnix::get_current_game(), kvn::game_id_jp);
    tarnix::game_state_value().store(tarnix::game_state::none);
    hide_all_contexts();
    draw();
    click(option("Start Game (Translation)"));
    EXPECT_EQ(tarnix::get_current_game(), kvn::game_id_en);
}

// A ROM that passes its check but cannot be stored (the application folder
// cannot be written) gets its own text, once: no other game is asked, so no
// "not Korvane" follows, and the launcher stays as it was.
TEST_F(GameLauncherTest, ARomThatCannotBeStoredSaysSoAndNothingElse) {
    const fs::path folder = tarnix::get_config_path();
    tarnix::set_config_path(session->home.path() / "absent");
    const std::string shown = load_rom_file(session->jp_rom);
    tarnix::set_config_path(folder);
    EXPECT_EQ(shown, "[ERROR] The ROM is correct, but it could not be saved. Check that the program's folder can be "
                     "written to.\n");
    EXPECT_FALSE(rom_stored_anywhere());
    EXPECT_EQ(labels()[0], "Load ROM");
}

// A stored copy that fails its check when the game starts is deleted, and the
// launcher shown again no longer offers its game; a copy that the start-up
// check finds is offered from the next frame on.
TEST_F(GameLauncherTest, AStoredRomThatFailsAtGameStartIsNoLongerOffered) {
    write_bytes(tarnix::stored_rom_path(kvn::game_id_jp), session->jp_rom);
    ASSERT_TRUE(tarnix::check_all_stored_roms());
    draw();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Start Game", "Change ROM", "Settings", "Add to Steam", "Exit"}));

    Bytes damaged = session->jp_rom;
    damaged[0x300] ^= 1;
    write_bytes(tarnix::stored_rom_path(kvn::game_id_jp), damaged);
    EXPECT_FALSE(tarnix::load_stored_rom(kvn::game_id_jp)); // what the game start does
    EXPECT_FALSE(fs::exists(tarnix::stored_rom_path(kvn::game_id_jp)));
    draw();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Load ROM", "Settings", "Add to Steam", "Exit"}));
}

// The whole action against a fake Steam folder: two users, one with a list of
// its own; added, then updated; the backup holds the list as it was read; the
// artwork from a local picture, then none when the picture cannot be had.
TEST_F(GameLauncherTest, AddToSteamWritesTheShortcutForEveryUser) {
    SteamHome home;
    VdfBuilder existing;
    existing.map("shortcuts").map("0").i32("appid", 0x80000011u).str("AppName", "Other");
    existing.str("Exe", "\"/opt/other/run\"").fixed(0x07, "LastPlayTime64", 8, 1).map("tags").end().end();
    existing.end().end();
    write_bytes(home.steam / "userdata" / "111" / "config" / "shortcuts.vdf", existing.bytes);
    fs::create_directories(home.steam / "userdata" / "222");

    kvn::steam::Image picture{48, 32, {}};
    for (int i = 0; i < 48 * 32; ++i)
        picture.pixels.insert(picture.pixels.end(), {std::uint8_t(i % 48 * 5), 120, std::uint8_t(i / 48 * 8)});
    const fs::path local = session->home.path() / "picture.jpg";
    write_bytes(local, kvn::steam::encode_jpeg(picture));
    std::atomic<int> fetches{0};
    kvn::steam::set_artwork_source(kvn::steam::ArtworkSource{local.string(), [&](const std::string& path) {
                                                                 ++fetches;
                                                                 return kvn::steam::decode_image(read_bytes(path));
                                                             }});

    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string quoted_exe = kvn::steam::quoted_utf8(exe);
    const std::uint32_t id = steam_test::zlib_app_id(quoted_exe);
    auto entry_fields = [&](VdfBuilder& b) {
        steam_test::program_fields(b, quoted_exe, kvn::steam::quoted_utf8(fs::path(exe).parent_path()), exe);
    };
    VdfBuilder first_list;
    first_list.map("shortcuts").map("0").i32("appid", 0x80000011u).str("AppName", "Other");
    first_list.str("Exe", "\"/opt/other/run\"").fixed(0x07, "LastPlayTime64", 8, 1).map("tags").end().end();
    first_list.map("1");
    entry_fields(first_list);
    first_list.end().end().end();
    VdfBuilder second_list;
    second_list.map("shortcuts").map("0");
    entry_fields(second_list);
    second_list.end().end().end();
    const std::string artwork_names[] = {std::to_string(id) + "p.jpg", std::to_string(id) + ".jpg",
                                         std::to_string(id) + "_hero.jpg"};

    draw();
    click(option("Add to Steam"));
    EXPECT_EQ(steam_result_prompt(),
              "Add to Steam | Korvane Tarnixed was added to your Steam library as a non-Steam game, with its "
              "artwork. Open Steam now? | Open Steam:3* | Not now:2");
    draw("game_launcher_steam_added");
    press_prompt_cancel();
    EXPECT_EQ(fetches, 1) << "one picture for both users";
    EXPECT_EQ(read_bytes(home.config("111") / "shortcuts.vdf"), first_list.bytes);
    EXPECT_EQ(read_bytes(home.config("111") / "shortcuts.vdf.kvntarnix-backup"), existing.bytes);
    EXPECT_EQ(read_bytes(home.config("222") / "shortcuts.vdf"), second_list.bytes);
    EXPECT_FALSE(fs::exists(home.config("222") / "shortcuts.vdf.kvntarnix-backup"));
    for (const char* user : {"111", "222"}) {
        SCOPED_TRACE(user);
        EXPECT_FALSE(fs::exists(home.config(user) / "shortcuts.vdf.kvntarnix-new"));
        const struct { int w, h; } sizes[] = {{600, 900}, {920, 430}, {1920, 620}};
        for (int i = 0; i < 3; ++i) {
            const kvn::steam::Image image =
                kvn::steam::decode_image(read_bytes(home.config(user) / "grid" / artwork_names[i]));
            EXPECT_EQ(image.width, sizes[i].w) << artwork_names[i];
            EXPECT_EQ(image.height, sizes[i].h) << artwork_names[i];
        }
    }

    // Again, with the picture gone: the entries are updated in place, no
    // artwork is written, and the prompt leaves the artwork out.
    for (const char* user : {"111", "222"}) fs::remove_all(home.config(user) / "grid");
    fs::remove(local);
    click(option("Add to Steam"));
    EXPECT_EQ(steam_result_prompt(),
              "Add to Steam | Korvane Tarnixed's Steam shortcut was updated as a non-Steam game. Open Steam now? | "
              "Open Steam:3* | Not now:2");
    press_prompt_cancel();
    EXPECT_EQ(read_bytes(home.config("111") / "shortcuts.vdf"), first_list.bytes);
    EXPECT_EQ(read_bytes(home.config("111") / "shortcuts.vdf.kvntarnix-backup"), first_list.bytes);
    EXPECT_EQ(read_bytes(home.config("222") / "shortcuts.vdf"), second_list.bytes);
    EXPECT_EQ(read_bytes(home.config("222") / "shortcuts.vdf.kvntarnix-backup"), second_list.bytes);
    for (const char* user : {"111", "222"}) {
        EXPECT_TRUE(fs::is_directory(home.config(user) / "grid")) << user;
        EXPECT_TRUE(fs::is_empty(home.config(user) / "grid")) << user;
    }

    // A damaged list: its message, and the list untouched.
    const Bytes damaged(64, 0x00);
    write_bytes(home.config("222") / "shortcuts.vdf", damaged);
    click(option("Add to Steam"));
    EXPECT_EQ(steam_result_prompt(), "Add to Steam | Steam's shortcut list (" +
                                         (home.config("222") / "shortcuts.vdf").string() +
                                         ") couldn't be read, so it was left alone. | OK:5*");
    EXPECT_EQ(read_bytes(home.config("222") / "shortcuts.vdf"), damaged);
}

TEST_F(GameLauncherTest, SettingsOpensTheGeneralTabAndExitQuits) {
    draw();
    click(option("Settings"));
    TabbedModal* modal = config::get_modal();
    EXPECT_TRUE(is_context_shown(modal->context));
    EXPECT_EQ(config::get_config_tabs()[std::size_t(modal->get_active_tab())].id, "general");
    modal->context.open();
    EXPECT_TRUE(modal->close());
    modal->context.close();
    draw();
    EXPECT_TRUE(is_context_shown(get_launcher_context_id()));

    // Last in the program: quitting cannot be undone.
    ASSERT_FALSE(tarnix::is_quitting());
    click(option("Exit"));
    EXPECT_TRUE(tarnix::is_quitting());
}

} // namespace
