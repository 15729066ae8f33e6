/*
 * Drops files on the ui and follows them through a fake ModInstaller that works on real files in a
 * temporary folder. A drop is staged by prepare; then an error leads to cancel, an overwrite leads
 * to a question, and anything else goes straight to finish. The tests check the prompt's text, the
 * files left on disk and how often each installer callback ran. Drops count only while the game
 * state is none, so SetUp and TearDown both put it back to that.
 */
#include "test_support/ui_fixture.h"

#include <tarnixui/dropped_files.h>
#include <tarnixui/prompts.h>

#include <tarnix/runtime_state.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace tarnixui;
namespace fs = std::filesystem;

// An installer that stages real ".new" files in a temporary mods folder.
class DroppedFilesTest : public tarnixui_test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/tarnixui_mods_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mods = pattern;
        ModInstaller m;
        m.prepare = [this](const std::list<fs::path>& paths, ModInstallation& out) {
            for (const fs::path& p : paths) {
                // A bad file adds an error and the loop goes on, so one drop can give both staged
                // mods and errors.
                if (p.filename() == "broken.zip") {
                    out.errors.push_back("broken.zip is not a mod");
                    continue;
                }
                StagedMod mod;
                mod.mod_id = p.stem().string();
                mod.display_name = p.stem() == "renamed" ? "New Name" : "My Mod";
                mod.version = {1, 1, 0, ""};
                mod.install_path = mods / p.filename();
                // Looks for an installed file of the same name. This flag is what makes the drop
                // ask before it replaces anything.
                mod.overwrite = fs::exists(mod.install_path);
                std::ofstream(mod.install_path.string() + ".new") << "staged";
                out.staged_mods.push_back(mod);
            }
        };
        m.cancel = [this](const ModInstallation& inst, std::vector<std::string>& messages) {
            ++cancels;
            for (const StagedMod& mod : inst.staged_mods) fs::remove(mod.install_path.string() + ".new");
            messages = cancel_messages;
        };
        m.finish = [this](const ModInstallation& inst, std::vector<std::string>& messages) {
            ++finishes;
            // The rename moves the staged file over an installed one of the same name, so no
            // separate delete is needed.
            for (const StagedMod& mod : inst.staged_mods)
                fs::rename(mod.install_path.string() + ".new", mod.install_path);
            messages = finish_messages;
        };
        // A refresh with a rescan adds 1 and one without adds 100, so a total of 1 means exactly
        // one refresh, with a rescan.
        m.request_mod_list_refresh = [this](bool rescan) { refreshes += rescan ? 1 : 100; };
        // Only mymod.zip maps to an installed mod. Other names give an empty id, for which
        // get_mod_details finds nothing.
        m.get_mod_id_from_path = [](const std::string& file) { return file == "mymod.zip" ? "mymod" : ""; };
        m.get_mod_details = [](const std::string& id) -> std::optional<InstalledModDetails> {
            if (id == "mymod") return InstalledModDetails{"mymod", "My Mod", {1, 0, 0, ""}};
            return std::nullopt;
        };
        register_mod_installer(m);
        tarnix::game_state_value().store(tarnix::game_state::none);
    }
    void TearDown() override {
        close_prompt();
        // The installer's callbacks capture this fixture, so they are replaced before it goes
        // away.
        register_mod_installer({});
        tarnix::game_state_value().store(tarnix::game_state::none);
        fs::remove_all(mods);
        UiTest::TearDown();
    }
    std::string prompt_text() {
        // Draws a frame first, so that the element holds the prompt's current text.
        present_frame(width, height);
        return get_prompt_elements().content->get_rml_element()->GetInnerRML();
    }
    std::string prompt_header() {
        present_frame(width, height);
        return get_prompt_elements().header->get_rml_element()->GetInnerRML();
    }

    fs::path mods;
    int cancels = 0, finishes = 0, refreshes = 0;
    std::vector<std::string> cancel_messages, finish_messages;
};

TEST_F(DroppedFilesTest, ErrorsAreJoinedAndNothingIsInstalled) {
    drop_files({"/drop/good.zip", "/drop/broken.zip"});
    EXPECT_EQ(prompt_header(), "Error Installing Mods");
    EXPECT_EQ(prompt_text(), "broken.zip is not a mod");
    // good.zip was already staged when broken.zip failed. The one cancel removes its staged file,
    // so a single bad file stops the whole drop.
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(finishes, 0);
    EXPECT_FALSE(fs::exists(mods / "good.zip.new"));
    EXPECT_FALSE(fs::exists(mods / "good.zip"));
}

TEST_F(DroppedFilesTest, OverwriteQuestionListsVersionsAndCancelDeletesTheStagedFiles) {
    std::ofstream(mods / "mymod.zip") << "installed";
    std::ofstream(mods / "renamed.zip") << "installed";
    drop_files({"/drop/mymod.zip", "/drop/renamed.zip"});
    EXPECT_EQ(prompt_header(), "Overwrite Mods?");
    // An unchanged name is given once with both versions. For renamed.zip no installed details are
    // found, so the old side reads ? (0.0.0). The arrow's sign is escaped in the markup.
    EXPECT_EQ(prompt_text(), "My Mod (1.0.0 -&gt; 1.1.0)<br/>? (0.0.0) -&gt; New Name (1.1.0)");
    EXPECT_TRUE(fs::exists(mods / "mymod.zip.new")) << "staged while the question is open";
    on_prompt_cancel();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(fs::exists(mods / "mymod.zip.new"));
    EXPECT_FALSE(fs::exists(mods / "renamed.zip.new"));
    std::ifstream kept(mods / "mymod.zip");
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "installed");
}

TEST_F(DroppedFilesTest, OverwriteFinishesRefreshesAndShowsWhatFailed) {
    std::ofstream(mods / "mymod.zip") << "installed";
    // The fake still renames the file; the message alone makes the ui treat the installation as
    // failed.
    finish_messages = {"Unable to rename " + (mods / "mymod.zip").string() + "."};
    drop_files({"/drop/mymod.zip"});
    on_prompt_confirm();
    EXPECT_EQ(finishes, 1);
    // The mod list is refreshed even though finish returned a failure message.
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(is_context_shown(get_prompt_context_id())) << "the failure is shown, not a success";
    EXPECT_EQ(prompt_header(), "Error Installing Mods");
    EXPECT_NE(prompt_text().find("Unable to rename"), std::string::npos);
}

TEST_F(DroppedFilesTest, NewModsInstallAtOnceAndDropsDuringAGameAreIgnored) {
    // No fresh.zip is installed, so nothing would be overwritten and finish runs without a
    // question.
    drop_files({"/drop/fresh.zip"});
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(fs::exists(mods / "fresh.zip"));
    // With any state but none expected to refuse drops, chosen stands for a game under way: no
    // staged file appears and finishes stays at 1.
    tarnix::game_state_value().store(tarnix::game_state::chosen);
    drop_files({"/drop/other.zip"});
    EXPECT_FALSE(fs::exists(mods / "other.zip.new"));
    EXPECT_EQ(finishes, 1);
}

} // namespace
