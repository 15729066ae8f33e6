// The debugger's tile texture replacement controls on a real texture cache: a
// folder pack's entries are read through the cache, and "Replace" adds the
// chosen image to the pack's database through it.
#include "debugger/imgui_harness.h"
#include "debugger/tile_replacement.h"
#include "texture/cache_fixture.h"

namespace Prismo::test {
namespace {

// Runs the controls twice against one folder pack: first with an image inside the pack, which must
// become a database entry and a live replacement, then with one outside it, which must be refused.
TEST_F(TextureCacheTest, TheDebuggersReplaceControlsGoThroughTheCache) {
    // Only red gets a database entry at the start; green is cached without one, so its later entry
    // can come only from the button.
    const NativeTexture red(0xF801), green(0x07C1, 4, 4);
    cache->queueUpload(red.upload(1));
    cache->queueUpload(green.upload(1));
    cache->waitForUploads();
    write(folder / "pack/prismo.json", databaseText({{red.hash, "sub/red"}}));
    write(folder / "pack/sub/red.png", pngOf(16, 8, 40));
    write(folder / "pack/new/green.png", pngOf(8, 8, 10));
    ASSERT_TRUE(cache->loadReplacementDirectory({folder / "pack", ""}));
    cache->waitForIdle();

    TextureCacheReplacements source(*cache);
    EXPECT_TRUE(source.singleDirectory());
    EXPECT_EQ(source.hashVersion(), 5u);
    // Both sides are resolved because the temporary directory may be reached through a symbolic
    // link.
    EXPECT_EQ(std::filesystem::weakly_canonical(source.firstDirectory()),
              std::filesystem::weakly_canonical(folder / "pack"));
    ReplacementCheck entry;
    ASSERT_TRUE(source.findEntry(red.hash, entry));
    // rfind from position 0 is a prefix test, so the path passes with or without a file extension.
    EXPECT_EQ(entry.relativePath.rfind("sub/red", 0), 0u) << entry.relativePath;
    EXPECT_FALSE(source.findEntry(green.hash, entry));

    ImGuiHarness imgui;
    DebuggerDialogs dialogs;
    TextureReplacementContext context;
    context.textureCache = &source;
    context.dialogs = &dialogs;
    bool anyPopup = false;
    // ActivateItem takes effect on the following frame, so a press needs a second draw before the
    // dialog is pending. The ID is computed inside the same frame callback because it depends on
    // ImGui's current ID stack.
    auto draw = [&](bool press) {
        imgui.frame([&] {
            drawTextureReplacement(context, green.hash, ReplacementShift::Auto);
            if (press) ImGui::ActivateItem(ImGui::GetID("Replace"));
            // Accumulates over the frames, so a popup open for only one of them is still caught.
            for (const char* popup : {"Replace directory only", "Replace outdated", "Replace error"})
                anyPopup = anyPopup || ImGui::IsPopupOpen(popup);
        });
    };
    draw(true);
    draw(false);
    // Stands in for the user's choice in the file dialog; the next draw lets the controls pick up
    // the result.
    ASSERT_TRUE(dialogs.runPending(
        [&](DebuggerDialogs::Kind, const DebuggerDialogs::Filter&) { return folder / "pack/new/green.png"; }));
    draw(false);
    cache->waitForIdle();
    EXPECT_FALSE(anyPopup);
    ASSERT_TRUE(source.findEntry(green.hash, entry));
    // The stored path is relative to the pack's folder and keeps the extension.
    EXPECT_EQ(entry.relativePath, "new/green.png");
    EXPECT_TRUE(use(green.hash, 2).hasReplacement);

    // A file beside the pack's folder: its relative path "../beside.png" leaves
    // the pack, which refuses it; the error modal says so and nothing is added.
    write(folder / "beside.png", pngOf(8, 8, 11));
    const NativeTexture blue(0x003F);
    cache->queueUpload(blue.upload(2));
    cache->waitForIdle();
    bool errorShown = false;
    const auto drawBlue = [&](bool press) {
        imgui.frame([&] {
            drawTextureReplacement(context, blue.hash, ReplacementShift::Auto);
            if (press) ImGui::ActivateItem(ImGui::GetID("Replace"));
            // Overwritten on each frame, unlike anyPopup, so the check below sees the state of the
            // last draw.
            errorShown = ImGui::IsPopupOpen("Replace error");
        });
    };
    drawBlue(true);
    drawBlue(false);
    ASSERT_TRUE(dialogs.runPending(
        [&](DebuggerDialogs::Kind, const DebuggerDialogs::Filter&) { return folder / "beside.png"; }));
    drawBlue(false);
    EXPECT_TRUE(errorShown);
    cache->waitForIdle();
    EXPECT_FALSE(source.findEntry(blue.hash, entry));
    // The lookup itself must still succeed, so the refused image leaves blue's native texture
    // usable.
    EXPECT_FALSE(use(blue.hash, 3).hasReplacement);
}

} // namespace
} // namespace Prismo::test
