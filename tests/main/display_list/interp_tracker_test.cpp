// Tagging and the instance tracker, alone and under the hook with the
// interpreter recording the ids it writes.
#include <cstring>

#include "hook_rig.h"
#include "kvn/display_list/interp_tracker.h"

namespace kvn::test::interp_tracker_tests {
namespace {

// The 64-bit golden-ratio multiplier; the expected ids are worked out here on their own, so a
// change to the tracker's mixing shows up as a failure.
constexpr u64 G = 0x9E3779B97F4A7C15ull;
// Slot and extra fill the two halves of one 64-bit word before the multiply. The shift by 33
// leaves 31 bits, so an id can't equal 0xFFFFFFFF, the value lookup gives for a matrix without an
// id.
u32 tag_id(u64 slot, u32 extra) { return static_cast<u32>(((slot << 32 | extra) * G) >> 33); }
// The same mix again, with a tag's id as the high half and the instance number as the low half, so
// two instances sharing a tag id still get separate final ids.
u32 final_id(u32 h, u32 number) { return static_cast<u32>(((static_cast<u64>(h) << 32 | number) * G) >> 33); }

// An object's floating-point matrix in console RAM: axes scaled by s, then the position.
void float_matrix(HookRig& h, u32 at, float x, float y, float z, float s = 1) {
    const float m[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, x, y, z, 1};
    for (u32 i = 0; i < 16; i++) {
        u32 w;
        // Copies the float's bit pattern, since w32 takes a 32-bit word. The position lands in
        // elements 12 to 14, at bytes 0x30 to 0x3B.
        std::memcpy(&w, &m[i], 4);
        h.w32(at + 4 * i, w);
    }
}

TEST(InterpTracker, SlotsGiveTheTagsTheirIds) {
    InterpTracker t;
    t.set_group(7);
    // The first slot address becomes the base and counts as slot 1. The one 0x40 bytes on is
    // expected as slot 3, which fits steps of 32 bytes: 0x40 / 0x20 + 1 = 3.
    t.set_matrix_slot(0x80400000);
    t.tag_matrix(0x80500000, 9, 1, 2, 3);
    t.set_matrix_slot(0x80400040);
    t.tag_matrix(0x80500040, 9, 1, 2, 3);
    t.set_matrix_slot(0x803FFFE0); // before the first: slot 0 tags nothing
    t.tag_matrix(0x80500080, 9, 1, 2, 3);
    t.set_secondary_slot(0x80400000);
    t.tag_matrix(0x805000C0, 4, 1, 2, 3);
    // Tags are stored under the address without its 0x80000000 part, so 0x80500000 is found at
    // 0x500000.
    EXPECT_EQ(t.tagged().at(0x500000).id, tag_id(1, 9));
    EXPECT_EQ(t.tagged().at(0x500040).id, tag_id(3, 9));
    EXPECT_EQ(t.tagged().count(0x500080), 0u);
    // A secondary slot is numbered from the same base but with the top bit set, which keeps its
    // ids apart from those of primary slot 1.
    EXPECT_EQ(t.tagged().at(0x5000C0).id, tag_id(0x80000001, 4));
    EXPECT_EQ(t.tagged().at(0x500000).key, 1u); // the group number
    // A group's kind is the high half of its number times the multiplier; setting the lowest bit
    // keeps it from being zero.
    const u32 seed = static_cast<u32>((7 * G) >> 32) | 1;
    EXPECT_EQ(t.instances().at(1).kind, seed);
}

TEST(InterpTracker, LookupsAgeAndObjectsJustTaggedAreNotTrackedTwice) {
    HookRig h;
    InterpTracker t;
    t.next_generation();
    t.set_group(1);
    t.set_matrix_slot(0x80400000);
    t.tag_matrix(0x80500000, 1, 0, 0, 0);
    float_matrix(h, 0x80600000, 5, 6, 7);
    // This call adds no instance, but it uses up the mark left by tag_matrix, so the same call
    // repeated below does add one.
    t.track_object(h.rig.ram.data(), 0x80600000, 0x80500000, 0x80001234); // the matrix just tagged
    EXPECT_EQ(t.instances().size(), 1u);
    t.track_object(h.rig.ram.data(), 0x80600000, 0x80500000, 0x80001234); // now it is an object
    EXPECT_EQ(t.instances().size(), 2u);
    u32 key;
    u8 object;
    EXPECT_NE(t.lookup(0x80500000, key, object), 0xFFFFFFFFu);
    EXPECT_EQ(object, 1);
    // Object keys have the top bit set, while the group's key in the test above is plain 1.
    EXPECT_EQ(key, 0x80000001u);
    for (int i = 0; i < 3; i++) t.next_generation();
    EXPECT_EQ(t.lookup(0x80500000, key, object), 0xFFFFFFFFu);
    EXPECT_EQ(t.lookup(0x80510000, key, object), 0xFFFFFFFFu);
    // Counter 3 took the lookup of a tag three generations old, counter 7 the one of an address
    // that was never tagged.
    EXPECT_EQ(t.lookup_counts()[3], 1u);
    EXPECT_EQ(t.lookup_counts()[7], 1u);
}

TEST(InterpTracker, WithInstancesOffObjectsGetNoIdAndGroupsNumberZero) {
    HookRig h;
    // The last argument turns instances off: the object below is not tagged at all, while the
    // group's matrix keeps its tag id with key 0, and so number 0.
    InterpTracker t(0x800000, nullptr, false);
    t.next_generation();
    t.set_group(1);
    t.set_matrix_slot(0x80400000);
    t.tag_matrix(0x80500000, 1, 0, 0, 0);
    float_matrix(h, 0x80600000, 5, 6, 7);
    t.track_object(h.rig.ram.data(), 0x80600000, 0x80510000, 0x80001234);
    u32 key;
    u8 object;
    EXPECT_EQ(t.lookup(0x80510000, key, object), 0xFFFFFFFFu);
    const u32 id = t.lookup(0x80500000, key, object);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(t.transform_id(id, key), final_id(tag_id(1, 1), 0));
}

// Frames of objects of one kind at given positions and scales, each in a
// memory slot of its own; returns the final id of each, in slot order.
class Objects {
public:
    explicit Objects(HookRig& h) : h(h) {}
    std::vector<u32> frame(const std::vector<std::array<float, 4>>& objects) {
        t.next_generation();
        std::vector<u32> keys, ids;
        for (u32 i = 0; i < objects.size(); i++) {
            const auto& o = objects[i];
            float_matrix(h, 0x80600000 + 0x40 * i, o[0], o[1], o[2], o[3]);
            t.track_object(h.rig.ram.data(), 0x80600000 + 0x40 * i, 0x80500000 + 0x40 * i, 0x80001234);
            u32 key;
            u8 object;
            ids.push_back(t.lookup(0x80500000 + 0x40 * i, key, object));
            keys.push_back(key);
        }
        // Sorts a copy, because keys must stay in slot order to pair with ids in the last loop.
        std::vector<u32> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        // Numbers are settled here, after every object of the frame is tracked and before
        // transform_id mixes them in; asking for the final ids earlier would miss this frame's
        // matching.
        t.track_instances(sorted);
        std::vector<u32> out;
        for (u32 i = 0; i < keys.size(); i++) out.push_back(t.transform_id(ids[i], keys[i]));
        return out;
    }
    u32 number_of(u32 slot) {
        u32 key;
        u8 object;
        t.lookup(0x80500000 + 0x40 * slot, key, object);
        // Works only for a slot that still has a tag and an instance, since at() throws on an
        // unknown key.
        return t.instances().at(key).number;
    }
    HookRig& h;
    InterpTracker t;
};

TEST(InterpTracker, ObjectsThatSwapSlotsKeepTheirNumbers) {
    HookRig h;
    Objects o(h);
    const auto one = o.frame({{0, 0, 0, 1}, {100, 0, 0, 1}});
    EXPECT_EQ(o.number_of(0), 0u);
    EXPECT_EQ(o.number_of(1), 1u);
    // Slot 0 now holds x = 101, 1 away from the old object at 100 and 101 away from the one at 0,
    // so it takes number 1. The final ids can follow only if the id from lookup doesn't depend on
    // the memory slot.
    const auto two = o.frame({{101, 0, 0, 1}, {1, 0, 0, 1}});
    EXPECT_EQ(o.number_of(0), 1u);
    EXPECT_EQ(o.number_of(1), 0u);
    EXPECT_EQ(two[0], one[1]);
    EXPECT_EQ(two[1], one[0]);
    EXPECT_NE(one[0], one[1]);
}

TEST(InterpTracker, AScaleJumpOrAKindGoneThreeFramesStartsAfresh) {
    HookRig h;
    Objects o(h);
    o.frame({{0, 0, 0, 1}});
    o.frame({{0, 0, 0, 3.5f}}); // more than three times the scale: no match
    // The unmatched object gets the next number, 1, instead of reusing 0.
    EXPECT_EQ(o.number_of(0), 1u);
    o.frame({{0, 0, 0, 3.5f}});
    EXPECT_EQ(o.number_of(0), 1u);
    for (int i = 0; i < 3; i++) o.t.next_generation();
    // This call steps the generation a fourth time. Number 0 shows that the kind's numbering began
    // again, as a mere failed match would have given 2.
    o.frame({{500, 0, 0, 1}});
    EXPECT_EQ(o.number_of(0), 0u);
}

TEST(InterpTracker, TheTablesAreBounded) {
    HookRig h;
    InterpTracker t;
    t.next_generation();
    float_matrix(h, 0x80600000, 1, 2, 3);
    const u32 n = static_cast<u32>(InterpTracker::TableLimit) + 100;
    // One source matrix serves all the calls; the differing target addresses, 0x40 apart, are what
    // make separate entries.
    for (u32 i = 0; i < n; i++) t.track_object(h.rig.ram.data(), 0x80600000, 0x80000000 + 0x40 * i, 0x80001234);
    EXPECT_EQ(t.instances().size(), InterpTracker::TableLimit);
    EXPECT_EQ(t.tagged().size(), InterpTracker::TableLimit);
    u32 key;
    u8 object;
    // A full table turns new entries away and keeps the old ones: the last address within the
    // limit has an id, the next has none.
    EXPECT_NE(t.lookup(0x80000000 + 0x40 * (InterpTracker::TableLimit - 1), key, object), 0xFFFFFFFFu);
    EXPECT_EQ(t.lookup(0x80000000 + 0x40 * InterpTracker::TableLimit, key, object), 0xFFFFFFFFu);
}

// Under the hook: the same objects in another order keep their ids in the
// recorded draw calls; a new one gets a new id.
TEST(InterpTracker, TheHookWritesTheTrackersIdsForTheRenderer) {
    HookRig h;
    InterpTracker t;
    DisplayListServices s = h.game.services(h.dump.file, h.warn.file);
    // The tracker has to be installed in the services before the hook is built from them; this
    // hook replaces the rig's own.
    t.install(s);
    h.hook = std::make_unique<DisplayListHook>(s);
    for (u32 i = 0; i < 4; i++) h.vertex(0x80120000 + 16 * i, static_cast<short>(i), 0, 0);
    const u32 fixed = 0x80500000, floats = 0x80600000, list = 0x80100000;
    // Each frame the game places objects in slots; the list draws the slots in the given order.
    const auto frame = [&](const std::vector<float>& xs, const std::vector<u32>& order) {
        for (u32 i = 0; i < xs.size(); i++) {
            float_matrix(h, floats + 0x40 * i, xs[i], 0, 0);
            // The tracker reads the position from the float matrix, but the list loads this one,
            // so the tag must be stored under its address.
            h.translation(fixed + 0x40 * i, xs[i], 0, 0);
            t.track_object(h.rig.ram.data(), floats + 0x40 * i, fixed + 0x40 * i, 0x80001234);
        }
        List l(h, list);
        for (u32 i : order) l.add(0xDA380003, fixed + 0x40 * i).add(0x01003006, 0x80120000).add(0x05000204, 0);
        l.add(0xE9000000, 0).add(0xDF000000, 0);
        h.task(list);
        h.frame();
        const Prismo::DrawData& d = h.drawn();
        std::vector<u32> ids;
        for (u32 g : d.worldTransformGroupIndices) ids.push_back(d.transformGroups.at(g).id);
        // Keeps just the last ids, one for each object drawn, so that ids[k] belongs to slot
        // order[k].
        ids.erase(ids.begin(), ids.end() - static_cast<long>(order.size()));
        return ids;
    };
    const auto one = frame({0, 100, 200}, {0, 1, 2});
    // In drawing order the positions are 300, 0, 100 and 200, so entries 1 to 3 must match the
    // first frame's 0 to 2. The object at 300 is nearest to the old one at 200, but that one
    // belongs to the object still standing there.
    const auto two = frame({200, 0, 100, 300}, {3, 1, 2, 0}); // moved slots, another order, one more
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[1], one[0]);
    EXPECT_EQ(two[2], one[1]);
    EXPECT_EQ(two[3], one[2]);
    for (u32 id : one) EXPECT_NE(two[0], id);
    EXPECT_NE(one[0], one[1]);
    EXPECT_NE(one[1], one[2]);
}

} // namespace
} // namespace kvn::test::interp_tracker_tests
