// The test game with mods, through the program under the X display: a code
// mod built from C (tests/test_game/mods) with a native library, installed by
// dropping its archive on the launcher, hooks a function of the game, and its
// effect shows in the frame, as does the crosshair it reports; a texture pack
// mod dropped with it replaces a texture of the game while its switch is on.

#include "test_game_fixture.h"

#include "test_support/mod_test_support.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>

using namespace program_test;

namespace {

// The marker: a 16-pixel square at (216, 168) of the game's picture, in the
// colour the game's func_80026500 leaves, yellow; the marker mod's hook makes
// it cyan.
constexpr std::array<int, 3> yellow{255, 255, 0}, cyan{0, 255, 255};
std::array<int, 3> marker_pixel(const Image& image) {
    const Mapping map(image);
    return image.at(int(map.x(223.5)), int(map.y(175.5)));
}

// The rectangle's texture (RGBA16, 32x32, yellow 0xFFC1 at the top left
// and bottom right quadrants, cyan 0x07FF elsewhere) as the RDP's TMEM holds
// it after the game's load block: its rows one after the other from TMEM 0,
// each texel big-endian (the word halves of the odd rows, swapped there,
// change nothing: each 64-bit word is of one colour). Its texture hash: those
// 2048 bytes, then the tile's width, height, TLUT mode, line, size and format.
std::uint64_t rectangle_texture_hash() {
    mod_test::Bytes bytes;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const std::uint16_t texel = (x < 16) == (y < 16) ? 0xFFC1 : 0x07FF;
            bytes.push_back(std::uint8_t(texel >> 8));
            bytes.push_back(std::uint8_t(texel));
        }
    const auto little_endian = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(std::uint8_t(value >> (8 * i)));
    };
    little_endian(32, 2);
    little_endian(32, 2);
    little_endian(0, 4); // no palette
    little_endian(8, 2); // 64-bit words a row
    little_endian(2, 1); // 16 bits a texel
    little_endian(0, 1); // RGBA
    return XXH3_64bits(bytes.data(), bytes.size());
}

constexpr std::array<int, 3> pack_red{255, 0, 0}, pack_blue{0, 0, 255};

// The pack's replacement, twice the native size: red where the native
// texture is yellow, blue where it is cyan; as PNG bytes.
mod_test::Bytes replacement_png() {
    constexpr int size = 64;
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            for (const int c : (x < size / 2) == (y < size / 2) ? pack_red : pack_blue) rgb.push_back(std::uint8_t(c));
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = size;
    png.height = size;
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t length = 0;
    EXPECT_NE(png_image_write_to_memory(&png, nullptr, &length, 0, rgb.data(), 0, nullptr), 0);
    mod_test::Bytes out(length);
    EXPECT_NE(png_image_write_to_memory(&png, out.data(), &length, 0, rgb.data(), 0, nullptr), 0);
    out.resize(length);
    return out;
}

// A mod that is only a texture pack, a ".zid" written in `folder`: its
// database names the rectangle's texture by its hash, and its settings have
// the switch for the pack, off at first.
fs::path write_pack_mod(const fs::path& folder) {
    using namespace mod_test;
    const nlohmann::json schema = {{"options",
                                    {{{"id", "_tarnix_texture_pack_enabled"},
                                      {"name", "Rectangle Texture"},
                                      {"type", "Bool"},
                                      {"default", false}}}}};
    const nlohmann::json manifest =
        mod_test::manifest("test_game_pack", "kvn", {{"display_name", "Rectangle Pack"}, {"config_schema", schema}});
    char hash[17];
    std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(rectangle_texture_hash()));
    const nlohmann::json database = {{"configuration", {{"configurationVersion", 3}, {"hashVersion", 5}}},
                                     {"textures", {{{"path", "rectangle"}, {"hashes", {{"prismo", hash}}}}}}};
    const fs::path pack = folder / "test_game_pack.zid";
    EXPECT_TRUE(write_zip(pack, {{"mod.json", manifest_bytes(manifest)},
                                 {"prismo.json", bytes(database.dump())},
                                 {"rectangle.png", replacement_png()}}));
    return pack;
}

// The archive a player drops: the code mod as a ".nrm" (itself a zip of the
// manifest and the two files the symbol-file writer made), its native
// library for this system, the same library built for another one, and the
// texture pack mod.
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
                                    {"marker_native.dll", library},
                                    {"test_game_pack.zid", read_bytes(write_pack_mod(folder))}}));
    return archive;
}

// The rectangle (x 40 to 104, y 160 to 224 of the game's picture) at its
// quadrants' middles: `first` at the top left and bottom right, `second`
// elsewhere.
bool rectangle_shows(const Image& image, std::array<int, 3> first, std::array<int, 3> second) {
    const Mapping map(image);
    const auto at = [&](double x, double y) { return image.at(int(map.x(x)), int(map.y(y))); };
    return near(at(56, 176), first, 24) && near(at(88, 176), second, 24) && near(at(56, 208), second, 24) &&
           near(at(88, 208), first, 24);
}

class TestGameModsTest : public TestGameTest {
protected:
    // Whether the probe shows an element with this text now; how many.
    int shown_count(Probe& probe, const std::string& text) {
        int count = 0;
        for (const Shown& s : probe.dump()) count += s.text == text && s.width > 0 && s.height > 0;
        return count;
    }
    // The settings' close button: the header's last icon button (the rightmost).
    std::optional<Shown> settings_close_button(Probe& probe, int window_height) {
        std::optional<Shown> close;
        for (const Shown& s : probe.dump())
            if (s.id.rfind("IconButton-", 0) == 0 && s.top < window_height / 4 && (!close || s.left > close->left))
                close = s;
        return close;
    }

    // During play, as a player does: the toggle-menu key (Escape) opens the
    // settings, then the Mods tab and the row of the mod `name`, which is
    // selected. Each click again if it is lost on a loaded machine.
    void open_mod_row(Program& program, Probe& probe, const std::string& name) {
        std::optional<Shown> tab;
        for (int attempt = 0; attempt < 3 && !tab; ++attempt) {
            press("Escape");
            tab = probe.wait_for_text("Mods", 20s);
        }
        ASSERT_TRUE(tab) << program.output();
        for (int attempt = 0; attempt < 3 && shown_count(probe, name) == 0; ++attempt) {
            click(*tab);
            probe.wait_for_text(name, 10s);
        }
        // Selected, its name shows twice: in its row and above its details.
        for (int attempt = 0; attempt < 3 && shown_count(probe, name) < 2; ++attempt) {
            if (std::optional<Shown> row = probe.wait_for_text(name, 10s)) click(*row);
            for (const auto until = Clock::now() + 10s; Clock::now() < until && shown_count(probe, name) < 2;)
                std::this_thread::sleep_for(200ms);
        }
        ASSERT_EQ(shown_count(probe, name), 2) << program.output();
    }

    // The settings' close button, until the settings are gone and the game shows.
    void close_settings_in_game(Probe& probe) {
        for (int attempt = 0; attempt < 3 && shown_count(probe, "Mods") > 0; ++attempt) {
            const std::optional<Image> image = read_window(display, window);
            ASSERT_TRUE(image);
            const std::optional<Shown> close = settings_close_button(probe, image->height);
            ASSERT_TRUE(close);
            click(*close);
            for (const auto until = Clock::now() + 10s; Clock::now() < until && shown_count(probe, "Mods") > 0;)
                std::this_thread::sleep_for(200ms);
        }
        ASSERT_EQ(shown_count(probe, "Mods"), 0) << "the settings stay open";
    }

    // During play: the mod `name`'s row (open_mod_row), its "Configure"
    // button; in its configuration modal the switch of the mod's one option,
    // named `option`, is set to `on`, "Back" closes the modal (which saves the
    // mod's settings to `saved`) and the settings close.
    void set_mod_option(Program& program, Probe& probe, const std::string& name, const std::string& option,
                        const fs::path& saved, bool on) {
        open_mod_row(program, probe, name);
        if (HasFatalFailure()) return;
        const std::string want = std::string("\"_tarnix_texture_pack_enabled\":") + (on ? "true" : "false");
        const auto is_saved = [&] {
            std::string text = read_file(saved);
            text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }),
                       text.end());
            return text.find(want) != std::string::npos;
        };
        // The modal: the name of the mod's one option above its switch, and "Back".
        for (int attempt = 0; attempt < 3 && !is_saved(); ++attempt) {
            for (int again = 0; again < 3 && shown_count(probe, option) == 0; ++again) {
                if (std::optional<Shown> configure = probe.wait_for_text("Configure", 10s)) click(*configure);
                probe.wait_for_text(option, 10s);
            }
            const std::optional<Shown> label = probe.wait_for_text(option, 10s);
            ASSERT_TRUE(label) << program.output();
            std::optional<Shown> toggle, back;
            for (const Shown& s : probe.dump()) {
                if (s.document != label->document) continue;
                if (s.id.rfind("Toggle-", 0) == 0) toggle = s;
                if (s.text == "Back") back = s;
            }
            ASSERT_TRUE(toggle && back) << "no switch or no Back in the mod's configuration modal";
            save_window(on ? "test_game_mods_pack_modal_off" : "test_game_mods_pack_modal_on");
            click(*toggle);
            for (int again = 0; again < 3 && shown_count(probe, option) > 0; ++again) {
                click(*back);
                for (const auto until = Clock::now() + 10s; Clock::now() < until && shown_count(probe, option) > 0;)
                    std::this_thread::sleep_for(200ms);
            }
            for (const auto until = Clock::now() + 10s; Clock::now() < until && !is_saved();)
                std::this_thread::sleep_for(200ms);
        }
        ASSERT_TRUE(is_saved()) << read_file(saved);
        close_settings_in_game(probe);
    }

    // During play: the mod `name`'s row (open_mod_row), then the switch
    // beside its "Configure" button, until the mods list `mods_list` has the
    // mod `id` among its enabled mods or not, as `on` says; the settings close.
    void set_mod_enabled(Program& program, Probe& probe, const std::string& name, const std::string& id,
                         const fs::path& mods_list, bool on) {
        open_mod_row(program, probe, name);
        if (HasFatalFailure()) return;
        const auto is_saved = [&] {
            const nlohmann::json list = nlohmann::json::parse(read_file(mods_list), nullptr, false);
            if (!list.is_object() || !list.contains("enabled_mods") || !list["enabled_mods"].is_array()) return false;
            const nlohmann::json& enabled = list["enabled_mods"];
            return (std::find(enabled.begin(), enabled.end(), id) != enabled.end()) == on;
        };
        for (int attempt = 0; attempt < 3 && !is_saved(); ++attempt) {
            const std::optional<Shown> configure = probe.wait_for_text("Configure", 10s);
            ASSERT_TRUE(configure) << program.output();
            std::optional<Shown> toggle;
            for (const Shown& s : probe.dump())
                if (s.document == configure->document && s.id.rfind("Toggle-", 0) == 0 &&
                    std::abs(s.center_y() - configure->center_y()) < configure->height)
                    toggle = s;
            ASSERT_TRUE(toggle) << "no switch beside Configure";
            click(*toggle);
            for (const auto until = Clock::now() + 10s; Clock::now() < until && !is_saved();)
                std::this_thread::sleep_for(200ms);
        }
        ASSERT_TRUE(is_saved()) << read_file(mods_list);
        save_window(on ? "test_game_mods_pack_enabled" : "test_game_mods_pack_disabled");
        close_settings_in_game(probe);
    }

    // The test game's program in the folder, windowed, with the probe and
    // `env`; its launcher.
    std::pair<Image, Launcher> start_windowed(std::unique_ptr<Program>& started, const TempFolder& folder,
                                              const Probe& probe, const std::string& png,
                                              std::vector<std::string> env = {}, std::vector<std::string> args = {}) {
        env.push_back(probe.environment());
        args.insert(args.begin(), "--windowed");
        return wait_for_launcher(
            started, [&] { return std::make_unique<Program>(KVN_TEST_GAME_PROGRAM_PATH, folder.path(), env, args); },
            png);
    }
};

// Dropped on the launcher, the archive installs the mod and its ".so" beside
// it (the ".dll" stays out); at the game's start the mod loads, its hook on
// the marker's colour is translated from the game's MIPS code and calls the
// native library, and the marker the game draws turns cyan; the crosshair
// the mod steers moves smoothly with Smooth Aiming on (and Mouse Aim off: the
// clicks would steer the game's own reticle into the crosshair's row). A
// second mod, a ".zid" that carries a texture pack for the rectangle, has its
// pack switched on and off during play, by the pack's switch in the mod's
// configuration modal and by the mod's own switch in the Mods tab.
TEST_F(TestGameModsTest, ACodeModFromADroppedArchiveRecoloursTheMarkerAndAPackModsSwitchRetexturesTheRectangle) {
    TempFolder folder;
    const fs::path app = test_game::store_rom(folder.path());
    const fs::path archive = write_marker_archive(folder.path());
    Probe probe(folder.path() / "probe");
    std::unique_ptr<Program> started;
    auto [image, launcher] =
        start_windowed(started, folder, probe, "test_game_mods_launcher", {},
                       {"--set", "enhancements.smooth_aiming=on", "--set", "general.mouse_aim=Off"});
    if (HasFailure()) return;
    Program& program = *started;
    ASSERT_FALSE(launcher.entries.empty());

    probe.send("drop " + archive.string());
    ASSERT_EQ(probe.await("drop"), "dropped\n");
    const fs::path mods = app / "mods";
    for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
        if (fs::exists(mods / "test_game_marker.nrm") && fs::exists(mods / "marker_native.so") &&
            fs::exists(mods / "test_game_pack.zid"))
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(fs::exists(mods / "test_game_marker.nrm")) << program.output();
    ASSERT_TRUE(fs::exists(mods / "marker_native.so")) << program.output();
    ASSERT_TRUE(fs::exists(mods / "test_game_pack.zid")) << program.output();
    EXPECT_FALSE(fs::exists(mods / "marker_native.dll"));
    // The settings open on the Mods tab, which lists the new mods; the
    // header's last button (the rightmost) closes them again.
    ASSERT_TRUE(probe.wait_for_text("Marker Colour")) << program.output();
    ASSERT_TRUE(probe.wait_for_text("Rectangle Pack", 10s)) << program.output();
    const auto launcher_shown = [](const Image& i) { return is_shown(read_launcher(i)); };
    std::optional<Image> listed = wait_for(
        program, [&](const Image& i) { return !launcher_shown(i); }, 20s);
    ASSERT_TRUE(listed && !launcher_shown(*listed));
    save_png(*listed, "test_game_mods_installed");
    std::optional<Image> back;
    for (int attempt = 0; attempt < 3 && !(back && launcher_shown(*back)); ++attempt) {
        const std::optional<Shown> close = settings_close_button(probe, listed->height);
        ASSERT_TRUE(close);
        click(*close);
        back = wait_for(program, launcher_shown, 15s);
    }
    ASSERT_TRUE(back && launcher_shown(*back));

    start_game(program, image, launcher);
    std::optional<Image> frame = wait_for(
        program, [](const Image& i) { return near(marker_pixel(i), cyan, 24); }, start_limit);
    ASSERT_TRUE(frame) << program.output();
    save_png(*frame, "test_game_mods_marker");
    EXPECT_TRUE(near(marker_pixel(*frame), cyan, 24)) << program.output();
    // The rest of the picture is the game's own; the pack mod's switch is
    // off, so the rectangle keeps its native texture.
    EXPECT_GT(find(*frame, is_model).count, 200) << program.output();
    EXPECT_TRUE(rectangle_shows(*frame, yellow, cyan));

    // The mod's button, shown through the UI's exports for mods: its click
    // runs the mod's callback in the game's swap routine, which makes the
    // marker white and hides the button.
    const std::optional<Shown> button = probe.wait_for_text("Recolour");
    ASSERT_TRUE(button) << program.output();
    save_window("test_game_mods_button");
    const auto clicked = [&] {
        return program.output().find("marker mod: clicked in game frame ") != std::string::npos;
    };
    for (int attempt = 0; attempt < 3 && !clicked(); ++attempt) {
        click(*button);
        for (const auto until = Clock::now() + 15s; Clock::now() < until && !clicked();)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(clicked()) << program.output();
    std::optional<Image> white = wait_for(program, [](const Image& i) {
        return near(marker_pixel(i), {255, 255, 255}, 24);
    });
    ASSERT_TRUE(white);
    save_png(*white, "test_game_mods_clicked");
    EXPECT_TRUE(near(marker_pixel(*white), {255, 255, 255}, 24));
    EXPECT_FALSE(probe.wait_for_text("Recolour", 5s));
    const std::string output = program.output();
    EXPECT_EQ(output.find("marker mod: clicked"), output.rfind("marker mod: clicked")) << "one click, one call";

    // During play: the pack mod's own switch turned on in its configuration
    // modal draws the rectangle from the pack's image; the mod switched off in
    // the Mods tab, from the game's own texture again, and on again, from the
    // pack; the pack's switch turned off, from the game's texture.
    struct Step {
        const char* what;
        bool option; // the pack's switch in the mod's settings, else the mod's own
        bool on, pack_drawn;
    };
    for (const Step& step : {Step{"the pack on", true, true, true}, Step{"the mod off", false, false, false},
                             Step{"the mod on", false, true, true}, Step{"the pack off", true, false, false}}) {
        SCOPED_TRACE(step.what);
        if (step.option)
            set_mod_option(program, probe, "Rectangle Pack", "Rectangle Texture",
                           app / "mod_config" / "test_game_pack.json", step.on);
        else
            set_mod_enabled(program, probe, "Rectangle Pack", "test_game_pack", app / "mods.json", step.on);
        if (HasFatalFailure()) return;
        const auto drawn = [&step](const Image& i) {
            return step.pack_drawn ? rectangle_shows(i, pack_red, pack_blue) : rectangle_shows(i, yellow, cyan);
        };
        std::optional<Image> rectangle = wait_for(program, drawn);
        ASSERT_TRUE(rectangle) << program.output();
        std::string png = std::string("test_game_mods_") + step.what;
        std::replace(png.begin(), png.end(), ' ', '_');
        save_png(*rectangle, png);
        EXPECT_TRUE(drawn(*rectangle)) << program.output();
        // The rest of the picture stays the game's.
        EXPECT_TRUE(near(marker_pixel(*rectangle), {255, 255, 255}, 24));
        EXPECT_GT(find(*rectangle, is_model).count, 200);
    }

    // The mod's crosshair, swept 3 units a game frame along y = 60 from x =
    // -60 and reported as its live crosshair: with Smooth Aiming on, reads
    // between two game frames find it moved on from where the game drew it
    // (by its velocity times the part of a game frame since the report);
    // with Smooth Aiming off, only where the game drew it.
    const auto crosshair = [](const Image& i) { return picture::reticle_x_at(i, 60); };
    const picture::Phases smooth = read_phases(program, 40, crosshair, -60, 3);
    std::printf("mod crosshair, Smooth Aiming: %d reads at a game frame's place, %d halfway, %d elsewhere\n",
                smooth.exact, smooth.halfway, smooth.other);
    EXPECT_GE(smooth.halfway + smooth.other, 4) << "the crosshair at:" << smooth.seen;
    save_window("test_game_mods_crosshair");
    probe.send("set smooth enhancements.smooth_aiming=off");
    ASSERT_EQ(probe.await("smooth"), "ok\n");
    std::this_thread::sleep_for(1s);
    const picture::Phases plain = read_phases(program, 12, crosshair, -60, 3);
    std::printf("mod crosshair, no Smooth Aiming: %d reads at a game frame's place, %d halfway, %d elsewhere\n",
                plain.exact, plain.halfway, plain.other);
    EXPECT_EQ(plain.halfway + plain.other, 0) << "the crosshair at:" << plain.seen;
    EXPECT_GE(plain.exact, 5) << "the crosshair at:" << plain.seen;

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
    mod_test::write_folder_mod(app / "mods" / "test_game_pack",
                               {{"mod.json", mod_test::manifest_bytes(mod_test::manifest(
                                                 "test_game_pack", "kvn", {{"display_name", "Big Pack"}}))},
                                {"prismo.json", mod_test::bytes(database)}});
    Probe probe(folder.path() / "probe");
    std::unique_ptr<Program> started;
    auto [image, launcher] = start_windowed(started, folder, probe, "test_game_quit_pack_load");
    if (HasFailure()) return;
    Program& program = *started;
    start_game(program, image, launcher);

    // The game prints the model's place right before it hands over its first frame.
    const auto handed_over = [&] { return program.output().find("test game: model at") != std::string::npos; };
    for (const auto until = Clock::now() + start_limit;
         Clock::now() < until && !handed_over() && !program.wait_exit(0s);)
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
