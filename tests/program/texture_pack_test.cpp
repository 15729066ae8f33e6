// Loose texture replacements in the program's texture_packs folder, from the
// command line to the texture cache's lookup: the settings hand the folder to
// the program's UI service, which gives it to the texture cache and queues a
// reload; the gfx thread's step before a graphics task carries the reload out,
// and a texture with the file's Rice name is then drawn from the file. On
// lavapipe, with the validation layer's synchronisation checks.

#include "test_support/temp_folder.h"
#include "texture/cache_fixture.h"

#include "kvn/cli.h"
#include "kvn/config_tabs.h"
#include "kvn/program_services.h"
#include "kvn/settings.h"
#include "settings_state.h"

#include "tarnix/config.h"
#include "tarnix/game_registry.h"
#include "tarnixui/folders.h"
#include "tarnixui/prismo_context.h"
#include "tarnixui/theme.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Prismo::test::gradient;
using Prismo::test::NativeTexture;
using Prismo::test::pngOf;

class ProgramTexturePackTest : public Prismo::test::TextureCacheTest {
protected:
    void SetUp() override {
        TextureCacheTest::SetUp();
        if (IsSkipped()) return;
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_home = old;
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        tarnixui::programconfig::set_program_id("kvntarnix");
        tarnix::set_config_path(tarnixui::get_app_folder_path());
        kvn::program::install_services();
        kvn::config::set_tab_registry(&tabs);
    }
    void TearDown() override {
        kvn::config::set_tab_registry(nullptr);
        if (old_data_home)
            setenv("XDG_DATA_HOME", old_data_home->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        TextureCacheTest::TearDown();
    }

    // The graphics tab with the framework's options the game's rely on, then
    // the game's, loaded from the (empty) application folder.
    void declare_graphics_tab() {
        tarnix::config::Config& graphics = tabs.create_config_tab("Graphics", "graphics", true);
        graphics.add_enum_option("rr_option", "Framerate", "",
                                 {{0, "Original", "Original"}, {1, "Display", "Display"}, {2, "Manual", "Manual"}}, 0);
        graphics.add_number_option("rr_manual_value", "Manual Framerate", "", 20, 360, 1, 0, false, 60);
        kvn::config::add_graphics_options(graphics);
        graphics.load();
    }

    // Start-up's part: the command line, then the texture packs once more.
    void start_with(const std::vector<const char*>& arguments) {
        std::vector<const char*> argv = {"KvNTarnixed"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const kvn::cli::Outcome outcome = kvn::cli::parse_arguments(int(argv.size()), argv.data());
        EXPECT_EQ(outcome.errors, std::vector<std::string>{});
        kvn::config::apply_texture_packs();
    }

    // The gfx thread's step before a graphics task.
    void before_graphics_task() {
        tarnixui::renderer::load_queued_texture_packs(packs, nullptr, *cache);
        cache->waitForIdle();
    }

    // The settings the game reads, fresh for each test; the tabs' change callbacks write into it.
    kvn::detail::FreshState<kvn::config::detail::SettingsState> settings_state;
    TempFolder data;
    std::optional<std::string> old_data_home;
    kvn::config::LocalTabRegistry tabs;
    tarnixui::renderer::TexturePackSets packs;
};

TEST_F(ProgramTexturePackTest, TheTextureFolderReachesTheCachesLookupAsTheCommandLineSays) {
    const fs::path pack_folder = data.path() / "kvntarnix" / "texture_packs";
    // Rice names as a texture tool writes them: upper case, after '#'.
    write(pack_folder / "KORVANE#0A1B2C3D#0#2_all.png", pngOf(32, 16, 5));
    const NativeTexture red(0xF801);
    cache->queueUpload(red.upload(0, "0a1b2c3d#0#2"));
    cache->waitForUploads();
    declare_graphics_tab();
    before_graphics_task(); // whatever the settings' load queued

    struct Case {
        const char* setting;
        std::vector<fs::path> folders;
        bool replaced;
    };
    const Case cases[] = {
        {"graphics.texture_packs=off", {}, false},
        {"graphics.texture_packs=on", {pack_folder}, true},
        {"graphics.texture_packs=off", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        start_with({"--set", c.setting});
        EXPECT_EQ(Prismo::getActiveTexturePackPaths(), c.folders);
        before_graphics_task();
        const Prismo::TextureUse u = use(red.hash);
        ASSERT_EQ(u.hasReplacement, c.replaced);
        if (!c.replaced) continue;
        // 32 x 16 texels over the native 8 x 4.
        EXPECT_EQ(u.scale.x, 4.0f);
        EXPECT_EQ(u.scale.y, 4.0f);
        EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(32, 16, 5));
    }
}

} // namespace
