// The launcher and the game-mode chooser drawn through the renderer hooks and
// the UI's real render interface on the Vulkan device, with the thumbnails
// decoded from the encoded bytes the game and a mod hand over.

#include "gpu_fixture.h"
#include "test_support/settings_tabs_fixture.h"

#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/menus/game_mode_menu.h>
#include <tarnixui/menus/launcher.h>
#include <tarnixui/menus/menus.h>
#include <tarnixui/renderer_hooks.h>

#include <tarnix/game_registry.h>
#include <tarnix/mods.h>

#include <Rml/Element.h>
#include <Rml/SoftwareRenderInterface.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using namespace tarnixui;
using namespace grael;
namespace fs = std::filesystem;

// A single test goes from registration to pixels. It sets up the tabs, a game and one game-mode
// mod, starts the UI through the init hook and compares colours read back from the render target.
// Each thumbnail is one solid colour, so a pixel at its centre shows whether the right image was
// decoded. The game, the mod scan and the menu services are in place before start_ui(), and the
// expected colours are computed from the theme. W and H match the fixture's default size.
constexpr std::uint32_t W = 1280, H = 720;

std::array<int, 3> over_black(int index) { return menus_test::theme_over(index); }
using menus_test::expect_near;

std::string output(const std::string& name) { return menus_test::gpu_output(name); }

// A PNG file's bytes: 16 by 16 pixels of one colour.
std::vector<std::uint8_t> solid_png(const std::string& name, std::array<std::uint8_t, 3> rgb) {
    // Alpha is 255 throughout, so the image covers what lies under it and its centre can be
    // compared with the plain colour.
    std::vector<unsigned char> rgba;
    for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {rgb[0], rgb[1], rgb[2], 255});
    const std::string path = output(name);
    EXPECT_TRUE(Rml::SavePng(path, 16, 16, rgba));
    // SavePng writes to a path, so the encoded bytes are read back from that file. A file that
    // cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LauncherGpuTest : public menus_test::MenusGpuTest {};

TEST_F(LauncherGpuTest, LauncherAndGameModeChooserWithDecodedThumbnails) {
    // Builds the shared settings tabs first; the Controls and Mods tabs are then added after them.
    menus_test::tabs();
    config::create_controls_tab("Controls");
    config::create_mods_tab("Mods");
    install_menus();
    config::finalize();
    tarnix::set_project_version({0, 2, 12, ""});
    programconfig::set_program_name("Korvane");

    // Kept in a local because the same bytes are used twice, in the game's definition and in the
    // call that shows the chooser.
    const std::vector<std::uint8_t> game_thumb = solid_png("gpu_game_thumbnail", {200, 40, 40});
    tarnix::GameDefinition game;
    game.internal_name = "KORVANE TEST";
    game.display_name = "Test Game";
    game.game_id = "kvn_gpu";
    game.mod_game_id = "kvn_gpu_mods";
    game.thumbnail_image = game_thumb;
    tarnix::register_game(game);

    tarnix::mods::register_mod_game_id(game.mod_game_id);
    tarnix::mods::initialize_mod_paths();
    const fs::path mod = tarnix::get_mods_folder_path() / "mode";
    fs::create_directories(mod);
    // The stream is a temporary, destroyed at the end of the statement, so the manifest is flushed
    // and closed before scan_mods() runs.
    std::ofstream(mod / "mod.json") << nlohmann::json{
        {"game_id", game.mod_game_id}, {"id", "mode"},           {"display_name", "Mode Mod"},
        {"version", "1.0.0"},          {"authors", {"someone"}}, {"minimum_tarnix_version", "0.0.0"},
        {"custom_gamemode", true}}.dump();
    const std::vector<std::uint8_t> mod_thumb = solid_png("gpu_mod_thumbnail", {40, 200, 60});
    std::ofstream(mod / "thumb.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(mod_thumb.data()), std::streamsize(mod_thumb.size()));
    tarnix::mods::scan_mods();
    // Exactly one mode mod must be found, or the two chooser entries checked below would not be
    // there.
    ASSERT_EQ(tarnix::mods::count_game_mode_mods(game.mod_game_id, false), 1u);

    UiServices services;
    fill_menu_services(services);
    register_services(services);
    start_ui();

    menus_test::Frame launcher = draw("launcher_gpu");
    // Tolerances of 1 and 2 allow for the integer division in the expected value, which drops the
    // fraction.
    const std::array<int, 3> background = over_black(theme::Background1);
    expect_near(launcher.at(int(W) - 2, 2), background, 1, "launcher background");
    expect_near(launcher.at(int(W) / 2, int(H) - 2), background, 1, "launcher background");
    // The title's letters in Primary somewhere on its line at a quarter of the height.
    const std::array<int, 3> primary = over_black(theme::Primary);
    // Searches columns 520 to 759 and rows 160 to 199 and stops at the first match. One pixel
    // within 8 per channel is enough, because blended letter edges do not match.
    bool title = false;
    for (int x = int(W) / 2 - 120; x < int(W) / 2 + 120 && !title; ++x)
        for (int y = int(H) / 4 - 20; y < int(H) / 4 + 20 && !title; ++y) {
            std::array<int, 3> p = launcher.at(x, y);
            title = std::abs(p[0] - primary[0]) <= 8 && std::abs(p[1] - primary[1]) <= 8 &&
                    std::abs(p[2] - primary[2]) <= 8;
        }
    EXPECT_TRUE(title) << "no Primary title letters";

    // The chooser over the launcher, its two thumbnails decoded from their bytes.
    ContextId context = get_launcher_context_id();
    // The launcher's context is open only while its menu is changed, and is closed again before
    // frames are drawn.
    context.open();
    get_launcher_menu()->show_game_mode_menu(game.game_id, game.display_name, game_thumb);
    context.close();
    menus_test::Frame chooser = draw("game_mode_menu_gpu", 4);
    GameModeMenu* menu = get_launcher_menu()->get_game_mode_menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->get_options().size(), 2u);
    const std::array<std::array<int, 3>, 2> thumbs = {{{200, 40, 40}, {40, 200, 60}}};
    for (std::size_t i = 0; i < 2; ++i) {
        Rml::Element* image = menu->get_options()[i]->get_image()->get_rml_element();
        Rml::Vector2f at = image->GetAbsoluteOffset(Rml::BoxArea::Border);
        Rml::Vector2f size = image->GetBox().GetSize(Rml::BoxArea::Border);
        // 120 dp at this height is 120 * 720 / 1080 = 80 pixels.
        EXPECT_NEAR(size.x, 120 * H / 1080.0f, 0.5f);
        expect_near(chooser.at(int(at.x + size.x / 2), int(at.y + size.y / 2)), thumbs[i], 2,
                    "thumbnail " + std::to_string(i));
    }
    // Where nothing of the chooser is drawn: ModalOverlay over the launcher's background.
    const Color* overlay = get_theme_color(theme::ModalOverlay);
    const int oc[3] = {overlay->r, overlay->g, overlay->b};
    std::array<int, 3> want{};
    for (int c = 0; c < 3; ++c) want[c] = (oc[c] * overlay->a + background[c] * (255 - overlay->a)) / 255;
    expect_near(chooser.at(int(W) - 2, 2), want, 2, "overlay");

    // Stops the UI through the hook, as a renderer application would. The fixture's TearDown()
    // then finds it stopped and does not shut it down again.
    get_shutdown_hook()();
    EXPECT_FALSE(is_ui_started());
}

} // namespace
