// The game's launcher in one UI session drawn with the engine's software
// renderer: its entries as ROMs get stored, the ROM refusals, starting a game
// with and without game-mode mods, and "Add to Steam" against a fake Steam
// folder under a home folder of the test's own. The PNGs go next to the test
// program.
//
// The runtime's set of stored ROMs only grows within a process, so the ROM
// states are walked in one test, from none to both.

#include "../menus/settings_tabs_fixture.h"
#include "../tarnixui/ui_fixture.h"
#include "steam/steam_fixture.h"

#include <tarnixui/config/registry.h>
#include <tarnixui/file_dialog.h>
#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/menus/game_mod_id.h>
#include <tarnixui/menus/game_mode_menu.h>
#include <tarnixui/menus/game_options_menu.h>
#include <tarnixui/menus/launcher.h>
#include <tarnixui/menus/menus.h>
#include <tarnixui/modals.h>
#include <tarnixui/prompts.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/game_registry.h>
#include <tarnix/mods.h>
#include <tarnix/runtime_state.h>
#include <tarnix/start.h>

#include <Rml/Context.h>
#include <Rml/Element.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "kvn/game_table.h"
#include "kvn/launcher.h"
#include "kvn/steam/artwork.h"
#include "kvn/steam/worker.h"

namespace {

using namespace tarnixui;
namespace fs = std::filesystem;
using steam_test::Bytes;
using steam_test::read_bytes;
using steam_test::VdfBuilder;
using steam_test::write_bytes;

constexpr int W = 1280, H = 720;

// A big-endian ROM image of 4 KiB with the given internal name and a byte
// that tells images apart.
Bytes rom_image(const std::string& name, std::uint8_t version) {
    Bytes rom(4096, 0);
    const std::uint8_t magic[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(magic), std::end(magic), rom.begin());
    std::copy(name.begin(), name.end(), rom.begin() + 0x20);
    rom[0x100] = version;
    return rom;
}

void write_mod(const fs::path& mods, const std::string& id, bool game_mode) {
    nlohmann::json manifest = {{"game_id", kvn::mod_game_id},  {"id", id},
                               {"display_name", "Mod " + id},  {"version", "1.0.0"},
                               {"authors", {"someone"}},       {"minimum_tarnix_version", "0.0.0"},
                               {"custom_gamemode", game_mode}, {"enabled_by_default", false}};
    const std::string text = manifest.dump();
    write_bytes(mods / id / "mod.json", Bytes(text.begin(), text.end()));
}

// Whether the launcher offers "Change ROM" rather than "Load ROM".
bool rom_stored_anywhere() { return tarnix::is_rom_valid(kvn::game_id_jp) || tarnix::is_rom_valid(kvn::game_id_en); }

class FakePicker final : public FilePickerBackend {
public:
    FakePicker(bool succeed, fs::path path) : succeed(succeed), path(std::move(path)) {}
    bool start(std::string&) override { return true; }
    bool pick(bool, std::list<fs::path>& chosen, std::string&) override {
        if (succeed) chosen.push_back(path);
        return succeed;
    }
    bool succeed;
    fs::path path;
};

// The program's state the launcher reads: settings tabs, both games under
// digests of the test's ROMs, a mod that adds a game mode, a home folder and
// the UI with the menus and the game's launcher content.
class LauncherSession : public ::testing::Environment {
public:
    void SetUp() override {
        tarnixui_test::enter_build_folder();
        // The home folder is fixed for the whole run: the Steam worker reads
        // nothing of the environment, but the test never changes it while a
        // worker could run.
        setenv("HOME", home.path().c_str(), 1);
        unsetenv("SteamGameId");
        unsetenv("SteamAppId");

        menus_test::tabs();
        config::create_controls_tab("Controls");
        config::create_mods_tab("Mods");
        install_menus();
        config::finalize();

        tarnix::set_project_version({1, 0, 0, ""});
        programconfig::set_program_name("Korvane Tarnixed");
        jp_rom = rom_image(kvn::internal_name_jp, 1);
        en_rom = rom_image(kvn::internal_name_en, 2);
        kvn::register_games(kvn::make_game_table({tarnix::rom_digest(jp_rom), tarnix::rom_digest(en_rom)}, nullptr));

        tarnix::mods::register_mod_game_id(kvn::mod_game_id);
        tarnix::mods::initialize_mod_paths();
        write_mod(tarnix::get_mods_folder_path(), "modes", true);
        write_mod(tarnix::get_mods_folder_path(), "plain", false);
        tarnix::mods::scan_mods();

        kvn::register_launcher();
        UiServices services;
        fill_menu_services(services);
        register_services(services);
        register_primary_font("Inter-Regular.otf", "Inter");
        add_primary_font_file("Inter-Bold.otf");
        renderer = std::make_unique<Rml::SoftwareRenderInterface>(W, H);
        start_ui(renderer->GetAdaptedInterface(), Rml::Vector2i(W, H));
    }
    void TearDown() override {
        set_file_picker_backend(nullptr);
        stop_ui();
        register_services({});
        register_launcher_init_callback(nullptr);
        register_launcher_update_callback(nullptr);
    }

    steam_test::TempFolder home;
    Bytes jp_rom, en_rom;
    std::unique_ptr<Rml::SoftwareRenderInterface> renderer;
};

LauncherSession* const session = [] {
    auto* s = new LauncherSession;
    testing::AddGlobalTestEnvironment(s);
    return s;
}();

class GameLauncherTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!try_close_current_context().is_null()) ADD_FAILURE() << "a test left a context open";
        if (is_context_shown(get_prompt_context_id())) close_prompt();
        kvn::set_steam_worker_services(std::nullopt);
        kvn::steam::set_artwork_source(std::nullopt);
        tarnix::game_state_value().store(tarnix::game_state::none);
        hide_all_contexts();
        draw();
    }

    void draw(const std::string& png = "") {
        session->renderer->Clear(Rml::Colourb(0, 0, 0, 255));
        present_frame(W, H);
        if (!png.empty()) {
            EXPECT_TRUE(session->renderer->SavePng(std::string(LAUNCHER_TEST_OUTPUT_DIR) + "/" + png + ".png"));
        }
    }
    LauncherMenu* launcher() { return get_launcher_menu(); }
    GameOptionsMenu* options_menu() { return launcher()->get_game_options_menu(); }
    static std::string text_of(Element* e) { return e->get_rml_element()->GetInnerRML(); }
    Rml::Element* focused() { return get_rml_context()->GetFocusElement(); }

    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (GameOption* o : options_menu()->get_options()) out.push_back(text_of(o->get_label()));
        return out;
    }
    GameOption* option(const std::string& text) {
        for (GameOption* o : options_menu()->get_options())
            if (o->get_text() == text) return o;
        ADD_FAILURE() << "no option " << text;
        return nullptr;
    }
    void click(Element* e) {
        ASSERT_NE(e, nullptr);
        e->get_rml_element()->Click();
        draw();
    }
    std::string captured_click(Element* e) {
        testing::internal::CaptureStdout();
        click(e);
        return testing::internal::GetCapturedStdout();
    }
    std::string load_rom_file(const Bytes& file, bool picked = true) {
        const fs::path path = session->home.path() / "picked.z64";
        write_bytes(path, file);
        set_file_picker_backend(std::make_unique<FakePicker>(picked, path));
        const std::string shown = captured_click(option(rom_stored_anywhere() ? "Change ROM" : "Load ROM"));
        draw();
        return shown;
    }

    // A percent length of the element's own style.
    static float percent(Element* e, Rml::PropertyId id) {
        const Rml::Property* p = e->get_rml_element()->GetLocalProperty(id);
        if (p == nullptr || p->unit != Rml::Unit::PERCENT) {
            ADD_FAILURE() << "no percent value";
            return -1;
        }
        return p->Get<float>();
    }

    // A label's text with the markup's entities read back.
    static std::string plain_text(Element* e) {
        std::string text = text_of(e);
        for (const auto& [entity, c] : {std::pair{"&gt;", ">"}, {"&lt;", "<"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
            for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
                text.replace(at, std::string(entity).size(), c);
        }
        return text;
    }
    // The shown prompt: header, text and the displayed buttons with their
    // styles, the one that takes the focus marked with '*'.
    std::string prompt() {
        draw();
        if (!is_context_shown(get_prompt_context_id())) return "(none)";
        PromptElements p = get_prompt_elements();
        std::string out = plain_text(p.header) + " | " + plain_text(p.content);
        const Element* autofocus = get_prompt_context_id().get_autofocus_element();
        for (Button* b : {p.first, p.middle, p.last}) {
            if (b->get_display() == 0) continue;
            out += " | " + plain_text(b->get_label()) + ":" + std::to_string(int(b->get_style()));
            if (autofocus == b) out += "*";
        }
        return out;
    }
    // Frames until the worker's result is shown.
    std::string steam_result_prompt() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            draw();
            if (kvn::steam_worker_state() == kvn::SteamWorkerState::Idle) return prompt();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "no result from the Steam worker";
        return "(none)";
    }
};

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
        {"empty file", {}, true, "Failed to open ROM file."},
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

TEST_F(GameLauncherTest, SettingsAndExitKeepTheFrameworksActions) {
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
}

struct SteamHome {
    fs::path steam = session->home.path() / ".local" / "share" / "Steam";
    SteamHome() {
        std::error_code ec;
        fs::remove_all(session->home.path() / ".local", ec);
        fs::remove_all(session->home.path() / ".steam", ec);
    }
    ~SteamHome() {
        std::error_code ec;
        fs::remove_all(session->home.path() / ".local", ec);
        fs::remove_all(session->home.path() / ".steam", ec);
    }
    fs::path config(const std::string& user) const { return fs::canonical(steam) / "userdata" / user / "config"; }
    // The client's pid file naming a live process: this one.
    void running() const {
        fs::create_directories(session->home.path() / ".steam");
        std::ofstream(session->home.path() / ".steam" / "steam.pid") << getpid();
    }
};

TEST_F(GameLauncherTest, AddToSteamSaysWhyItCannotAdd) {
    draw();
    {
        steam_test::ScopedVariable marker("SteamAppId", "");
        click(option("Add to Steam"));
        EXPECT_EQ(prompt(), "Add to Steam | The game was started from Steam, so it's in your library already. | OK:5*");
        close_prompt();
    }
    SteamHome home;
    click(option("Add to Steam"));
    EXPECT_EQ(prompt(), "Add to Steam | Steam wasn't found on this computer. | OK:5*");
    close_prompt();
    // A user folder named 0 is nobody's.
    fs::create_directories(home.steam / "userdata" / "0");
    click(option("Add to Steam"));
    EXPECT_EQ(prompt(), "Add to Steam | Steam wasn't found on this computer. | OK:5*");
    close_prompt();
    EXPECT_EQ(kvn::steam_worker_state(), kvn::SteamWorkerState::Idle);
}

// The client runs: cancelling starts nothing; confirming closes it on the
// worker, which reports when it stays.
TEST_F(GameLauncherTest, AddToSteamAsksToCloseARunningClient) {
    SteamHome home;
    fs::create_directories(home.steam / "userdata" / "4242");
    home.running();
    std::atomic<int> closes{0}, adds{0};
    kvn::SteamWorkerServices services = kvn::system_steam_worker_services();
    services.close_and_wait = [&](std::int32_t seconds) {
        EXPECT_EQ(seconds, 20);
        ++closes;
        return false;
    };
    services.add_shortcut = [&](const kvn::steam::Installation&) {
        ++adds;
        return kvn::steam::Result{};
    };
    kvn::set_steam_worker_services(services);
    draw();
    const std::string question =
        "Add to Steam | Steam has to be closed while the game is added (it rewrites its list of games when it exits). "
        "Close Steam now? It can be opened again afterwards. | Close Steam:3* | Cancel:2";
    click(option("Add to Steam"));
    EXPECT_EQ(prompt(), question);
    click(get_prompt_elements().last);
    EXPECT_EQ(prompt(), "(none)");
    EXPECT_EQ(kvn::steam_worker_state(), kvn::SteamWorkerState::Idle);
    EXPECT_EQ(closes, 0);

    click(option("Add to Steam"));
    EXPECT_EQ(prompt(), question);
    click(get_prompt_elements().first);
    EXPECT_EQ(steam_result_prompt(),
              "Add to Steam | Steam didn't close. Close it yourself (Steam > Exit) and try again. | OK:5*");
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(adds, 0);
}

// The "Closing Steam..." notification stands while the worker waits, and
// "Add to Steam" does nothing until the result was shown.
TEST_F(GameLauncherTest, OneWorkerAtATime) {
    SteamHome home;
    fs::create_directories(home.steam / "userdata" / "4242");
    home.running();
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> closes{0};
    kvn::SteamWorkerServices services = kvn::system_steam_worker_services();
    services.close_and_wait = [&](std::int32_t) {
        ++closes;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
        return true;
    };
    services.add_shortcut = [](const kvn::steam::Installation& installation) {
        kvn::steam::Result r;
        r.ok = installation.user_ids == std::vector<std::string>{"4242"};
        r.added = true;
        return r;
    };
    kvn::set_steam_worker_services(services);
    draw();
    click(option("Add to Steam"));
    click(get_prompt_elements().first);
    EXPECT_EQ(prompt(), "Add to Steam | Closing Steam...");
    EXPECT_EQ(kvn::steam_worker_state(), kvn::SteamWorkerState::Running);
    close_prompt();
    click(option("Add to Steam"));
    click(option("Add to Steam"));
    EXPECT_EQ(prompt(), "(none)");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(steam_result_prompt(),
              "Add to Steam | Korvane Tarnixed was added to your Steam library as a non-Steam game. Open Steam now? | "
              "Open Steam:3* | Not now:2");
    EXPECT_EQ(closes, 1);
    click(get_prompt_elements().last);
    EXPECT_EQ(prompt(), "(none)");
}

// No thread for the worker: the failure is shown on the next frame, and the
// action works again afterwards.
TEST_F(GameLauncherTest, AWorkerThatCannotStartIsShownAndTheActionStaysAlive) {
    SteamHome home;
    fs::create_directories(home.steam / "userdata" / "4242");
    kvn::SteamWorkerServices services = kvn::system_steam_worker_services();
    services.start_thread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    services.add_shortcut = [](const kvn::steam::Installation&) {
        kvn::steam::Result r;
        r.ok = true;
        r.artwork_written = 3;
        return r;
    };
    kvn::set_steam_worker_services(services);
    draw();
    click(option("Add to Steam"));
    const std::string shown = prompt();
    EXPECT_TRUE(shown.starts_with("Add to Steam | Couldn't start adding the game to Steam: ")) << shown;
    EXPECT_TRUE(shown.ends_with(" | OK:5*")) << shown;
    EXPECT_EQ(kvn::steam_worker_state(), kvn::SteamWorkerState::Idle);
    close_prompt();

    services.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    kvn::set_steam_worker_services(services);
    click(option("Add to Steam"));
    EXPECT_EQ(steam_result_prompt(),
              "Add to Steam | Korvane Tarnixed's Steam shortcut was updated as a non-Steam game, with its artwork. "
              "Open Steam now? | Open Steam:3* | Not now:2");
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
    click(get_prompt_elements().last);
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
    click(get_prompt_elements().last);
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

} // namespace
