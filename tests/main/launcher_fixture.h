#pragma once

// The game's launcher in one UI session per test, on fresh state of the
// modules under it, drawn with the engine's software renderer: the settings
// tabs, both games under digests of the test's ROMs, a mod that adds a game
// mode, a home folder of the test program's own (for the fake Steam folders)
// and the UI with the menus and the game's launcher content. The PNGs go next
// to the test program.

#include "test_support/fresh_menus.h"
#include "test_support/ui_fixture.h"
#include "steam/steam_fixture.h"
#include "core/seams.h"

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

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kvn/game_table.h"
#include "kvn/launcher.h"
#include "kvn/steam/artwork.h"
#include "kvn/steam/worker.h"
#include "launcher_state.h"

namespace launcher_test {

using namespace tarnixui;
namespace fs = std::filesystem;
using steam_test::Bytes;
using steam_test::read_bytes;
using steam_test::VdfBuilder;
using steam_test::write_bytes;

constexpr int W = 640, H = 360;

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

// The home folder, one for the whole run, set before the first test starts any
// thread: the Steam worker reads nothing of the environment, but the test never
// changes it while a worker could run.
inline steam_test::TempFolder& run_home() {
    static steam_test::TempFolder home;
    static const bool set = [] {
        setenv("HOME", home.path().c_str(), 1);
        unsetenv("SteamGameId");
        unsetenv("SteamAppId");
        return true;
    }();
    (void)set;
    return home;
}

// The program's state the launcher reads, made for each test on fresh state of
// the modules under it: settings tabs, both games under digests of the test's
// ROMs, a mod that adds a game mode, the home folder and the UI with the menus
// and the game's launcher content.
class LauncherSession {
public:
    LauncherSession() {
        tarnixui_test::enter_build_folder();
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
    ~LauncherSession() {
        set_file_picker_backend(nullptr);
        stop_ui();
    }
    LauncherSession(const LauncherSession&) = delete;
    LauncherSession& operator=(const LauncherSession&) = delete;

    // First, before any thread: the mod manager's writer starts with the fresh state.
    steam_test::TempFolder& home = run_home();
    // Installed before anything is registered, gone after the UI stops.
    menus_test::FreshMenus fresh;
    platform::FreshState<kvn::detail::LauncherContentState> content;
    Bytes jp_rom, en_rom;
    std::unique_ptr<Rml::SoftwareRenderInterface> renderer;
};

// The running test's session.
inline LauncherSession* session = nullptr;

class GameLauncherTest : public ::testing::Test {
protected:
    GameLauncherTest() { session = &session_; }
    ~GameLauncherTest() override { session = nullptr; }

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
    // A click as the present thread dispatches it: under the UI mutex, which
    // comes before every context's lock.
    void click(Element* e) {
        ASSERT_NE(e, nullptr);
        {
            std::lock_guard lock(ui_mutex());
            e->get_rml_element()->Click();
        }
        draw();
    }
    // The prompt's buttons, as their press handlers run them (a click on the
    // button itself would take the prompt's lock inside its context's, an
    // order that is safe only because the UI mutex is held around both and
    // that ThreadSanitizer cannot tell).
    void press_prompt_confirm() {
        {
            std::lock_guard lock(ui_mutex());
            on_prompt_confirm();
        }
        draw();
    }
    void press_prompt_cancel() {
        {
            std::lock_guard lock(ui_mutex());
            on_prompt_cancel();
        }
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

private:
    LauncherSession session_;
};

// A Steam folder under the test's home folder, gone before and after.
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

} // namespace launcher_test
