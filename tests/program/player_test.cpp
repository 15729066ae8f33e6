// What a player does in the settings, through the fixture program on the X
// display: the probe says where the UI's elements are and gives the program a
// virtual game controller; xdotool clicks and types into the window.

#include "fixture_rom.h"
#include "program_fixture.h"

#include "test_support/mod_test_support.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using namespace program_test;
using nlohmann::json;

// Polls `done` until it holds or the limit passes.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

// Where the window's image is brightest inside `box` (a label's glyphs).
int brightest_in(const Image& image, const Shown& box) {
    int most = 0;
    for (int y = std::max(0, int(box.top)); y < int(box.top + box.height) && y < image.height; ++y)
        for (int x = std::max(0, int(box.left)); x < int(box.left + box.width) && x < image.width; ++x)
            for (int channel : image.at(x, y)) most = std::max(most, channel);
    return most;
}
int brightness(std::array<int, 3> p) { return p[0] + p[1] + p[2]; }

class PlayerTest : public ProgramTest {
protected:
    // The fixture program with the probe, up to its launcher.
    bool start(const TempFolder& folder, std::vector<std::string> args = {"--windowed"}) {
        probe = std::make_unique<Probe>(folder.path() / "probe");
        wait_for_launcher(
            program,
            [&] {
                return std::make_unique<Program>(KVN_FIXTURE_PROGRAM_PATH, folder.path(),
                                                 std::vector<std::string>{probe->environment()}, args);
            },
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_launcher");
        return !HasFailure();
    }
    // Clicks the element `match` picks, once it shows.
    void click_on(const std::function<bool(const Shown&)>& match, const std::string& what) {
        std::optional<Shown> found = probe->wait_for(match);
        ASSERT_TRUE(found) << what << " did not show; output:\n" << program->output();
        click(*found);
    }
    void click_text(const std::string& text) {
        click_on([&](const Shown& s) { return s.text == text; }, "\"" + text + "\"");
    }
    void click_id(const std::string& id) {
        click_on([&](const Shown& s) { return s.id == id; }, id);
    }
    // Whether the window shows bright pixels inside the element's box, polled:
    // the probe sees the UI before a frame with it has been presented.
    bool drawn(const Shown& element) {
        return eventually([&] {
            if (window == 0) window = find_window(display, program->pid());
            std::optional<Image> image = window != 0 ? read_window(display, window) : std::nullopt;
            if (!image) return false;
            for (int y = std::max(0, int(element.top)); y < int(element.top + element.height) && y < image->height; ++y)
                for (int x = std::max(0, int(element.left)); x < int(element.left + element.width) && x < image->width;
                     ++x)
                    for (int channel : image->at(x, y))
                        if (channel > 150) return true;
            return false;
        });
    }
    // The window once it has settled: the same picture three reads in a row
    // (the probe sees a prompt close before the frame without it is shown).
    std::optional<Image> settled_window() {
        std::optional<Image> last;
        int same = 0;
        for (const auto end = Clock::now() + 20s; same < 2 && Clock::now() < end;) {
            std::this_thread::sleep_for(300ms);
            std::optional<Image> now = read_window(display, window);
            same = now && last && now->rgb == last->rgb ? same + 1 : 0;
            last = now;
        }
        return last;
    }
    // The window once a prompt holding `inside` (its texts and its button, as
    // the probe places them) is presented over what `before` showed: their
    // glyphs drawn, and around the box everything dimmed by its backdrop.
    std::optional<Image> wait_for_prompt(const Image& before, const std::vector<Shown>& inside) {
        float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
        for (const Shown& s : inside) {
            left = std::min(left, s.left), top = std::min(top, s.top);
            right = std::max(right, s.left + s.width), bottom = std::max(bottom, s.top + s.height);
        }
        const auto around = [&](const Image& image) {
            long long sum = 0;
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x)
                    if (x < left - 60 || x > right + 60 || y < top - 60 || y > bottom + 60)
                        sum += brightness(image.at(x, y));
            return sum;
        };
        const long long was = around(before);
        const auto presented = [&](const Image& image) {
            if (image.width != before.width || image.height != before.height) return false;
            for (const Shown& s : inside)
                if (brightest_in(image, s) <= 150) return false;
            return around(image) * 10 < was * 8;
        };
        std::optional<Image> image = wait_for(*program, presented);
        if (image && presented(*image)) return image;
        return std::nullopt;
    }
    // Whether no shown element has `text` any more, polled.
    bool gone(const std::string& text) {
        return eventually([&] {
            for (const Shown& s : probe->dump())
                if (s.text == text) return false;
            return true;
        });
    }
    void expect_running() {
        EXPECT_FALSE(program->wait_exit(0s)) << "the program ended; output:\n" << program->output();
    }

    std::unique_ptr<Probe> probe;
    std::unique_ptr<Program> program;
};

json binding(int type, int id) { return {{"input_type", type}, {"input_id", id}}; }

json mappings_of(const json& controls, const std::string& profile) {
    for (const json& p : controls.at("profiles"))
        if (p.at("key") == profile) return p.at("mappings");
    return {};
}

// Settings › Controls: a controller button bound through the scan (a virtual
// pad's Y), a key bound on the keyboard view, a row cleared, and the tab left:
// the program keeps running and controls.json holds all three.
TEST_F(PlayerTest, RebindingAndClearingOnTheControlsTabEndUpInControlsJson) {
    TempFolder folder;
    if (!start(folder)) return;
    probe->send("pad");
    ASSERT_EQ(probe->await("pad"), "ok\n");

    click_text("Settings");
    click_text("Controls");
    // The controller view first: slot 0 of Up takes the pad's Y. The rows
    // chosen are those the page shows without scrolling at this window size.
    // Each step waits for the UI to show the last one: under a sanitizer a
    // frame of the software renderer takes a good part of a second.
    std::optional<Shown> up = probe->wait_for_id("BindingButton (Up Binding 0)");
    ASSERT_TRUE(up) << program->output();
    const std::string up_before = probe->text_inside(*up);
    click(*up);
    ASSERT_TRUE(probe->wait_scanning(true)) << "no scan; output:\n" << program->output();
    expect_running();
    probe->send("button 3 1");
    std::this_thread::sleep_for(200ms);
    probe->send("button 3 0");
    ASSERT_TRUE(probe->wait_scanning(false)) << program->output();
    EXPECT_TRUE(eventually([&] { return probe->text_inside(*up) != up_before; }));
    const std::string up_rebound = probe->text_inside(*up);
    save_window("player_controls_controller");

    // The keyboard view: slot 1 of Down takes G, and Left's row is cleared.
    click_on([](const Shown& s) { return s.id.rfind("IconToggle-", 0) == 0; }, "the device toggle");
    ASSERT_TRUE(eventually([&] { return probe->text_inside(*up) != up_rebound; })) << "still the controller view";
    std::optional<Shown> down = probe->wait_for_id("BindingButton (Down Binding 1)");
    ASSERT_TRUE(down);
    click(*down);
    ASSERT_TRUE(probe->wait_scanning(true)) << "no scan; output:\n" << program->output();
    key("g");
    ASSERT_TRUE(probe->wait_scanning(false)) << program->output();
    std::optional<Shown> left = probe->wait_for_id("BindingButton (Left Binding 0)");
    ASSERT_TRUE(left);
    ASSERT_NE(probe->text_inside(*left), "");
    // Left's clear button: the row's icon button, right of its bindings.
    click_on(
        [&](const Shown& s) {
            return s.id.rfind("IconButton-", 0) == 0 && s.left > left->left &&
                   std::abs(s.center_y() - left->center_y()) < 8;
        },
        "Left's clear button");
    EXPECT_TRUE(eventually([&] { return probe->text_inside(*left).empty(); }));
    save_window("player_controls_keyboard");
    expect_running();

    // Leaving the tab writes the file.
    const fs::path file = program->work() / "controls.json";
    const std::string before = read_file(file);
    click_text("General");
    EXPECT_TRUE(eventually([&] { return read_file(file) != before; })) << "controls.json was not written";
    expect_running();
    const json controls = json::parse(read_file(file));
    const json controller = mappings_of(controls, "controller_sp");
    const json keyboard = mappings_of(controls, "keyboard_sp");
    // Up, Down and Left are the stick's Y_AXIS_POS, Y_AXIS_NEG and X_AXIS_NEG.
    EXPECT_EQ(controller.at("Y_AXIS_POS").at(0), binding(3, 3)) << controller.dump(); // SDL's Y button
    EXPECT_EQ(keyboard.at("Y_AXIS_NEG").at(1), binding(1, 10)) << keyboard.dump();  // SDL_SCANCODE_G
    EXPECT_EQ(keyboard.at("X_AXIS_NEG"), json::array({binding(0, 0), binding(0, 0)})) << keyboard.dump();
    const std::string output = program->output();
    EXPECT_EQ(output.find("UI context"), std::string::npos) << output;
    // No build ships assets/tarnix.rcss, and the base sheet's one-colon :before is no news either.
    EXPECT_EQ(output.find("tarnix.rcss"), std::string::npos) << output;
    EXPECT_EQ(output.find("before"), std::string::npos) << output;
}

// Settings' Reset with no game running restarts the program at once: no
// question first; the process ends and one new process starts with the same
// arguments.
TEST_F(PlayerTest, ResetWithoutAGameRestartsAtOnce) {
    TempFolder folder;
    const fs::path log = folder.path() / "fixture.log";
    probe = std::make_unique<Probe>(folder.path() / "probe");
    wait_for_launcher(
        program,
        [&] {
            fs::remove(log);
            return std::make_unique<Program>(
                KVN_FIXTURE_PROGRAM_PATH, folder.path(),
                std::vector<std::string>{probe->environment(), "KVN_FIXTURE_LOG=" + log.string()},
                std::vector<std::string>{"--windowed"});
        },
        "player_reset_launcher");
    if (HasFailure()) return;
    click_text("Settings");
    // The header's icon buttons, left to right: Quit, Reset, close.
    std::vector<Shown> header;
    ASSERT_TRUE(eventually([&] {
        header.clear();
        for (const Shown& s : probe->dump())
            if (s.id.rfind("IconButton-", 0) == 0 && s.top < 100 && s.width > 0) header.push_back(s);
        return header.size() == 3;
    })) << program->output();
    std::sort(header.begin(), header.end(), [](const Shown& a, const Shown& b) { return a.left < b.left; });
    click(header[1]);

    const std::optional<int> status = program->wait_exit(exit_limit);
    ASSERT_TRUE(status) << "still running after Reset; output:\n" << program->output();
    EXPECT_EQ(*status, 0) << program->output();
    std::vector<std::string> lines;
    EXPECT_TRUE(eventually([&] { return (lines = lines_of(log)).size() >= 2; }, 30s));
    ASSERT_EQ(lines.size(), 2u) << "one new process, and no game ran";
    std::istringstream second(lines[1]);
    std::string word;
    long long pid = 0;
    second >> word >> pid;
    EXPECT_EQ(word, "start");
    EXPECT_NE(pid, program->pid());
    EXPECT_EQ(lines[1].substr(lines[1].find(' ', 6) + 1), lines[0].substr(lines[0].find(' ', 6) + 1));
    if (pid > 0) {
        kill(pid_t(pid), SIGTERM);
        const auto end = Clock::now() + exit_limit;
        while (kill(pid_t(pid), 0) == 0 && Clock::now() < end) std::this_thread::sleep_for(50ms);
        kill(pid_t(pid), SIGKILL);
    }
}

// A saved choice of D3D12, which this system lacks: the program starts on
// Vulkan, says once over the launcher which API it uses and why, and the
// Graphics tab shows the choice as not available; graphics.json stays as the
// player left it.
TEST_F(PlayerTest, ASavedD3D12ChoiceStartsOnVulkanWithOneMessageAndStaysSaved) {
    TempFolder folder;
    fs::create_directories(folder.path() / "work");
    std::ofstream(folder.path() / "work" / "portable.txt") << "portable\n";
    const std::string saved = "{\n    \"api_option\": \"D3D12\",\n    \"wm_option\": \"Windowed\"\n}\n";
    std::ofstream(folder.path() / "work" / "graphics.json", std::ios::binary) << saved;
    probe = std::make_unique<Probe>(folder.path() / "probe");
    program = std::make_unique<Program>(KVN_FIXTURE_PROGRAM_PATH, folder.path(),
                                        std::vector<std::string>{probe->environment()}, std::vector<std::string>{});
    const std::string text = "D3D12 is not available on this system, so the game runs on Vulkan. The Graphics API "
                             "setting stays D3D12; choose Auto or Vulkan in Settings > Graphics to start on it "
                             "without this message.";
    std::optional<Shown> message = probe->wait_for_text(text);
    ASSERT_TRUE(message) << program->output();
    EXPECT_TRUE(probe->wait_for_text("Graphics API"));
    EXPECT_TRUE(drawn(*message)) << "the message was never drawn";
    save_window("player_d3d12_notice");
    const std::string output = program->output();
    EXPECT_NE(output.find("Unable to initialize a D3D12 device. Falling back to Vulkan.\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("Unable to initialize D3D12"), std::string::npos) << output;

    // Read, it goes, and it does not come back.
    click_text("OK");
    EXPECT_TRUE(gone(text)) << "the message stays";
    std::this_thread::sleep_for(2s);
    for (const Shown& s : probe->dump()) EXPECT_NE(s.text, text) << "shown a second time";

    click_text("Settings");
    click_text("Graphics");
    std::optional<Shown> status = probe->wait_for_text("D3D12 not available (no Direct3D 12 on this system)");
    ASSERT_TRUE(status) << program->output();
    EXPECT_TRUE(drawn(*status));
    // The reason wraps beside the row's choices, which keep the spacing of a
    // row without one (Resolution's): a long reason does not squeeze them.
    std::optional<Shown> vulkan = probe->wait_for([&](const Shown& s) {
        return s.text == "Vulkan" && s.left < status->left && std::abs(s.center_y() - status->center_y()) < 20;
    });
    ASSERT_TRUE(vulkan);
    std::optional<Shown> resolution = probe->wait_for_text("Resolution");
    ASSERT_TRUE(resolution);
    // Auto is a choice of both rows: it takes the same width in each.
    std::optional<Shown> api_auto, resolution_auto;
    for (const Shown& s : probe->dump()) {
        if (s.text != "Auto") continue;
        if (std::abs(s.center_y() - vulkan->center_y()) < 8) api_auto = s;
        if (s.top > resolution->top && s.top < resolution->top + 3 * resolution->height) resolution_auto = s;
    }
    ASSERT_TRUE(api_auto && resolution_auto);
    EXPECT_NEAR(api_auto->width, resolution_auto->width, 0.5f) << "the reason squeezes the choices";
    EXPECT_GE(status->left, vulkan->left + vulkan->width + 1) << "the reason runs into the choices";
    save_window("player_d3d12_graphics_tab");
    expect_running();
    EXPECT_EQ(read_file(folder.path() / "work" / "graphics.json"), saved);
}

// One program start, as a player sees it: a prompt over the launcher hides
// what lies behind its box and dims the rest; then Settings › Graphics, whose
// rows outnumber what the modal holds, at 1280x720 and at 800x500: the tabs
// keep their height above the rows and the Apply button stays in the window.
TEST_F(PlayerTest, APromptHidesTheLauncherAndTheGraphicsPageFitsAtTwoSizes) {
    TempFolder folder;
    if (!start(folder)) return;
    std::optional<Shown> steam = probe->wait_for_text("Add to Steam");
    ASSERT_TRUE(steam) << program->output();
    ASSERT_TRUE(drawn(*steam));
    const std::optional<Image> launcher = settled_window();
    ASSERT_TRUE(launcher);

    // No Steam on this machine: the launcher answers with a prompt.
    click(*steam);
    const std::string text = "Steam wasn't found on this computer.";
    std::optional<Shown> content = probe->wait_for_text(text);
    ASSERT_TRUE(content) << program->output();
    std::optional<Shown> ok = probe->wait_for_text("OK");
    ASSERT_TRUE(ok);
    ASSERT_TRUE(drawn(*content));
    std::optional<Image> prompt = wait_for(*program, [&](const Image& image) {
        return brightest_in(image, *content) > 150 && brightest_in(image, *ok) > 150;
    });
    ASSERT_TRUE(prompt);
    save_png(*prompt, "player_prompt_over_launcher");
    // Wherever the launcher's bright text lies behind the box, away from the box's own
    // text, button and divider, the prompt shows the box's colour alone.
    std::optional<Shown> header = probe->wait_for_text("Add to Steam");
    ASSERT_TRUE(header);
    const std::array<int, 3> box = prompt->at(int(content->left) + 2, int(header->top) - 4);
    auto inside = [](const Shown& r, int x, int y, int grow_x, int grow_y) {
        return x >= r.left - grow_x && x < r.left + r.width + grow_x && y >= r.top - grow_y &&
               y < r.top + r.height + grow_y;
    };
    int behind = 0, showing = 0;
    for (int y = int(header->top) - 8; y < int(ok->top + ok->height) + 16; ++y)
        for (int x = int(content->left); x < int(content->left + content->width); ++x) {
            const bool own = (y >= header->top - 2 && y < header->top + header->height + 2) ||
                             (y >= content->top - 2 && y < content->top + content->height + 2) ||
                             (y >= content->top + content->height + 2 && y < ok->top - 12) || // the divider
                             inside(*ok, x, y, 80, 24);                                       // the button
            if (own || brightness(launcher->at(x, y)) < 300) continue;
            ++behind;
            const std::array<int, 3> p = prompt->at(x, y);
            for (std::size_t c = 0; c < 3; ++c)
                if (std::abs(p[c] - box[c]) > 2) {
                    ++showing;
                    break;
                }
        }
    EXPECT_GT(behind, 100) << "too little of the launcher's text lies behind the box";
    EXPECT_EQ(showing, 0) << "the launcher shows through the prompt's box";
    // Around the box: the backdrop dims the launcher (its title among it).
    for (auto [x, y] : {std::pair{4, 4}, std::pair{launcher->width - 4, 4}, std::pair{4, launcher->height - 4}})
        EXPECT_LT(brightness(prompt->at(x, y)), brightness(launcher->at(x, y))) << "not dimmed at " << x << "," << y;
    click(*ok);
    ASSERT_TRUE(gone(text)) << "the prompt stays";

    click_text("Settings");
    click_text("Graphics");
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{800, 500}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::string size = std::to_string(w) + " " + std::to_string(h);
        ASSERT_EQ(std::system(("xdotool windowsize " + std::to_string(window) + " " + size).c_str()), 0);
        // The page once laid out for the size: the Apply button's label inside the window.
        std::optional<Shown> apply, tab, row;
        ASSERT_TRUE(eventually([&] {
            apply = tab = row = std::nullopt;
            for (const Shown& s : probe->dump()) {
                if (s.text == "Apply") apply = s;
                if (s.text == "Graphics" && s.top < h / 4) tab = s;
                if (s.text == "Graphics API") row = s;
            }
            return apply && tab && row && apply->top + apply->height < h && apply->left + apply->width < w;
        })) << "the Apply button is outside the " << size << " window; output:\n" << program->output();
        std::optional<Image> image = wait_for(*program, [&](const Image& i) {
            return i.width == w && i.height == h && brightest_in(i, *apply) > 80;
        });
        ASSERT_TRUE(image);
        save_png(*image, "player_graphics_page_" + std::to_string(w) + "x" + std::to_string(h));
        EXPECT_EQ(image->width, w);
        EXPECT_EQ(image->height, h);
        EXPECT_GT(brightest_in(*image, *apply), 80) << "the Apply button's label is not drawn"; // dim: nothing to apply
        // Clear of the window's bottom edge, by the modal's margin and the footer's.
        EXPECT_LT(apply->top + apply->height, h - 16.f) << "the Apply button sits on the window's edge";
        // The first row starts under the tabs, whose labels are not squeezed.
        EXPECT_GE(row->top, tab->top + tab->height) << "the rows start inside the tabs";
        EXPECT_GT(tab->top, 0.f);
    }
    expect_running();
}

// A stored ROM that stops loading after the launcher listed it (here: cut
// short while the program runs): starting it reports the failure, its copy is
// gone, and the launcher offers Load ROM instead of a start that would fail again.
TEST_F(PlayerTest, AStoredRomThatFailsAtGameStartIsReportedAndNoLongerOffered) {
    TempFolder folder;
    const fs::path rom = store_fixture_rom(folder.path()) / (std::string(fixture_game_id) + ".z64");
    if (!start(folder)) return;
    std::optional<Shown> start_game = probe->wait_for_text("Start Game");
    ASSERT_TRUE(start_game) << program->output();
    const std::optional<Image> launcher = settled_window();
    ASSERT_TRUE(launcher);
    fs::resize_file(rom, 0x100000);
    click(*start_game);
    const std::string text = "Error opening stored ROM! Please restart this program.";
    EXPECT_TRUE(eventually([&] { return program->output().find(text) != std::string::npos; }))
        << program->output();
    // Xvfb gives SDL's message box nothing to open with: the text shows in the UI's
    // prompt over the launcher, which is drawn again.
    std::optional<Shown> shown = probe->wait_for_text(text);
    ASSERT_TRUE(shown) << "no prompt; output:\n" << program->output();
    std::optional<Shown> ok = probe->wait_for_text("OK");
    ASSERT_TRUE(ok);
    std::optional<Image> prompt = wait_for_prompt(*launcher, {*shown, *ok});
    ASSERT_TRUE(prompt) << "the prompt was not drawn";
    save_png(*prompt, "player_stored_rom_failed");
    click(*ok);
    if (!probe->wait_for_text("Load ROM")) {
        save_window("player_stored_rom_no_launcher");
        std::string texts;
        for (const Shown& s : probe->dump()) texts += s.id + "|" + s.text + "\n";
        ADD_FAILURE() << "no Load ROM; shown:\n" << texts << "output:\n" << program->output();
    }
    EXPECT_TRUE(gone("Start Game")) << "Start Game is still offered";
    EXPECT_FALSE(fs::exists(rom)) << "the failing copy is kept";
    expect_running();
}

// The launcher's Load ROM, the picker choosing an empty file: the error box
// cannot open on this X server (it has no core fonts the box can use), so its
// text shows in the UI's own prompt over the launcher, drawn; OK closes it,
// the program runs on and the launcher still offers Load ROM.
TEST_F(PlayerTest, ARomErrorWhoseBoxCannotOpenShowsInTheUisPrompt) {
    TempFolder folder;
    if (!start(folder)) return;
    const fs::path empty = folder.path() / "empty.z64";
    write_text(empty, "");
    probe->send("pick " + empty.string());
    ASSERT_EQ(probe->await("pick"), "ok\n");
    const std::optional<Image> launcher = settled_window();
    ASSERT_TRUE(launcher);
    click_text("Load ROM");
    const std::string text = "This ROM file is empty.";
    std::optional<Shown> shown = probe->wait_for_text(text);
    ASSERT_TRUE(shown) << program->output();
    std::optional<Shown> ok = probe->wait_for_text("OK");
    ASSERT_TRUE(ok);
    std::optional<Image> prompt = wait_for_prompt(*launcher, {*shown, *ok});
    ASSERT_TRUE(prompt) << "the prompt was not drawn";
    save_png(*prompt, "player_rom_error_prompt");
    EXPECT_NE(program->output().find("[ERROR] " + text), std::string::npos) << program->output();
    click(*ok);
    EXPECT_TRUE(gone(text)) << "the prompt stays";
    std::optional<Shown> load = probe->wait_for_text("Load ROM");
    ASSERT_TRUE(load);
    EXPECT_TRUE(drawn(*load));
    expect_running();
}

// The launcher's Load ROM when the file picker cannot start: its box, titled
// "Couldn't open the file picker", cannot open on this X server either, so
// the title and the picker's reason show in the UI's prompt over the
// launcher; OK closes it and nothing else happens.
TEST_F(PlayerTest, AFilePickerThatCannotStartIsReportedInTheUisPrompt) {
    TempFolder folder;
    if (!start(folder)) return;
    const std::string reason = "no portal and no display for the dialog";
    probe->send("picker-fails " + reason);
    ASSERT_EQ(probe->await("picker-fails"), "ok\n");
    const std::optional<Image> launcher = settled_window();
    ASSERT_TRUE(launcher);
    click_text("Load ROM");
    std::optional<Shown> text = probe->wait_for_text(reason);
    ASSERT_TRUE(text) << program->output();
    std::optional<Shown> header = probe->wait_for_text("Couldn't open the file picker");
    std::optional<Shown> ok = probe->wait_for_text("OK");
    ASSERT_TRUE(header && ok);
    EXPECT_EQ(header->document, text->document);
    std::optional<Image> prompt = wait_for_prompt(*launcher, {*header, *text, *ok});
    ASSERT_TRUE(prompt) << "the prompt was not drawn";
    save_png(*prompt, "player_file_picker_error_prompt");
    EXPECT_NE(program->output().find("Couldn't open the file picker: " + reason), std::string::npos)
        << program->output();
    click(*ok);
    EXPECT_TRUE(gone(reason)) << "the prompt stays";
    std::optional<Shown> load = probe->wait_for_text("Load ROM");
    ASSERT_TRUE(load);
    EXPECT_TRUE(drawn(*load));
    expect_running();
}

// The texts shown below `top` on the topmost document that shows `anchor`,
// and the first of them that lies inside the window.
struct Page {
    std::string texts;
    std::optional<Shown> first;
};
Page page_below(const std::vector<Shown>& shown, const Shown& anchor, float top, int height) {
    Page page;
    for (const Shown& s : shown) {
        if (s.document != anchor.document || s.text.empty() || s.top < top || s.width <= 0 || s.height <= 0) continue;
        page.texts += s.text + "\n";
        if (!page.first && s.top + s.height < height) page.first = s;
    }
    return page;
}

// Settings, each tab in turn as a player opens them: its label stays in the
// header and the page below it changes to its own rows, drawn (each saved to
// look at). A value chosen on the Graphics tab and not applied asks first when
// the next tab is chosen; Discard opens it and leaves graphics.json as it was.
TEST_F(PlayerTest, EachSettingsTabShowsItsOwnPageAndAnUnappliedChangeAsksFirst) {
    TempFolder folder;
    if (!start(folder)) return;
    click_text("Settings");
    const char* const tabs[] = {"General", "Graphics", "Controls", "Sound", "Mods", "Enhancements", "Cheats"};
    const int height = 720; // the window's first size
    std::string previous;
    const auto open_tab = [&](const std::string& tab) {
        std::optional<Shown> label = probe->wait_for([&](const Shown& s) { return s.text == tab && s.top < 120; });
        ASSERT_TRUE(label) << "no tab " << tab << "; output:\n" << program->output();
        Page page;
        for (int attempt = 0; attempt < 3 && (page.texts.empty() || page.texts == previous); ++attempt) {
            click(*label);
            eventually(
                [&] {
                    page = page_below(probe->dump(), *label, label->top + label->height, height);
                    return !page.texts.empty() && page.texts != previous;
                },
                20s);
        }
        ASSERT_NE(page.texts, previous) << "the page did not change for " << tab;
        ASSERT_TRUE(page.first) << tab << "'s page has no row inside the window";
        EXPECT_TRUE(drawn(*page.first)) << tab << "'s first row (\"" << page.first->text << "\") is not drawn";
        previous = page.texts;
    };
    for (const char* tab : tabs) {
        SCOPED_TRACE(tab);
        open_tab(tab);
        if (HasFatalFailure()) return;
        std::string name = tab;
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        save_window("player_tab_" + name);
    }

    // Back to Graphics: Resolution's Original 2x chosen (the value on the
    // row's own line, not the words in its description) and left unapplied.
    const fs::path graphics = program->work() / "graphics.json";
    const std::string saved = read_file(graphics);
    open_tab("Graphics");
    if (HasFatalFailure()) return;
    std::optional<Shown> resolution = probe->wait_for_text("Resolution");
    ASSERT_TRUE(resolution);
    click_on(
        [&](const Shown& s) {
            return s.text == "Original 2x" && s.left > resolution->left &&
                   std::abs(s.center_y() - resolution->center_y()) < 30;
        },
        "Resolution's Original 2x");
    std::optional<Shown> sound = probe->wait_for([](const Shown& s) { return s.text == "Sound" && s.top < 120; });
    ASSERT_TRUE(sound);
    const std::string asked = "Graphics options have unapplied changes.";
    const std::optional<Image> page = settled_window();
    ASSERT_TRUE(page);
    std::optional<Shown> header;
    for (int attempt = 0; attempt < 3 && !header; ++attempt) {
        click(*sound);
        header = probe->wait_for_text(asked, 20s);
    }
    ASSERT_TRUE(header) << "no question; output:\n" << program->output();
    std::optional<Shown> question = probe->wait_for_text("Would you like to apply or discard the changes?");
    std::optional<Shown> discard = probe->wait_for_text("Discard");
    ASSERT_TRUE(question && discard);
    std::optional<Image> prompt = wait_for_prompt(*page, {*header, *question, *discard});
    ASSERT_TRUE(prompt) << "the question was not drawn";
    save_png(*prompt, "player_unapplied_changes_prompt");
    click(*discard);
    EXPECT_TRUE(gone(asked)) << "the question stays";
    // The answer leaves Graphics chosen, its value back at the saved one; the
    // player chooses Sound again, and this time it opens.
    std::optional<Shown> main_volume;
    for (int attempt = 0; attempt < 3 && !main_volume; ++attempt) {
        click(*sound);
        main_volume = probe->wait_for_text("Main Volume", 20s);
    }
    EXPECT_TRUE(main_volume) << "the Sound tab did not open";
    EXPECT_EQ(read_file(graphics), saved);
    expect_running();
}

// Files dropped on the launcher that are not mods: the settings open on the
// Mods tab under the installer's "Error Installing Mods" prompt, which says
// what is wrong with the file; OK leaves the Mods tab showing, the next drop
// is answered the same way, and nothing reaches the mods folder.
TEST_F(PlayerTest, FilesThatAreNotModsAreRefusedInTheInstallersPrompt) {
    TempFolder folder;
    if (!start(folder)) return;
    struct Case {
        const char* file;
        const char* bytes;
        const char* message;
    };
    const Case cases[] = {
        {"notes.txt", "just some notes\n", "notes.txt is not a valid zip or mod."},
        {"marker_native.so",
         "\x7f"
         "ELF", // a native library taken out of a mod's archive
         "The provided mod(s) must be installed without extracting the ZIP file(s). Please install the mod ZIP "
         "file(s) directly."},
    };
    const fs::path answer = folder.path() / "probe" / "drop";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path dropped = folder.path() / c.file;
        write_text(dropped, c.bytes);
        const std::optional<Image> before = settled_window();
        ASSERT_TRUE(before);
        fs::remove(answer);
        probe->send("drop " + dropped.string());
        ASSERT_EQ(probe->await("drop"), "dropped\n");
        std::optional<Shown> message = probe->wait_for_text(c.message);
        ASSERT_TRUE(message) << program->output();
        std::optional<Shown> header = probe->wait_for_text("Error Installing Mods");
        ASSERT_TRUE(header);
        EXPECT_EQ(header->document, message->document);
        EXPECT_LT(header->top, message->top);
        std::optional<Shown> ok = probe->wait_for_text("OK");
        ASSERT_TRUE(ok);
        std::optional<Image> prompt = wait_for_prompt(*before, {*header, *message, *ok});
        ASSERT_TRUE(prompt) << "the prompt was not drawn";
        save_png(*prompt, std::string("player_mod_install_error_") + fs::path(c.file).extension().string().substr(1));
        click(*ok);
        EXPECT_TRUE(gone(c.message)) << "the prompt stays";
        // The Mods tab's own buttons are what the player is left with.
        std::optional<Shown> install = probe->wait_for_text("Install Mods", 20s);
        ASSERT_TRUE(install) << "not on the Mods tab";
        EXPECT_TRUE(drawn(*install));
    }
    const fs::path mods = program->work() / "mods";
    if (fs::exists(mods))
        for (const fs::directory_entry& e : fs::directory_iterator(mods)) ADD_FAILURE() << "in the mods folder: " << e;
    expect_running();
}

// A mod dropped on the launcher installs; the same mod in a newer version,
// dropped again, asks first ("Overwrite Mods?", the name with both versions):
// Cancel keeps the installed file as it was, and Overwrite, the next time,
// replaces it.
TEST_F(PlayerTest, AModDroppedAgainAsksBeforeTheInstalledOneIsReplaced) {
    TempFolder folder;
    if (!start(folder)) return;
    const auto archive = [&](const std::string& version) {
        const fs::path file = folder.path() / version / "greeting.nrm";
        fs::create_directories(file.parent_path());
        const nlohmann::json m =
            mod_test::manifest("greeting_mod", "kvn", {{"display_name", "Greeting"}, {"version", version}});
        EXPECT_TRUE(mod_test::write_zip(file, {{"mod.json", mod_test::manifest_bytes(m)}}));
        return file;
    };
    const fs::path installed = program->work() / "mods" / "greeting.nrm";
    const fs::path answer = folder.path() / "probe" / "drop";
    const auto drop = [&](const fs::path& file) {
        fs::remove(answer);
        probe->send("drop " + file.string());
        EXPECT_EQ(probe->await("drop"), "dropped\n");
    };
    const fs::path first = archive("1.0.0"), second = archive("1.1.0");
    drop(first);
    ASSERT_TRUE(eventually([&] { return fs::exists(installed); })) << program->output();
    EXPECT_EQ(read_file(installed), read_file(first));
    ASSERT_TRUE(probe->wait_for_text("Greeting")) << "the Mods tab does not list it";

    const std::string line = "Greeting (1.0.0 -> 1.1.0)";
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "Overwrite" : "Cancel");
        const std::optional<Image> before = settled_window();
        ASSERT_TRUE(before);
        drop(second);
        std::optional<Shown> header = probe->wait_for_text("Overwrite Mods?");
        ASSERT_TRUE(header) << program->output();
        std::optional<Shown> text = probe->wait_for_text(line);
        std::optional<Shown> answer_button = probe->wait_for_text(overwrite ? "Overwrite" : "Cancel");
        if (!text || !answer_button) {
            std::string shown;
            for (const Shown& s : probe->dump())
                if (s.document == header->document && !s.text.empty()) shown += s.text + "\n";
            FAIL() << "the question shows:\n" << shown;
        }
        std::optional<Image> prompt = wait_for_prompt(*before, {*header, *text, *answer_button});
        ASSERT_TRUE(prompt) << "the question was not drawn";
        if (!overwrite) save_png(*prompt, "player_overwrite_mods_prompt");
        click(*answer_button);
        EXPECT_TRUE(gone(line)) << "the question stays";
        if (overwrite)
            EXPECT_TRUE(eventually([&] { return read_file(installed) == read_file(second); })) << "not replaced";
        else
            EXPECT_EQ(read_file(installed), read_file(first)) << "replaced after Cancel";
    }
    // Only the mod itself: nothing staged is left beside it.
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(installed.parent_path()))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"greeting.nrm"});
    expect_running();
}

} // namespace
