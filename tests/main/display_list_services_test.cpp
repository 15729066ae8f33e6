// The display-list hook with the record that start-up fills: the game's
// cheats, the HUD widening, the renderer's device state and the translated
// game's interpolation tags reach the hook's rewrite of a frame.

#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display_list_services.h"
#include "kvn/display_list/hook.h"
#include "kvn/game_natives.h"
#include "kvn/patches.h"
#include "patch_state.h"
#include "settings_fixture.h"
#include "tarnix/rdram.h"

namespace {

using std::uint32_t;

class FakeRenderer : public kvn::RendererService {
public:
    const char* gpu_description() override { return "Fake GPU, driver 0x2, Vulkan"; }
    bool ubershaders_failed() override { return failed; }
    bool device_supports_descriptor_indexing() override { return indexing; }
    void set_screen_filter_mode(int mode) override { filters.push_back(mode); }
    void set_bloom_mode(int) override {}
    void set_transform_offset_callback(kvn::TransformOffsetCallback) override {}
    bool failed = false, indexing = true;
    std::vector<int> filters;
};

constexpr uint32_t task = 0x80001800, list = 0x80100000, color_image = 0x80200000;
constexpr uint32_t health = 0x800D5A98;

class DisplayListServices : public kvn_test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        declare_all();
        load_all();
        kvn::set_renderer_service(&renderer);
        hook = std::make_unique<kvn::DisplayListHook>(kvn::program::make_display_list_services());
    }
    void TearDown() override {
        kvn::set_renderer_service(nullptr);
        kvn::kvn_set_hud_widening(1.0f);
        SettingsFixture::TearDown();
    }

public:
    uint32_t r32(uint32_t a) { return tarnix::read_u32(rdram(), tarnix::guest_address(a)); }
    void w32(uint32_t a, uint32_t v) { tarnix::write_u32(rdram(), tarnix::guest_address(a), v); }
    std::uint8_t* rdram() { return ram.data(); }

protected:
    // A frame that draws into one 320-wide 16-bit colour image, after `extra`.
    void submit(const std::vector<std::pair<uint32_t, uint32_t>>& extra = {}) {
        uint32_t at = list;
        for (auto [w0, w1] : extra) {
            w32(at, w0);
            w32(at + 4, w1);
            at += 8;
        }
        for (auto [w0, w1] : {std::pair<uint32_t, uint32_t>{0xFF10013F, color_image}, {0xDF000000, 0}}) {
            w32(at, w0);
            w32(at + 4, w1);
            at += 8;
        }
        w32(task, 1);
        w32(task + 0x30, list);
        hook->run(rdram(), task);
    }

    kvn::detail::FreshState<kvn::detail::PatchState> patch_state;
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x800000);
    FakeRenderer renderer;
    std::unique_ptr<kvn::DisplayListHook> hook;
};

TEST_F(DisplayListServices, CheatsAndTheScreenFilterRunOncePerFrame) {
    cheats->set_option_value("infinite_health", true);
    w32(health, 50);
    submit();
    EXPECT_EQ(r32(health), 100u);
    submit();
    EXPECT_EQ(renderer.filters.size(), 2u);
}

TEST_F(DisplayListServices, AWiderWindowGivesTheWidescreenPrologue) {
    submit();
    EXPECT_EQ(r32(task + 0x30), list) << "4:3: the game's own list";

    kvn::kvn_set_hud_widening(4.0f / 3.0f); // 16:9 over 4:3
    submit();
    const uint32_t prologue = r32(task + 0x30);
    ASSERT_EQ(prologue & 0xFFFFF000, 0x807F2000u);
    EXPECT_EQ(r32(prologue) >> 24, 0xE0u) << "enable extended commands";
    EXPECT_EQ(r32(prologue + 4), 0x10000064u);
    // W = trunc((4/3 - 1) x 640) + 4 = 217 quarter pixels: the left bar's fill.
    bool left_bar = false;
    for (uint32_t at = prologue; at < prologue + 0x1F8; at += 8)
        left_bar |= r32(at) == (0xF6000000u | 217u << 12 | 0x3BCu);
    EXPECT_TRUE(left_bar);
    EXPECT_EQ(r32(prologue + 0x1FC), list);
}

TEST_F(DisplayListServices, TheGpuWarningComesFromTheRendererOnce) {
    renderer.failed = true;
    renderer.indexing = false;
    submit();
    submit();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].rfind("Korvane Tarnixed|Your GPU (Fake GPU, driver 0x2, Vulkan) lacks a Vulkan feature", 0),
              0u)
        << ui.boxes[0];
}

TEST_F(DisplayListServices, WithAWorkingDeviceNoWarning) {
    renderer.failed = true; // indexing there: the ubershaders' failure is not this one
    submit();
    EXPECT_TRUE(ui.boxes.empty());
}

std::uint64_t golden_hash(std::uint64_t x) { return x * 0x9E3779B97F4A7C15ull; }

// A model part tagged through the translated game's natives gets its
// transform id in front of its matrix load.
TEST_F(DisplayListServices, AMatrixTaggedByTheGameCarriesItsTransformId) {
    constexpr uint32_t parts = 0x80300000, fixed = 0x80310000, extra = 7;
    kvn_interp_set_group(0x80123450, 0);
    kvn_interp_set_matrix_slot(parts);
    kvn_interp_tag_matrix(fixed, extra, std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(2.0f),
                          std::bit_cast<uint32_t>(3.0f));
    kvn_interp_set_matrix_slot(0);
    // An identity in the console's fixed-point form.
    const uint32_t identity[16] = {0x00010000, 0, 1, 0, 0, 0x00010000, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 16; i++) w32(fixed + 4 * i, identity[i]);
    submit({{0xDA380003, fixed}});

    // Slot 1: id from (1 << 32 | extra); the group's first instance is number 0.
    const uint32_t id = static_cast<uint32_t>(golden_hash((std::uint64_t{1} << 32) | extra) >> 33);
    uint32_t expected = static_cast<uint32_t>(golden_hash(std::uint64_t{id} << 32) >> 33);
    if ((expected & 0xFF000000) == 0x5E000000) expected ^= 0x01000000;
    std::vector<uint32_t> written;
    for (uint32_t ring = 0; ring < 4; ring++) {
        const uint32_t block = 0x80700000 + ring * 0x10000;
        if (r32(block + 8) == 0x6400000C) written.push_back(r32(block + 12));
    }
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], expected);
}

// The tagged part of the test above, in a frame.
void tag_one_part(uint32_t fixed) {
    kvn_interp_set_group(0x80123450, 0);
    kvn_interp_set_matrix_slot(0x80300000);
    kvn_interp_tag_matrix(fixed, 7, 0, 0, 0);
    kvn_interp_set_matrix_slot(0);
}

// Transform ids written in front of matrix loads, other than "no id".
uint32_t ids_written(DisplayListServices& t) {
    uint32_t n = 0;
    for (uint32_t ring = 0; ring < 4; ring++) {
        const uint32_t block = 0x80700000 + ring * 0x10000;
        n += t.r32(block + 8) == 0x6400000C && t.r32(block + 12) != 0xFFFFFFFF;
    }
    return n;
}

// The process-wide tracker reads the environment once, at its first use:
// each case runs in a process of its own.
class InterpEnvironment : public DisplayListServices {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        DisplayListServices::SetUp();
    }
    // In the child: the working folder is the test's, the variable is set, then the tracker is first used.
    void start(const char* name, const char* value) {
        if (chdir(folder.path().c_str()) != 0) std::_Exit(3);
        setenv(name, value, 1);
    }

    // The log after one frame with one tagged part; exits 0 when the lookup
    // was counted as found one list ago (tagged before the frame's
    // generation began). The second frame's line flushes the first's.
    [[noreturn]] void log_one_frame() {
        start("KVN_INTERP_LOG", "1");
        tag_one_part(0x80310000);
        submit({{0xDA380003, 0x80310000}});
        submit();
        std::ifstream in("kvn_interp.log");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::_Exit(text.find("generation 1: lookups found 0/1/2 lists ago 0 1 0") != std::string::npos ? 0 : 1);
    }
    // Exits with the number of transform ids written for one tracked object.
    [[noreturn]] void draw_one_object(const char* instances) {
        constexpr uint32_t object = 0x80320000, fixed = 0x80330000;
        start("KVN_INTERP_INSTANCES", instances);
        // An object's float matrix: identity axes, placed at (10, 20, 30).
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
        for (uint32_t i = 0; i < 16; i++) w32(object + 4 * i, std::bit_cast<uint32_t>(m[i]));
        kvn_interp_track_object(rdram(), object, fixed, 0x80045678);
        submit({{0xDA380003, fixed}});
        std::_Exit(static_cast<int>(ids_written(*this)));
    }
};

TEST_F(InterpEnvironment, KVN_INTERP_LOGWritesTheLogInTheWorkingFolder) {
    EXPECT_EXIT(log_one_frame(), testing::ExitedWithCode(0), "Interpolation log: on, kvn_interp.log");
}

TEST_F(InterpEnvironment, KVN_INTERP_INSTANCES0LeavesObjectMatricesWithoutId) {
    EXPECT_EXIT(draw_one_object("1"), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(draw_one_object("0"), testing::ExitedWithCode(0), "");
}

} // namespace
