// The test game with mods, through the program under the X display: a code
// mod built from C (tests/test_game/mods) with a native library, installed by
// dropping its archive on the launcher, hooks a function of the game, and its
// effect shows in the frame.

#include "test_game_fixture.h"

#include "test_support/mod_test_support.h"

#include <cstdio>

using namespace program_test;

namespace {

// The marker: a 16-pixel square at (216, 168) of the game's picture, in the
// colour the game's func_80026500 leaves; the marker mod's hook makes it cyan.
constexpr std::array<int, 3> marker_yellow{255, 255, 0}, marker_cyan{0, 255, 255};
std::array<int, 3> marker_pixel(const Image& image) {
    const Mapping map(image);
    return image.at(int(map.x(223.5)), int(map.y(175.5)));
}

// The archive a player drops: the code mod as a ".nrm" (itself a zip of the
// manifest and the two files the symbol-file writer made), its native
// library for this system, and the same library built for another one.
fs::path write_marker_archive(const fs::path& folder) {
    using namespace mod_test;
    const nlohmann::json manifest = mod_test::manifest(
        "test_game_marker", "kvn",
        {{"display_name", "Marker Colour"}, {"native_libraries", {{"marker_native", {"marker_fill_colour"}}}}});
    const fs::path nrm = folder / "test_game_marker.nrm";
    EXPECT_TRUE(write_zip(nrm, {{"mod.json", manifest_bytes(manifest)},
                                {"mod_binary.bin", read_bytes(fs::path(MARKER_MOD_DIR) / "mod_binary.bin")},
                                {"mod_syms.bin", read_bytes(fs::path(MARKER_MOD_DIR) / "mod_syms.bin")}}));
    const Bytes library = read_bytes(MARKER_NATIVE_PATH);
    const fs::path archive = folder / "marker.zip";
    EXPECT_TRUE(write_zip(archive, {{"test_game_marker.nrm", read_bytes(nrm)},
                                    {"marker_native.so", library},
                                    {"marker_native.dll", library}}));
    return archive;
}

class TestGameModsTest : public TestGameTest {
protected:
    // The test game's program in the folder, windowed, with the probe and
    // `env`; its launcher.
    std::pair<Image, Launcher> start_windowed(std::unique_ptr<Program>& started, const TempFolder& folder,
                                              const Probe& probe, const std::string& png,
                                              std::vector<std::string> env = {}) {
        env.push_back(probe.environment());
        return wait_for_launcher(
            started,
            [&] {
                return std::make_unique<Program>(KVN_TEST_GAME_PROGRAM_PATH, folder.path(), env,
                                                 std::vector<std::string>{"--windowed"});
            },
            png);
    }
};

// Dropped on the launcher, the archive installs the mod and its ".so" beside
// it (the ".dll" stays out); at the game's start the mod loads, its hook on
// the marker's colour is translated from the game's MIPS code and calls the
// native library, and the marker the game draws turns cyan.
TEST_F(TestGameModsTest, ACodeModFromADroppedArchiveHooksTheGameAndItsNativeLibraryRecoloursTheMarker) {
    TempFolder folder;
    const fs::path app = test_game::store_rom(folder.path());
    const fs::path archive = write_marker_archive(folder.path());
    Probe probe(folder.path() / "probe");
    std::unique_ptr<Program> started;
    auto [image, launcher] = start_windowed(started, folder, probe, "test_game_mods_launcher");
    if (HasFailure()) return;
    Program& program = *started;
    ASSERT_FALSE(launcher.entries.empty());

    probe.send("drop " + archive.string());
    ASSERT_EQ(probe.await("drop"), "dropped\n");
    const fs::path mods = app / "mods";
    for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
        if (fs::exists(mods / "test_game_marker.nrm") && fs::exists(mods / "marker_native.so")) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(fs::exists(mods / "test_game_marker.nrm")) << program.output();
    ASSERT_TRUE(fs::exists(mods / "marker_native.so")) << program.output();
    EXPECT_FALSE(fs::exists(mods / "marker_native.dll"));
    // The settings open on the Mods tab, which lists the new mod; the
    // header's last button (the rightmost) closes them again.
    ASSERT_TRUE(probe.wait_for_text("Marker Colour")) << program.output();
    const auto launcher_shown = [](const Image& i) { return is_shown(read_launcher(i)); };
    std::optional<Image> listed = wait_for(program, [&](const Image& i) { return !launcher_shown(i); }, 20s);
    ASSERT_TRUE(listed && !launcher_shown(*listed));
    save_png(*listed, "test_game_mods_installed");
    std::optional<Image> back;
    for (int attempt = 0; attempt < 3 && !(back && launcher_shown(*back)); ++attempt) {
        std::optional<Shown> close;
        for (const Shown& s : probe.dump())
            if (s.id.rfind("IconButton-", 0) == 0 && s.top < listed->height / 4 && (!close || s.left > close->left))
                close = s;
        ASSERT_TRUE(close);
        click(*close);
        back = wait_for(program, launcher_shown, 15s);
    }
    ASSERT_TRUE(back && launcher_shown(*back));

    start_game(program, image, launcher);
    std::optional<Image> frame =
        wait_for(program, [](const Image& i) { return near(marker_pixel(i), marker_cyan, 24); }, start_limit);
    ASSERT_TRUE(frame) << program.output();
    save_png(*frame, "test_game_mods_marker");
    EXPECT_TRUE(near(marker_pixel(*frame), marker_cyan, 24)) << program.output();
    // The rest of the picture is the game's own.
    EXPECT_GT(find(*frame, is_model).count, 200) << program.output();

    // The mod's button, shown through the UI's exports for mods: its click
    // runs the mod's callback in the game's swap routine, which makes the
    // marker white and hides the button.
    const std::optional<Shown> button = probe.wait_for_text("Recolour");
    ASSERT_TRUE(button) << program.output();
    save_window("test_game_mods_button");
    const auto clicked = [&] { return program.output().find("marker mod: clicked in game frame ") != std::string::npos; };
    for (int attempt = 0; attempt < 3 && !clicked(); ++attempt) {
        click(*button);
        for (const auto until = Clock::now() + 15s; Clock::now() < until && !clicked();)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(clicked()) << program.output();
    std::optional<Image> white =
        wait_for(program, [](const Image& i) { return near(marker_pixel(i), {255, 255, 255}, 24); });
    ASSERT_TRUE(white);
    save_png(*white, "test_game_mods_clicked");
    EXPECT_TRUE(near(marker_pixel(*white), {255, 255, 255}, 24));
    EXPECT_FALSE(probe.wait_for_text("Recolour", 5s));
    const std::string output = program.output();
    EXPECT_EQ(output.find("marker mod: clicked"), output.rfind("marker mod: clicked")) << "one click, one call";

    // A quit while the mod's hook runs every frame.
    EXPECT_EQ(quit(program, probe, true), 0);
}

// The marker mod as a folder in the mods folder, its library beside it.
void install_marker_mod(const fs::path& mods) {
    using namespace mod_test;
    const nlohmann::json manifest = mod_test::manifest(
        "test_game_marker", "kvn",
        {{"display_name", "Marker Colour"}, {"native_libraries", {{"marker_native", {"marker_fill_colour"}}}}});
    write_folder_mod(mods / "test_game_marker",
                     {{"mod.json", manifest_bytes(manifest)},
                      {"mod_binary.bin", read_bytes(fs::path(MARKER_MOD_DIR) / "mod_binary.bin")},
                      {"mod_syms.bin", read_bytes(fs::path(MARKER_MOD_DIR) / "mod_syms.bin")}});
    fs::copy_file(MARKER_NATIVE_PATH, mods / "marker_native.so");
}

// Quits at two more moments, neither of which asks (no game code has run, so
// nothing is lost): on the launcher, and while the game's start is loading the
// mods (held in the loading of the marker mod's library, while nothing new is
// presented). The program ends within the watchdog's time with status 0,
// before the game's entry ran.
TEST_F(TestGameModsTest, AQuitOnTheLauncherAndOneDuringAModLoadEndWithStatusZero) {
    TempFolder folder;
    const fs::path app = test_game::store_rom(folder.path());
    install_marker_mod(app / "mods");
    Probe probe(folder.path() / "probe");
    const fs::path hold = folder.path() / "hold";
    fs::create_directories(hold);
    std::unique_ptr<Program> started;
    start_windowed(started, folder, probe, "test_game_quit_launcher");
    if (HasFailure()) return;
    EXPECT_EQ(quit(*started, probe, false), 0);

    auto [image, launcher] =
        start_windowed(started, folder, probe, "test_game_quit_mod_load", {"MARKER_NATIVE_HOLD=" + hold.string()});
    if (HasFailure()) return;
    Program& program = *started;
    start_game(program, image, launcher);
    for (const auto until = Clock::now() + start_limit; Clock::now() < until && !fs::exists(hold / "loading");)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(hold / "loading")) << program.output();
    EXPECT_EQ(quit(program, probe, false), 0);
    EXPECT_EQ(program.output().find("test game: boot"), std::string::npos) << program.output();
}

// A quit during a pack load: a mod carries a texture pack whose database has
// 5,000 entries, which the gfx thread reads (a few seconds under the
// sanitizers) before it draws the game's first frame. The window is closed
// once the game has handed over that frame, and is seen still without it
// afterwards; when the load is done the quit prompt shows, and its "Quit" ends
// the program within the watchdog's time with status 0.
TEST_F(TestGameModsTest, AQuitDuringAPackLoadEndsWithStatusZero) {
    TempFolder folder;
    const fs::path app = test_game::store_rom(folder.path());
    std::string database = R"({"configuration": {"configurationVersion": 3, "hashVersion": 5}, "textures": [)";
    for (int i = 0; i < 5000; ++i) {
        char entry[96];
        std::snprintf(entry, sizeof(entry), R"(%s{"path": "t%d", "hashes": {"prismo": "%016llx"}})", i ? ", " : "", i,
                      static_cast<unsigned long long>(i) * 2654435761ull);
        database += entry;
    }
    database += "]}";
    mod_test::write_folder_mod(
        app / "mods" / "test_game_pack",
        {{"mod.json", mod_test::manifest_bytes(mod_test::manifest("test_game_pack", "kvn", {{"display_name", "Big Pack"}}))},
         {"prismo.json", mod_test::bytes(database)}});
    Probe probe(folder.path() / "probe");
    std::unique_ptr<Program> started;
    auto [image, launcher] = start_windowed(started, folder, probe, "test_game_quit_pack_load");
    if (HasFailure()) return;
    Program& program = *started;
    start_game(program, image, launcher);

    // The game prints the model's place right before it hands over its first frame.
    const auto handed_over = [&] { return program.output().find("test game: model at") != std::string::npos; };
    for (const auto until = Clock::now() + start_limit; Clock::now() < until && !handed_over() && !program.wait_exit(0s);)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(handed_over()) << program.output();
    kill(program.pid(), SIGTERM);
    std::optional<Image> loading = read_window(display, window);
    ASSERT_TRUE(loading);
    save_png(*loading, "test_game_quit_pack_loading");
    EXPECT_EQ(find(*loading, is_model).count, 0) << "the first frame was drawn before the quit";
    EXPECT_EQ(quit(program, probe, true, true), 0);
}

} // namespace
