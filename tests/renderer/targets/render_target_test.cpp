// Render targets and their caches on the software Vulkan device, with the
// validation layer's synchronisation checks on.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/render_worker.h"
#include "targets/render_target.h"
#include "targets/multisampling_targets.h"
#include "targets/render_target_caches.h"
#include "vulkan_fixture.h"

namespace Prismo {
namespace {

// Runs computeScaledSize over a table of native sizes and scales. The two scales are separate, and
// the misalignment is the remainder worked out beside the rows: for 1408 wide, 224 % 3 is 2, so
// one more pixel reaches a multiple of 3.
TEST(RenderTargetSize, ScaledSizeAndMisalignment) {
    struct Case {
        u32 nativeWidth, nativeHeight;
        float sx, sy;
        u32 width, height, misalignment;
    } cases[] = {
        {320, 240, 1.0f, 1.0f, 320, 240, 0},
        {320, 240, 1.5f, 1.0f, 480, 240, 0},     // extra 160, half 80, g 1
        {320, 240, 4.4f, 3.0f, 1408, 720, 1},    // a 960, half 224, g 3: (3 - 224 % 3) % 3
        {320, 240, 100.0f, 1.0f, 16384, 240, 0}, // clamped
        {320, 240, 2.0f, 2.0f, 640, 480, 0},
        {0, 0, 1.0f, 1.0f, 1, 1, 0},             // at least one pixel
    };
    for (const Case& c : cases) {
        const float scale[2] = {c.sx, c.sy};
        // None of the rows expects 0 for a size or 99 for the misalignment, so an output that the
        // function failed to write would show.
        u32 w = 0, h = 0, m = 99;
        RenderTarget::computeScaledSize(c.nativeWidth, c.nativeHeight, scale, w, h, m);
        EXPECT_EQ(w, c.width) << c.sx << " " << c.sy;
        EXPECT_EQ(h, c.height) << c.sx << " " << c.sy;
        EXPECT_EQ(m, c.misalignment) << c.sx << " " << c.sy;
    }
}

// The function returns the horizontal scale and also writes it back into scale[0], so that width
// times scale is a whole, even number. The vertical scale is left as it was.
TEST(RenderTargetSize, FixedResolutionScaleMakesTheWidthEven) {
    float scale[2] = {1.5015f, 1.0f}; // 480.48 -> 480
    EXPECT_FLOAT_EQ(RenderTarget::computeFixedResolutionScale(320, scale), 1.5f);
    EXPECT_FLOAT_EQ(scale[0], 1.5f);
    EXPECT_FLOAT_EQ(scale[1], 1.0f);
    // 320 * 1.503125 is exactly 481, an odd width, which goes up to 482 and not down to 480; the
    // scale becomes 1.50625.
    float odd[2] = {1.503125f, 2.0f}; // 481 -> 482
    EXPECT_FLOAT_EQ(RenderTarget::computeFixedResolutionScale(320, odd), 482.0f / 320.0f);
    // The new scale is a quotient by the native width, so a width of 0 has to be caught before the
    // division.
    float none[2] = {1.25f, 1.0f};
    EXPECT_FLOAT_EQ(RenderTarget::computeFixedResolutionScale(0, none), 1.25f); // no width: unchanged
}

// The argument selects the wider format with 16 bits per channel. Depth has a single format and
// takes no argument.
TEST(RenderTargetFormats, ColourAndDepth) {
    EXPECT_EQ(static_cast<u32>(RenderTarget::colorBufferFormat(false)), 20u); // R8G8B8A8_UNORM in the RHI's numbering
    EXPECT_EQ(RenderTarget::colorBufferFormat(true), grael::RenderFormat::R16G16B16A16_UNORM);
    EXPECT_EQ(RenderTarget::depthBufferFormat(), grael::RenderFormat::D32_FLOAT);
}

// The manager makes a target the first time a key is asked for and hands out the same pointer from
// then on. Overrides are kept apart from the targets it made, so setting or removing one leaves
// the target under that key in place.
TEST(RenderTargetKeys, IdentityAndOverrides) {
    RenderTargetManager manager;
    const RenderTargetKey color(0x100000, 320, 2, RenderTargetKey::ColorUsage);
    RenderTarget* a = manager.get(color);
    EXPECT_EQ(manager.get(color), a);
    // A new target is just a record with its address and settings; it has no texture until it is
    // resized. That is why this test needs no device.
    EXPECT_TRUE(a->isEmpty());
    EXPECT_EQ(a->address, 0x100000u);
    // Keys that differ only in the pixel size or the usage are other images.
    EXPECT_NE(manager.get(RenderTargetKey(0x100000, 320, 3, RenderTargetKey::ColorUsage)), a);
    EXPECT_NE(manager.get(RenderTargetKey(0x100000, 320, 2, RenderTargetKey::DepthUsage)), a);
    EXPECT_EQ(manager.targets.size(), 3u);

    // The override is a plain pointer to an object on this test's stack. The manager doesn't own
    // it, so it must live as long as the override is used.
    RenderTarget substitute(0x100000, 1, grael::RenderMultisampling(), false);
    manager.setOverride(color, &substitute);
    EXPECT_EQ(manager.get(color), &substitute);
    // The second argument looks past the override to the manager's own target.
    EXPECT_EQ(manager.get(color, true), a);
    // The result is the number of overrides removed, so a second call for the same key gives 0.
    EXPECT_EQ(manager.removeOverride(color), 1u);
    EXPECT_EQ(manager.get(color), a);
    EXPECT_EQ(manager.removeOverride(color), 0u);

    manager.setOverride(color, &substitute);
    // This destroys the target behind a, so that pointer is not used again below.
    manager.destroyAll();
    EXPECT_TRUE(manager.targets.empty());
    EXPECT_EQ(manager.get(color), &substitute); // overrides stay
    RenderTarget* fresh = manager.get(color, true);
    EXPECT_TRUE(fresh->isEmpty());
    // The lookup answered by the override added no target; the one entry is the target made by
    // looking past it.
    EXPECT_EQ(manager.targets.size(), 1u);
}

// The sample count and the HDR flag are set before the first get, since a target takes them when
// it is made. Its usage comes from the key.
TEST(RenderTargetKeys, NewTargetsTakeTheManagersSettings) {
    RenderTargetManager manager;
    grael::RenderMultisampling four;
    four.sampleCount = 4;
    manager.setMultisampling(four);
    manager.setUsesHDR(true);
    RenderTarget* t = manager.get(RenderTargetKey(0x1000, 320, 2, RenderTargetKey::ColorUsage));
    EXPECT_EQ(t->multisampling.sampleCount, 4u);
    EXPECT_TRUE(t->usesHDR);
    EXPECT_EQ(t->usage, 1u);
}

// A key is four 32-bit words in the order of the constructor's arguments, with no padding. Padding
// would bring undefined bytes into a hash over the raw memory, and equal keys could then hash
// differently.
TEST(RenderTargetKeys, KeyHashCoversAllSixteenBytes) {
    const RenderTargetKey k(1, 2, 3, 4);
    u32 words[4] = {1, 2, 3, 4};
    EXPECT_EQ(k.hash(), RenderTargetKey(1, 2, 3, 4).hash());
    // The two keys differ in their last word alone, so a hash that stopped after twelve bytes
    // would fail here.
    EXPECT_NE(k.hash(), RenderTargetKey(1, 2, 3, 1).hash());
    EXPECT_EQ(0, std::memcmp(&k, words, 16));
    // A width of 0 or a usage of 0 is enough to make a key empty, whatever the other fields hold.
    EXPECT_TRUE(RenderTargetKey(5, 0, 2, 1).isEmpty());
    EXPECT_TRUE(RenderTargetKey(5, 320, 2, 0).isEmpty());
    EXPECT_FALSE(k.isEmpty());
}

// The arguments are a start and an end in nanoseconds. 1999 ns counts as 1 microsecond, and the
// 999 ns between 1000 and 1999 as 0.
TEST(RenderTargetTimer, MicrosecondsTruncate) {
    EXPECT_EQ(Timer::elapsedMicroseconds(0, 1999), 1);
    EXPECT_EQ(Timer::elapsedMicroseconds(1000, 1999), 0);
    const Timer t;
    EXPECT_GE(t.elapsedMicroseconds(), 0);
    // The bound is a full second, so a slow or busy machine doesn't fail the test.
    EXPECT_LT(t.elapsedMicroseconds(), 1000000);
}

// Gives each test a render worker on the Vulkan fixture's device, released again before the base
// class tears down. No shader library is needed, as these tests resolve in hardware at most.
class RenderTargetTest : public grael::test::RhiVulkanTest {
protected:
    void SetUp() override {
        RhiVulkanTest::SetUp();
        if (IsSkipped()) return;
        worker = std::make_unique<RenderWorker>(device, "Framebuffer Graphics", grael::RenderCommandListType::DIRECT);
    }
    void TearDown() override {
        worker.reset();
        RhiVulkanTest::TearDown();
    }
    // The execution lives for this call alone, so a test records inside the callable and reads
    // textures back afterwards.
    template <typename Record>
    void record(Record&& r) {
        RenderWorkerExecution execution(worker.get());
        r();
    }
    std::unique_ptr<RenderWorker> worker;
};

// The result of resize says whether new textures were made, and textureRevision counts how often
// that has happened. Anything that holds on to a target's texture can compare revisions to learn
// that it has been replaced.
TEST_F(RenderTargetTest, ResizeGrowsOnlyWhenTooSmall) {
    RenderTarget target(0x1000, RenderTargetKey::ColorUsage, grael::RenderMultisampling(), false);
    EXPECT_FALSE(target.resize(worker.get(), 0, 0)); // nothing asked for
    EXPECT_TRUE(target.isEmpty());
    EXPECT_TRUE(target.resize(worker.get(), 320, 100));
    ASSERT_FALSE(target.isEmpty());
    const grael::RenderTexture* first = target.texture.get();
    const u64 revision = target.textureRevision;
    EXPECT_EQ(revision, 1u);
    EXPECT_FALSE(target.resize(worker.get(), 320, 100));
    // A smaller request keeps the larger texture, so a target asked for changing sizes isn't made
    // again each time.
    EXPECT_FALSE(target.resize(worker.get(), 200, 50));
    EXPECT_EQ(target.texture.get(), first);
    EXPECT_EQ(target.textureRevision, revision);
    // Width and height grow separately: 321 x 1 is too wide for 320 x 100, and the new texture is
    // 321 x 100, not 321 x 1.
    EXPECT_TRUE(target.resize(worker.get(), 321, 1));
    EXPECT_EQ(target.width, 321u);
    EXPECT_EQ(target.height, 100u);
    EXPECT_EQ(target.textureRevision, revision + 1);
    EXPECT_EQ(target.format, grael::RenderFormat::R8G8B8A8_UNORM);
    // One sample: no resolved copy, and the main texture stands in for it.
    EXPECT_EQ(target.resolvedTexture, nullptr);
    EXPECT_EQ(target.getResolvedTexture(), target.texture.get());
    EXPECT_EQ(target.getResolvedTextureView(), target.textureView.get());
}

// Clears one target of each kind in a single recording and reads every pixel back: opaque black
// for colour, and the far value 1 for depth.
TEST_F(RenderTargetTest, ClearsReachTheImage) {
    RenderTarget color(0x1000, RenderTargetKey::ColorUsage, grael::RenderMultisampling(), false);
    RenderTarget depth(0x2000, RenderTargetKey::DepthUsage, grael::RenderMultisampling(), false);
    record([&] {
        color.resize(worker.get(), 16, 8);
        depth.resize(worker.get(), 16, 8);
        color.clearColorTarget(worker.get());
        depth.clearDepthTarget(worker.get());
    });
    EXPECT_TRUE(color.resolvePending);
    EXPECT_EQ(depth.format, grael::RenderFormat::D32_FLOAT);
    ASSERT_NE(depth.dummyTexture, nullptr);
    // Resolving a single-sample target does nothing.
    record([&] { color.resolveTargetInHardware(worker.get()); });
    // The hardware resolve leaves a single-sample target before it touches the flag, so the mark
    // set by the clear is still there.
    EXPECT_TRUE(color.resolvePending);

    const std::vector<uint8_t> pixels = readTexture(color.texture.get(), 16, 8, grael::RenderFormat::R8G8B8A8_UNORM);
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_EQ((std::vector<uint8_t>(pixels.begin() + i, pixels.begin() + i + 4)),
                  (std::vector<uint8_t>{0, 0, 0, 255}))
            << i / 4;
    const std::vector<uint8_t> depths = readTexture(depth.texture.get(), 16, 8, grael::RenderFormat::D32_FLOAT);
    for (size_t i = 0; i < depths.size(); i += 4) {
        float d;
        std::memcpy(&d, depths.data() + i, 4);
        // 1 has an exact float representation, so the comparison needs no tolerance.
        ASSERT_EQ(d, 1.0f) << i / 4;
    }
}

TEST_F(RenderTargetTest, MultisampledColourResolvesIntoItsSingleSampleCopy) {
    if ((device->getSampleCountsSupported(grael::RenderFormat::R8G8B8A8_UNORM) & 4) == 0)
        GTEST_SKIP() << "no 4-sample colour targets";
    grael::RenderMultisampling four;
    four.sampleCount = 4;
    RenderTarget target(1048576, RenderTargetKey::ColorUsage, four, false);
    // The order matters: resize makes both the multisampled texture and its resolved copy, the
    // clear marks the target for resolve, and the resolve fills the copy and takes the mark away.
    record([&] {
        target.resize(worker.get(), 8, 8);
        target.clearColorTarget(worker.get());
        target.resolveTargetInHardware(worker.get());
    });
    ASSERT_NE(target.resolvedTexture, nullptr);
    EXPECT_EQ(target.getResolvedTexture(), target.resolvedTexture.get());
    EXPECT_FALSE(target.resolvePending);
    const std::vector<uint8_t> pixels =
        readTexture(target.resolvedTexture.get(), 8, 8, grael::RenderFormat::R8G8B8A8_UNORM);
    // The clear writes alpha 1 to each sample, so their average is 255 wherever the resolve has
    // written.
    for (size_t i = 0; i < pixels.size(); i += 4) ASSERT_EQ(pixels[i + 3], 255) << i / 4;
}

// A storage is found by its colour key, depth key and modifier, and records the texture revisions
// its framebuffer was built from. A later get compares them with the targets and rebuilds the
// framebuffer if a texture has been replaced.
TEST_F(RenderTargetTest, FramebufferStoragesFollowTheirTargetsTextures) {
    RenderFramebufferManager framebuffers(device);
    RenderTarget color(0x1000, RenderTargetKey::ColorUsage, grael::RenderMultisampling(), false);
    RenderTarget depth(0x2000, RenderTargetKey::DepthUsage, grael::RenderMultisampling(), false);
    color.resize(worker.get(), 32, 32);
    depth.resize(worker.get(), 32, 32);
    const RenderTargetKey colorKey(0x1000, 32, 2, 1), depthKey(0x2000, 32, 2, 2);

    RenderFramebufferStorage* depthOnly = framebuffers.get({{}, depthKey, 0}, nullptr, &depth);
    ASSERT_NE(depthOnly->framebuffer, nullptr);
    // The second framebuffer, for read-only depth, exists just where there is a depth target; the
    // colour-only storage below has none.
    EXPECT_NE(depthOnly->readOnlyDepthFramebuffer, nullptr);
    RenderFramebufferStorage* colorOnly = framebuffers.get({colorKey, {}, 0}, &color, nullptr);
    EXPECT_EQ(colorOnly->readOnlyDepthFramebuffer, nullptr);
    EXPECT_EQ(colorOnly->colorRevision, 1u);
    // The first resize brings a target to revision 1, so 0 can stand for having no depth target.
    EXPECT_EQ(colorOnly->depthRevision, 0u);

    RenderFramebufferStorage* both = framebuffers.get({colorKey, depthKey, 0}, &color, &depth);
    const grael::RenderFramebuffer* built = both->framebuffer.get();
    EXPECT_EQ(framebuffers.get({colorKey, depthKey, 0}, &color, &depth)->framebuffer.get(), built);
    EXPECT_NE(framebuffers.get({colorKey, depthKey, 1}, &color, &depth), both); // another modifier
    // Depth alone, colour alone, and both together under modifiers 0 and 1.
    EXPECT_EQ(framebuffers.storages.size(), 4u);

    // New textures: the storage is rebuilt rather than handing out a
    // framebuffer over the released ones.
    ASSERT_TRUE(color.resize(worker.get(), 64, 32));
    ASSERT_TRUE(depth.resize(worker.get(), 64, 32));
    both = framebuffers.get({colorKey, depthKey, 0}, &color, &depth);
    // The revisions and the width are checked instead of the pointer, because a new framebuffer
    // may be allocated at the address of the old one.
    EXPECT_EQ(both->colorRevision, 2u);
    EXPECT_EQ(both->depthRevision, 2u);
    EXPECT_EQ(both->framebuffer->getWidth(), 64u);

    // Three of the four storages use the depth target, and all of them go, whatever their colour
    // target or modifier.
    framebuffers.destroyAllWithRenderTarget(&depth);
    EXPECT_EQ(framebuffers.storages.size(), 1u); // the colour-only storage
    framebuffers.reset();
    EXPECT_TRUE(framebuffers.storages.empty());
}

// Requested sizes are rounded up, so 100 x 33 becomes 128 x 64 and nearby sizes can share an
// entry. An entry is reused if its rounded size and its kind match and it isn't in use; otherwise
// a new one gets the next id.
TEST_F(RenderTargetTest, ChangePoolReusesEntriesBySizeAndKind) {
    RenderTargetPool pool;
    FramebufferChanges* a = pool.use(worker.get(), false, 100, 33, false);
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(a->width, 128u);
    EXPECT_EQ(a->height, 64u);
    ASSERT_NE(a->changeTexture, nullptr);
    ASSERT_NE(a->changeMaskTexture, nullptr);
    FramebufferChanges* b = pool.use(worker.get(), false, 120, 60, false); // a is in use
    EXPECT_EQ(b->id, 2u);
    FramebufferChanges* d = pool.use(worker.get(), true, 100, 33, false); // never a colour entry
    EXPECT_EQ(d->id, 3u);
    EXPECT_EQ(d->isDepth, 1u);
    // Frees all entries for the next frame but keeps their textures, so the requests below get the
    // old ids back.
    pool.resetUsage();
    EXPECT_EQ(pool.use(worker.get(), false, 128, 64, false)->id, 1u); // the lower id first
    // 97 x 40 also rounds to 128 x 64. Entry 1 has just been taken again, so entry 2 is next.
    EXPECT_EQ(pool.use(worker.get(), false, 97, 40, false)->id, 2u);
    EXPECT_EQ(pool.use(worker.get(), true, 128, 64, false)->id, 3u);
    // An empty request still gets an entry, with a width of 0.
    EXPECT_EQ(pool.use(worker.get(), false, 0, 10, false)->width, 0u);
    pool.release(2);
    EXPECT_FALSE(pool.find(2)->inUse);
    pool.release(99); // ignored
    EXPECT_EQ(pool.find(99), nullptr);
}

// The argument is the number of entries the pool tries to stay within. Entries in use are never
// dropped for it, so the bound can be exceeded within a frame and is restored when a later request
// needs a new entry.
TEST_F(RenderTargetTest, ChangePoolIsBounded) {
    RenderTargetPool pool(4);
    for (u32 i = 0; i < 4; i++) pool.use(worker.get(), false, 32 * (i + 1), 32, false);
    // All in use: nothing can go, so the pool grows past its bound this frame.
    FramebufferChanges* fifth = pool.use(worker.get(), false, 320, 32, false);
    EXPECT_EQ(fifth->id, 5u);
    EXPECT_EQ(pool.entries.size(), 5u);
    pool.resetUsage();
    // A new size sheds the oldest entries not in use first.
    FramebufferChanges* kept = pool.use(worker.get(), false, 320, 32, false); // id 5, reused
    EXPECT_EQ(kept->id, 5u);
    // Five entries and the new one make six, so at least two must go. Entry 5 is in use and has to
    // stay, and the lowest ids go first.
    FramebufferChanges* sixth = pool.use(worker.get(), false, 640, 32, false);
    EXPECT_EQ(sixth->id, 6u);
    EXPECT_LE(pool.entries.size(), 4u);
    EXPECT_EQ(pool.find(1), nullptr);
    // Dropping other entries must not move this one, since callers hold plain pointers to entries
    // during the frame.
    EXPECT_EQ(pool.find(5), kept);
    EXPECT_EQ(pool.find(6), sixth);
    // The width grows with each frame and the kind alternates, so old entries rarely fit and the
    // pool has to keep shedding them.
    for (u32 i = 0; i < 100; i++) {
        pool.resetUsage();
        pool.use(worker.get(), i % 2 == 1, 32 * (i + 10), 32, false);
    }
    EXPECT_LE(pool.entries.size(), 4u);
}

// A target's sample count is fixed when it is made, so a change has to drop the targets, the
// framebuffers built on them and the dummy target, and tell the renderer. Each pass of the loop
// asks for another count and checks all of these.
TEST_F(RenderTargetTest, MultisamplingChangeDropsEveryDependentTarget) {
    RenderTargetManager targets;
    RenderFramebufferManager framebuffers(device);
    const RenderTargetKey colorKey(0x1000, 32, 2, RenderTargetKey::ColorUsage);
    RenderTarget* color = targets.get(colorKey);
    color->resize(worker.get(), 32, 32);
    framebuffers.get({colorKey, {}, 0}, color, nullptr);
    auto dummy = std::make_unique<RenderTarget>(0, RenderTargetKey::DepthUsage, grael::RenderMultisampling(), false);
    int rendererResets = 0;
    // The record holds addresses, including that of the dummy's unique_ptr, so that
    // applyMultisampling can release the dummy in place. All of these objects must outlive the
    // record.
    MultisamplingTargets dependents{&targets, &framebuffers, &dummy, [&] { rendererResets++; }};

    // Colour and depth are drawn to together, so a count is of use only if both formats support
    // it.
    const u32 supported = device->getSampleCountsSupported(grael::RenderFormat::R8G8B8A8_UNORM) &
                          device->getSampleCountsSupported(grael::RenderFormat::D32_FLOAT);
    const bool locations = device->getCapabilities().sampleLocations;
    struct Case {
        u32 asked;
        // An unsupported count falls back to one sample, not to the next lower count: asking for 8
        // where only 4 is supported gives 1.
        u32 expected;
    } cases[] = {
        {4, locations || (supported & 4) ? 4u : 1u},
        {1, 1},
        {8, locations || (supported & 8) ? 8u : 1u},
        {3, locations ? 3u : 1u}, // not a power of two: one sample without programmable locations
    };
    for (const Case& c : cases) {
        const grael::RenderMultisampling applied =
            applyMultisampling(*device, c.asked, grael::RenderFormat::R8G8B8A8_UNORM, dependents);
        EXPECT_EQ(applied.sampleCount, c.expected) << c.asked;
        EXPECT_EQ(targets.multisampling.sampleCount, c.expected) << c.asked;
        EXPECT_TRUE(targets.targets.empty());
        EXPECT_TRUE(framebuffers.storages.empty());
        // The first pass releases the dummy and nothing makes it again, so the later passes also
        // cover a dummy that is already null.
        EXPECT_EQ(dummy, nullptr);
        // Targets made afterwards take the new record.
        EXPECT_EQ(targets.get(colorKey)->multisampling.sampleCount, c.expected);
    }
    // One call for each case, even where a case ends with the same count as the one before it.
    EXPECT_EQ(rendererResets, 4);
    // Optional parts may be missing.
    MultisamplingTargets bare{&targets, nullptr, nullptr, {}};
    EXPECT_EQ(applyMultisampling(*device, 1, grael::RenderFormat::R8G8B8A8_UNORM, bare).sampleCount, 1u);
}

} // namespace
} // namespace Prismo
