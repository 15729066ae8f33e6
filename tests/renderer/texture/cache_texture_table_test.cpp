// The cache as the framebuffer renderer's texture table, shared by two renderers
// (the workload thread's and render-to-RAM's): each frame's tiles follow the
// replacement switch of that frame's own table copy, and neither renderer's
// copy touches state the other reads (the ThreadSanitizer build checks it).
#include <atomic>
#include <thread>

#include "cache_fixture.h"
#include "framebuffer_renderer/cache_texture_table.h"

namespace Prismo::test {
namespace {

class CacheTextureTableTest : public TextureCacheTest {
protected:
    // A cached texture of 8 x 4 texels with a 16 x 8 replacement.
    void loadReplaced() {
        cache->queueUpload(red.upload());
        cache->waitForUploads();
        auto pack = std::make_shared<MemoryFileSystem>();
        pack->put("prismo.json", databaseText({{red.hash, "red"}}));
        pack->put("red.png", pngOf(16, 8, 1));
        ASSERT_TRUE(cache->loadReplacementPacks({{pack, false}}));
        cache->waitForIdle();
        ASSERT_TRUE(use(red.hash).hasReplacement);
    }
    NativeTexture red{0xF801};
};

TEST_F(CacheTextureTableTest, EachFrameKeepsTheSwitchOfItsOwnCopy) {
    loadReplaced();
    CacheTextureTable table(*cache);
    // The workload thread copies the table with replacements on; the switch
    // flips, and render-to-RAM copies it with replacements off. Each frame's
    // tiles then agree with its own copy, in either order.
    TextureTableSnapshot workload, renderToRAM;
    table.snapshot(workload);
    cache->setReplacementsEnabled(false);
    table.snapshot(renderToRAM);
    ASSERT_TRUE(workload.useReplacements);
    ASSERT_FALSE(renderToRAM.useReplacements);
    const struct {
        const TextureTableSnapshot& frame;
        bool replaced;
        float scale, width;
    } cases[] = {{workload, true, 2.0f, 16.0f}, {renderToRAM, false, 1.0f, 8.0f}, {workload, true, 2.0f, 16.0f}};
    for (const auto& c : cases) {
        DrawTextureUse tile;
        tile.useReplacements = c.frame.useReplacements;
        ASSERT_TRUE(table.useTexture(red.hash, 2, tile));
        EXPECT_EQ(tile.replaced, c.replaced);
        EXPECT_EQ(tile.tcScale[0], c.scale);
        EXPECT_EQ(tile.dimensions[0], c.width);
        EXPECT_EQ(tile.dimensions[1], c.width / 2);
    }
}

TEST_F(CacheTextureTableTest, TwoRenderersCopyAndLookUpAtOnce) {
    loadReplaced();
    CacheTextureTable table(*cache);
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    // Render-to-RAM on the gfx thread: a table copy per frame, the switch flipping.
    std::thread gfx([&] {
        TextureTableSnapshot copy;
        for (int i = 0; !stop; i++) {
            cache->setReplacementsEnabled(i % 2 == 0);
            table.snapshot(copy);
            copies++;
        }
    });
    // The workload thread: its tiles' lookups.
    int lookups = 0;
    while (copies < 2000 || lookups < 2000) {
        DrawTextureUse tile;
        EXPECT_TRUE(table.useTexture(red.hash, 2, tile));
        EXPECT_TRUE(tile.replaced); // its frame asked for replacements
        lookups++;
    }
    stop = true;
    gfx.join();
    cache->setReplacementsEnabled(true);
}

} // namespace
} // namespace Prismo::test
