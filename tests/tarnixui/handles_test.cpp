/*
 * Checks how handles are issued, go stale and come back into use, first on a bare SlotMap and then
 * through a UI context that creates and destroys elements. The context tests share one order:
 * create a context, open it, build under its root, run process_updates where queued work matters,
 * then close it. Probe elements count their updates and their destruction through pointers into
 * the test body. The death tests commit misuse in a child process and match the report, which is
 * first sent to standard error.
 */
#include "core/slot_map.h"
#include "test_support/ui_fixture.h"

#include <tarnixui/document.h>

#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

#include <set>

#include <unistd.h>

namespace {

using namespace tarnixui;
using tarnixui_test::UiTest;

// The low 20 bits of a handle are the slot index and the ten bits above them the generation, so
// 0x00200000 gives 2. The mask drops bit 30, which element handles carry as their tag.
std::uint32_t generation_of(std::uint32_t handle) { return (handle >> 20) & 0x3FF; }

TEST(SlotMapTest, FreedSlotsWaitUntilMoreThan64AreQueued) {
    SlotMap<int> map;
    std::vector<std::uint32_t> first;
    // One value more than the 64 that may wait in the queue: after the first 64 are released, slot
    // 64 is still live and can be the release that tips it over.
    for (int i = 0; i < 65; ++i) first.push_back(map.allocate());
    EXPECT_EQ(first[0], 0x00100000u); // slot 0, generation 1
    // 0x40 is 64, the last of the 65 slots, in its first generation.
    EXPECT_EQ(first[64], 0x00100040u);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(map.release(first[i]));
    // 64 queued: a new value takes a fresh slot.
    EXPECT_EQ(map.allocate(), 0x00100041u);
    // Slot 65 was just handed out and stays live. Freeing slot 64 brings the queue to 65 entries,
    // so the oldest one, slot 0, may come out.
    ASSERT_TRUE(map.release(first[64]));
    // The 65th free makes the first freed slot reusable, with generation 2.
    EXPECT_EQ(map.allocate(), 0x00200000u);
    EXPECT_FALSE(map.contains(first[0])) << "a stale handle must not name the new value";
}

TEST(SlotMapTest, ReleaseOfAStaleOrNullHandleChangesNothing) {
    SlotMap<int> map;
    std::uint32_t a = map.allocate();
    ASSERT_TRUE(map.release(a));
    EXPECT_FALSE(map.release(a));
    EXPECT_FALSE(map.release(null_handle));
    // Slot 0x45678 with generation 0x123: this map made only one slot, so an index far outside it
    // has to be refused as well.
    EXPECT_FALSE(map.release(0x12345678));
    EXPECT_EQ(map.size(), 0u);
    // Only the one successful release is queued. A second entry for the same slot could later give
    // it to two owners at once.
    EXPECT_EQ(map.queued_frees(), 1u);
}

// One slot reused far past 1,024 times: every handle issued for it stays
// valid while live, and the generation runs 1..1023 and never reaches 0.
TEST(SlotMapTest, OneSlotSurvivesThousandsOfReuses) {
    SlotMap<int> map;
    std::vector<std::uint32_t> ring;
    // Filling and freeing 65 slots leaves the queue one above its limit. From then on each
    // allocate takes the oldest slot and each release puts it at the back, so the loop visits
    // slots 0 to 64 in turn.
    for (int i = 0; i < 65; ++i) ring.push_back(map.allocate());
    for (std::uint32_t h : ring) ASSERT_TRUE(map.release(h));
    std::set<std::uint32_t> generations_of_slot0;
    int reuses_of_slot0 = 0;
    // 65 slots times 1030 rounds gives every slot 1030 reuses.
    for (int i = 0; i < 65 * 1030; ++i) {
        std::uint32_t h = map.allocate();
        ASSERT_TRUE(map.contains(h)) << "reuse " << i;
        // Generation 0 in slot 0 would make the whole handle 0.
        ASSERT_NE(generation_of(h), 0u);
        // The low 20 bits alone pick out slot 0, whatever its generation.
        if ((h & 0xFFFFF) == 0) {
            ++reuses_of_slot0;
            generations_of_slot0.insert(generation_of(h));
        }
        *map.get(h) = i;
        ASSERT_TRUE(map.release(h));
    }
    EXPECT_EQ(reuses_of_slot0, 1030);
    // 1030 reuses after the first use: generations 2..1023 then 1..9 (1023 values in all).
    EXPECT_EQ(generations_of_slot0.size(), 1023u);
    // Generation 1 was issued before the loop and not recorded there, so finding it shows that the
    // count wrapped from 1023. A 0 would have sorted ahead of it.
    EXPECT_EQ(*generations_of_slot0.begin(), 1u);
    EXPECT_EQ(*generations_of_slot0.rbegin(), 1023u);
}

TEST_F(UiTest, FirstElementIdIsTheSecondSlotWithTheElementTag) {
    ContextId ctx = create_context();
    ctx.open();
    Element* e = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", false);
    // Tag bit 30, generation 1, slot 1. In decimal this is 1074790401, the number the element's id
    // is built from.
    EXPECT_EQ(e->get_resource_id().value, 0x40100001u);
    EXPECT_EQ(e->get_id(), "Element-1074790401");
    EXPECT_EQ(e->get_rml_element()->GetId(), "Element-1074790401");
    EXPECT_EQ(e->get_rml_element()->GetParentNode(), ctx.get_document());
    ctx.close();
}

TEST_F(UiTest, ContextWithoutDocumentIsNotFoundByDocument) {
    // Even without a document passed in, the context has one to return, but the lookup from
    // document to context does not know it.
    ContextId plain = create_context_for_document(nullptr);
    EXPECT_NE(plain.get_document(), nullptr);
    EXPECT_TRUE(get_context_from_document(plain.get_document()).is_null());
    ContextId real = create_context();
    EXPECT_EQ(get_context_from_document(real.get_document()), real);
}

TEST_F(UiTest, OpenIfNotOpenReportsWhetherItOpened) {
    ContextId ctx = create_context();
    EXPECT_TRUE(ctx.open_if_not_open());
    EXPECT_FALSE(ctx.open_if_not_open());
    // The call returns the context it closed, or a null id when none was open, so a teardown can
    // call it without asking first.
    EXPECT_EQ(try_close_current_context(), ctx);
    EXPECT_TRUE(try_close_current_context().is_null());
}

// A counting element, to see Update events and destruction.
struct Probe : Element {
    Probe(ResourceId id, Element* parent, int* updates, int* destroyed)
        : Element(id, parent, event_bit(EventType::Update), "div", false), updates(updates), destroyed(destroyed) {}
    // A null pointer means the test does not count destruction; updates has no such check and must
    // be valid.
    ~Probe() override {
        if (destroyed) ++*destroyed;
    }
    void process_event(const Event& e) override {
        if (e.type == EventType::Update) {
            ++*updates;
            // Queues from inside the pass that is delivering this event. A pass that also drained
            // new entries would never end here.
            if (requeue) queue_update();
        }
    }
    int* updates;
    int* destroyed;
    bool requeue = false;
};

TEST_F(UiTest, UpdateQueuedDuringThePassWaitsForTheNextPass) {
    ContextId ctx = create_context();
    int updates = 0;
    ctx.open();
    Probe* p = ctx.create_element<Probe>(ctx.get_root_element(), &updates, nullptr);
    p->requeue = true;
    ctx.process_updates(); // the creation's own update
    EXPECT_EQ(updates, 1);
    ctx.process_updates();
    EXPECT_EQ(updates, 2);
    // The second pass has already queued one more update, so the next pass still counts to 3. With
    // requeue off, the pass after it finds nothing.
    p->requeue = false;
    ctx.process_updates();
    ctx.process_updates();
    EXPECT_EQ(updates, 3);
    ctx.close();
}

TEST_F(UiTest, TextIsEscapedAndAppliedAtTheUpdatePassAndDroppedForDestroyedElements) {
    ContextId ctx = create_context();
    ctx.open();
    Element* label = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", true);
    // The last argument says whether the element may hold text; with false, set_text leaves its
    // content empty.
    Element* plain = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", false);
    Element* doomed = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", true);
    label->set_text("a<b>&\"c\"\nd'é");
    plain->set_text("ignored");
    doomed->set_text("never");
    EXPECT_EQ(label->get_rml_element()->GetInnerRML(), "") << "text waits for the update pass";
    // Destroys the element while its text is still queued, so the pass has to drop that entry
    // instead of writing to a dead element.
    ctx.get_root_element()->remove_child(doomed->get_resource_id(), true);
    ctx.process_updates();
    // The line break becomes a tag, while the apostrophe and the non-ASCII letter pass through
    // unchanged.
    EXPECT_EQ(escape_text("a<b>&\"c\"\nd'é"), "a&lt;b&gt;&amp;&quot;c&quot;<br/>d'é");
    EXPECT_NE(label->get_rml_element()->GetInnerRML().find("a&lt;b&gt;"), std::string::npos);
    EXPECT_EQ(plain->get_rml_element()->GetInnerRML(), "");
    ctx.close();
}

// The destroy patterns that used to leave dangling pointers behind; ASan
// watches each through the shutdown sweep.
TEST_F(UiTest, DestroyPatternsStayCleanThroughShutdown) {
    ContextId ctx = create_context();
    int destroyed = 0, updates = 0;
    ctx.open();
    Document* root = ctx.get_root_element();
    // destroy_element on a child, then clearing the parent: destroyed once.
    Probe* parent = ctx.create_element<Probe>(root, &updates, &destroyed);
    Probe* child = ctx.create_element<Probe>(parent, &updates, &destroyed);
    // This must also take the child off its parent's list, or clear_children below would destroy
    // it a second time.
    ctx.destroy_element(child);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(parent->get_children().empty());
    parent->clear_children();
    EXPECT_EQ(destroyed, 1);
    // An orphan from remove_child without destroy outlives its parent.
    Probe* orphan = ctx.create_element<Probe>(parent, &updates, &destroyed);
    // With false the parent only forgets the child, hence the second call returns false. The
    // engine's element stays in the parent's tree until the parent is destroyed.
    EXPECT_TRUE(parent->remove_child(orphan->get_resource_id(), false));
    EXPECT_FALSE(parent->remove_child(orphan->get_resource_id(), false));
    EXPECT_EQ(orphan->get_rml_element()->GetParentNode(), parent->get_rml_element());
    ctx.destroy_element(parent);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(orphan->get_parent(), nullptr);
    EXPECT_EQ(orphan->get_rml_element()->GetParentNode(), nullptr) << "the orphan took its element back";
    // An element under a wrapper, destroyed before the sweep, is skipped there.
    Element wrapper(ResourceId{0}, static_cast<Rml::Element*>(ctx.get_document()));
    // The wrapper is a local with id 0, not an element the context created, so what is made under
    // it is left to the context to destroy.
    Probe* loose = ctx.create_element<Probe>(&wrapper, &updates, &destroyed);
    Probe* loose_kept = ctx.create_element<Probe>(&wrapper, &updates, &destroyed);
    (void)loose_kept;
    ctx.destroy_element(loose);
    EXPECT_EQ(destroyed, 3);
    // A top-level element without parent, with a child.
    Probe* top = ctx.create_element<Probe>(nullptr, &updates, &destroyed);
    ctx.create_element<Probe>(top, &updates, &destroyed);
    ctx.close();
    // Called in the body so that the counters are still in scope: 3 destroyed so far plus the 4
    // left make 7.
    destroy_all_contexts();
    // orphan, loose_kept, top and its child.
    EXPECT_EQ(destroyed, 7);
}

TEST_F(UiTest, RemoveChildReturnsFalseForAnIdThatIsNoChild) {
    ContextId ctx = create_context();
    ctx.open();
    Element* a = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", false);
    Element* b = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", false);
    // Both are children of the root, so b is a live element but only a sibling of a.
    EXPECT_FALSE(a->remove_child(b->get_resource_id(), true));
    ctx.close();
}

using UiDeathTest = UiTest;

// The error report goes to standard output; death tests read standard error.
void report_on_stderr() { dup2(STDERR_FILENO, STDOUT_FILENO); }

TEST_F(UiDeathTest, MisuseIsFatalWithItsNumberedMessage) {
    // The threadsafe style runs the test program anew for each death statement instead of only
    // forking, and the child repeats this test up to that statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ContextId ctx = create_context();
    // The pattern fixes the message, function and file but accepts any line number, and lets any
    // text stand between the message and the location.
    EXPECT_DEATH(
        {
            report_on_stderr();
            ctx.open();
            ctx.open();
        },
        "Fatal error - Attempted to open a UI context without closing another UI context\\.\n(.|\n)*"
        "Function context_error, at file lib/TarnixFrontend/tarnixui/src/core/ui_context\\.cpp:[0-9]+\n");
    // The open calls above ran only in the child process, so here the context is still closed.
    EXPECT_DEATH((report_on_stderr(), ctx.close()), "Attempted to close a UI context without one being open");
    EXPECT_DEATH((report_on_stderr(), ctx.reserve_resource_id(true)), "Attempted to create a UI resource with no open UI context");
    EXPECT_DEATH((report_on_stderr(), ContextId{0x00500000}.open()), "Attempted to open an invalid UI context");
    // Updates can only be processed between open and close.
    EXPECT_DEATH((report_on_stderr(), ctx.process_updates()), "Internal error in UI context");
}

TEST_F(UiDeathTest, StaleHandleIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ContextId ctx = create_context();
    ctx.open();
    Element* e = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", false);
    // Copied before the destroy, since e cannot be asked for its id afterwards.
    ResourceId stale = e->get_resource_id();
    ctx.destroy_element(e);
    EXPECT_DEATH((report_on_stderr(), ctx.destroy_resource(stale)),
                 "Attempted to destroy a UI resource that doesn't exist in the current context");
    EXPECT_DEATH((report_on_stderr(), ctx.queue_element_update(stale)),
                 "Attempted to update a UI element in a different UI context than the one that's open");
    ctx.close();
}

// A program that ends without stop_ui: its live contexts, elements and the
// engine must not be torn down by static destruction in an arbitrary order.
// The child exits through exit(), so static destructors and the leak check run.
TEST_F(UiDeathTest, ExitWithoutStopUiEndsClean) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches any standard error output, so the exit code alone decides.
    EXPECT_EXIT(
        {
            ContextId ctx = create_context();
            ctx.open();
            Element* parent = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", false);
            ctx.create_element<Element>(parent, 0u, "div", true)->set_text("still here");
            ctx.create_element<Element>(nullptr, 0u, "div", false);
            ctx.close();
            show_context(ctx);
            present_frame(width, height);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// 21 has no text of its own and must reach the fallback.
TEST(ContextErrorTest, UnknownCodesHaveTheirOwnText) {
    EXPECT_STREQ(context_error_message(ContextErr(21)), "Unknown UI context error");
    EXPECT_STREQ(context_error_message(ContextErr::InternalError), "Internal error in UI context");
}

} // namespace
