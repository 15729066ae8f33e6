// Element events carried to a fake translated function through the queue.

#include "test_support/ui_fixture.h"

#include <tarnixui/basic_widgets.h>
#include <tarnixui/mod_ui_exports.h>
#include <tarnixui/ui_callbacks.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/overlays.h>
#include <tarnix/rdram.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstring>
#include <vector>

namespace {

using namespace tarnixui;

constexpr std::uint32_t fake_function_address = 0x80400100;
constexpr std::uint32_t stack_top = 0x80100000; // console address of the stack pointer

struct Call {
    std::uint64_t a0, a1, a2, sp;
    std::uint32_t words[4];
    bool context_open;
};
std::vector<Call> calls;
std::vector<std::uint8_t> memory(2 << 20);
// When set, each call makes another event on this element, while echoes_left
// lasts.
Element* echo_element = nullptr;
int echoes_left = 0;

// Reads the record as the game does: 32-bit words in console byte order,
// here checked byte by byte.
std::uint32_t big_endian_word(std::uint8_t* rdram, std::uint64_t address) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | tarnix::read_u8(rdram, address + i);
    return value;
}

// When set, each call misuses contexts as a faulty mod would.
bool misuse = false;

void fake_mod_function(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    if (misuse) get_current_context().open(); // one is open already: the drain's
    ContextId open = try_close_current_context();
    Call call{ctx->r4, ctx->r5, ctx->r6, ctx->r29, {}, !open.is_null()};
    // Reopened for the drain to close.
    if (!open.is_null()) open.open();
    for (int i = 0; i < 4; ++i) call.words[i] = big_endian_word(rdram, ctx->r5 + 4 * i);
    calls.push_back(call);
    if (echo_element && echoes_left > 0) {
        --echoes_left;
        echo_element->handle_event(Event{EventType::Update, std::monostate{}});
    }
}

class UiCallbacksTest : public tarnixui_test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        tarnix::overlays::add_loaded_function(std::int32_t(fake_function_address), fake_mod_function);
        calls.clear();
        echo_element = nullptr;
        echoes_left = 0;
        misuse = false;
        std::memset(&regs, 0, sizeof(regs));
        regs.r29 = tarnix::sign_extend(stack_top);
        ctx = create_context();
        ctx.open();
        element = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", false);
        element->add_callback({ctx, fake_function_address, 0x11});
        element->add_callback({ctx, fake_function_address, 0xFFFFFFF0});
        ctx.close();
        drain(); // nothing queued yet
        calls.clear();
    }
    void drain() { run_queued_callbacks(memory.data(), &regs); }

    tarnix::RegisterContext regs;
    ContextId ctx;
    Element* element = nullptr;
};

TEST_F(UiCallbacksTest, EachCallbackGetsTheElementTheRecordAndItsUserValue) {
    ctx.open();
    element->handle_event(Event{EventType::Drag, EventDrag{1.5f, -2.0f, DragPhase::End}});
    element->handle_event(Event{EventType::Focus, EventFocus{true}});
    element->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::TabRight}});
    ctx.close();
    drain();
    ASSERT_EQ(calls.size(), 6u);
    const std::uint64_t record = tarnix::sign_extend(stack_top - 16);
    for (const Call& c : calls) {
        EXPECT_EQ(c.a0, tarnix::sign_extend(element->get_resource_id().value));
        EXPECT_EQ(c.a1, record);
        EXPECT_EQ(c.sp, record);
        EXPECT_TRUE(c.context_open);
    }
    EXPECT_EQ(calls[0].a2, 0x11u);
    EXPECT_EQ(calls[1].a2, 0xFFFFFFFFFFFFFFF0ull) << "user values are sign-extended";
    EXPECT_EQ(calls[0].words[0], 5u);
    EXPECT_EQ(calls[0].words[1], 0x3FC00000u); // 1.5f
    EXPECT_EQ(calls[0].words[2], 0xC0000000u); // -2.0f
    EXPECT_EQ(calls[0].words[3], 3u);
    EXPECT_EQ(calls[2].words[0], 2u);
    EXPECT_EQ(calls[2].words[1], 1u);
    EXPECT_EQ(calls[2].words[2], 0u);
    EXPECT_EQ(calls[4].words[0], 10u);
    EXPECT_EQ(calls[4].words[1], 6u);
    EXPECT_EQ(regs.r29, tarnix::sign_extend(stack_top)) << "the stack pointer is restored";
}

TEST_F(UiCallbacksTest, UndeliveredTypesAreDroppedAndUpdateLeavesTheThirdWord) {
    tarnix::write_u32(memory.data(), tarnix::sign_extend(stack_top - 16) + 12, 0xDEADBEEF);
    ctx.open();
    element->handle_event(Event{EventType::Text, EventText{"typed"}});
    element->handle_event(Event{EventType::Navigate, EventNavigate{NavDirection::Left}});
    element->handle_event(Event{EventType::MouseButton, EventMouseButton{1, 2, 0, true}});
    element->handle_event(Event{EventType::Update, std::monostate{}});
    ctx.close();
    drain();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].words[0], 7u);
    EXPECT_EQ(calls[0].words[1], 0u);
    EXPECT_EQ(calls[0].words[2], 0u);
    EXPECT_EQ(calls[0].words[3], 0xDEADBEEFu);
}

// Events that callbacks cause during a drain are delivered in the same
// drain: the first call causes one more event, whose two records (one per
// callback) run right after the first two.
TEST_F(UiCallbacksTest, EventsCausedDuringTheDrainAreDeliveredInTheSameDrain) {
    echo_element = element;
    echoes_left = 1;
    ctx.open();
    element->handle_event(Event{EventType::Focus, EventFocus{true}});
    ctx.close();
    drain();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].words[0], 2u); // Focus, twice
    EXPECT_EQ(calls[1].words[0], 2u);
    EXPECT_EQ(calls[2].words[0], 7u); // the Update it caused, twice
    EXPECT_EQ(calls[3].words[0], 7u);
    EXPECT_EQ(regs.r29, tarnix::sign_extend(stack_top));
    drain();
    EXPECT_EQ(calls.size(), 4u) << "nothing was left for the next drain";
    echo_element = nullptr;
}

// A misuse inside a mod's callback is the mod's: the fatal message says so
// (outside mod code it does not, handles_test).
TEST_F(UiCallbacksTest, AMisuseInAModCallbackIsReportedAsTheMods) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ctx.open();
    element->handle_event(Event{EventType::Update, std::monostate{}});
    ctx.close();
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO); // the report goes to standard output
            misuse = true;
            drain();
        },
        "Fatal error in mod - Attempted to open a UI context without closing another UI context\\.");
}

// The UI's exports for mods, called as mod code calls them (arguments in
// a0-a3): a context of its own, a button in it with the guest string's text,
// shown; a function attached to the button gets its click through the drain,
// with its own user value; hidden again.
TEST_F(UiCallbacksTest, AModMakesAButtonThroughTheExportsAndItsClickReachesItsFunction) {
    register_mod_ui_exports();
    const auto call = [&](const char* name, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                          std::uint32_t a3 = 0) {
        tarnix::GuestFunction* f = tarnix::overlays::get_base_export(name);
        EXPECT_NE(f, nullptr) << name;
        regs.r4 = tarnix::sign_extend(a0), regs.r5 = tarnix::sign_extend(a1);
        regs.r6 = tarnix::sign_extend(a2), regs.r7 = tarnix::sign_extend(a3);
        if (f != nullptr) f(memory.data(), &regs);
        return static_cast<std::uint32_t>(regs.r2);
    };
    constexpr std::uint32_t text = 0x80002000;
    const char label[] = "Recolour";
    for (std::size_t i = 0; i < sizeof(label); ++i)
        tarnix::write_u8(memory.data(), tarnix::sign_extend(text + std::uint32_t(i)), std::uint8_t(label[i]));

    ContextId mine{call("tarnixui_create_context")};
    ASSERT_FALSE(mine.is_null());
    EXPECT_NE(mine, ctx);
    const ResourceId button{call("tarnixui_create_button", mine.value, text)};
    ASSERT_TRUE(button.is_element());
    call("tarnixui_register_callback", mine.value, button.value, fake_function_address, 0x5150);
    call("tarnixui_show_context", mine.value);
    EXPECT_TRUE(is_context_shown(mine));
    EXPECT_TRUE(try_close_current_context().is_null()) << "each export closes what it opened";

    present_frame(width, height); // the label's text is set in a frame
    drain();                      // and what the frame sent the button
    calls.clear();
    mine.open();
    auto* shown = dynamic_cast<Button*>(mine.get_resource(button));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->get_label()->get_rml_element()->GetInnerRML(), "Recolour");
    shown->handle_event(Event{EventType::Click, EventClick{4.0f, 8.0f}});
    mine.close();
    drain();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a0, tarnix::sign_extend(button.value));
    EXPECT_EQ(calls[0].a2, 0x5150u);
    EXPECT_EQ(calls[0].words[0], 1u); // a click
    EXPECT_EQ(calls[0].words[1], 0x40800000u); // 4.0f

    call("tarnixui_hide_context", mine.value);
    EXPECT_FALSE(is_context_shown(mine));
    // A text that does not end inside RDRAM makes no button.
    EXPECT_EQ(call("tarnixui_create_button", mine.value, 0x7FFFFFF0), null_handle);
}

// An element id that is not one of the context's is the mod's fault.
TEST_F(UiCallbacksTest, AModAttachingToAnElementOfAnotherContextIsReportedAsTheMods) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    register_mod_ui_exports();
    tarnix::GuestFunction* create = tarnix::overlays::get_base_export("tarnixui_create_context");
    tarnix::GuestFunction* attach = tarnix::overlays::get_base_export("tarnixui_register_callback");
    ASSERT_TRUE(create && attach);
    create(memory.data(), &regs);
    const std::uint64_t mine = regs.r2;
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            regs.r4 = mine;
            regs.r5 = tarnix::sign_extend(element->get_resource_id().value); // the fixture's context's
            regs.r6 = tarnix::sign_extend(fake_function_address);
            attach(memory.data(), &regs);
        },
        "Fatal error in mod - ");
}

} // namespace
