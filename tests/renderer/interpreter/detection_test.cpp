// Microcode detection through an injected database.
#include "rig.h"

namespace Prismo::test {
namespace {

// The 64 KiB are filled with pseudo-random bytes, so a hash taken over one range is very unlikely
// to match another range. Keep ram declared before rdram: members are initialised in that order,
// and rdram takes its pointer from ram.
struct Segments {
    std::vector<u8> ram = std::vector<u8>(1 << 16, 0);
    RdramView rdram{ram.data(), 1 << 16};
    Segments() {
        // The fixed seed gives the same bytes, and so the same hashes, on each run.
        std::mt19937 rng(42);
        for (auto& b : ram) b = static_cast<u8>(rng());
    }
    // Hashes the bytes in storage order. address + size must stay within 0x10000.
    u64 hash(u32 address, u32 size) const { return XXH3_64bits(ram.data() + address, size); }
};

// Database rows hold the address of a descriptor, so the caller's copy has to outlive the database
// and its manager.
GBIDescriptor makeDescriptor(const char* name, GBIFamily f) {
    GBIDescriptor d;
    d.name = name;
    d.family = f;
    return d;
}

TEST(PrismoMicrocodeDetection, LargestMatchingPrefixWins) {
    Segments s;
    GBIDescriptor small = makeDescriptor("small", GBIFamily::F3DEX), large = makeDescriptor("large", GBIFamily::F3DEX2);
    MicrocodeDatabase db;
    // Entries out of size order: the manager sorts them.
    db.text = {{0x1630, s.hash(0x100, 0x1630), {&large}}, {0x1390, s.hash(0x100, 0x1390), {&small}}};
    // Both text rows match, since both hashes start at 0x100, and this row lists both descriptors.
    // That leaves the size of the text match to decide: 0x1630 beats 0x1390.
    db.data = {{0x420, s.hash(0x4000, 0x420), {&small, &large}}};
    GBIManager manager(&db);
    // The manager sorts through the pointer it was given, so the new order shows in db itself.
    EXPECT_TRUE(db.isSorted());
    EXPECT_EQ(db.text.front().size, 0x1390u);
    GBI* g = manager.detectGBI(s.rdram, 0x100, 0x4000);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->family, GBIFamily::F3DEX2);
}

TEST(PrismoMicrocodeDetection, TextAndDataListsIntersectAtTheLastSharedDescriptor) {
    Segments s;
    GBIDescriptor a = makeDescriptor("a", GBIFamily::F3D), b = makeDescriptor("b", GBIFamily::F3DEX),
                  c = makeDescriptor("c", GBIFamily::S2DEX2);
    // c is in the text list but not in the data list. The flag marks it, so a result wrongly taken
    // from c would show in variantFlags as well as in the family.
    c.variantFlags[1] = 1;
    MicrocodeDatabase db;
    db.text = {{0x200, s.hash(0x100, 0x200), {&a, &b, &c}}};
    // a and b are in both lists and b stands last, so F3DEX is expected rather than F3D.
    db.data = {{0x100, s.hash(0x4000, 0x100), {&a, &b}}};
    GBIManager manager(&db);
    GBI* g = manager.detectGBI(s.rdram, 0x100, 0x4000);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->family, GBIFamily::F3DEX);
    EXPECT_EQ(g->variantFlags[1], 0);
}

TEST(PrismoMicrocodeDetection, ReportsBothFailures) {
    Segments s;
    GBIDescriptor a = makeDescriptor("a", GBIFamily::F3D), b = makeDescriptor("b", GBIFamily::F3DEX);
    MicrocodeDatabase db;
    db.text = {{0x200, s.hash(0x100, 0x200), {&a}}};
    // Each segment matches a row, yet {a} and {b} have no descriptor in common.
    db.data = {{0x100, s.hash(0x4000, 0x100), {&b}}};
    GBIManager manager(&db);

    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.detectGBI(s.rdram, 0x100, 0x4000), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to find a GBI that is shared between the text and data segment. Is the GBI database "
                       "configured incorrectly?\n"),
              std::string::npos);
    EXPECT_EQ(err.find("Detected name"), std::string::npos);

    testing::internal::CaptureStderr();
    // Moving the text start by 8 bytes changes the hashed range, so the text row no longer matches
    // while the data row still does.
    EXPECT_EQ(manager.detectGBI(s.rdram, 0x108, 0x4000), nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to find a matching GBI in the current database. This game is not supported in HLE.\n"),
              std::string::npos);
}

TEST(PrismoMicrocodeDetection, ProbeEntryPrintsThePrefixHash) {
    Segments s;
    GBIDescriptor a = makeDescriptor("a", GBIFamily::F3D);
    MicrocodeDatabase db;
    // The all-ones hash makes detection print the hash of the first 0x80 bytes of text. The search
    // then goes on and still finds the 0x200 row.
    db.text = {{0x80, 0xFFFFFFFFFFFFFFFFULL, {&a}}, {0x200, s.hash(0x100, 0x200), {&a}}};
    db.data = {{0x100, s.hash(0x4000, 0x100), {&a}}};
    GBIManager manager(&db);
    testing::internal::CaptureStdout();
    EXPECT_NE(manager.detectGBI(s.rdram, 0x100, 0x4000), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    // The line takes 39 characters and a terminator: 8 before the digits, 16 digits and 15 after
    // them.
    char expected[64];
    std::snprintf(expected, sizeof(expected), "HASH: 0x%016llXULL SIZE: 0x80\n",
                  static_cast<unsigned long long>(s.hash(0x100, 0x80)));
    // Comparing the whole output also shows that the 0x200 row prints nothing.
    EXPECT_EQ(out, expected);
}

TEST(PrismoMicrocodeDetection, NameDiagnosticsReadTheDataSegment) {
    struct Case {
        const char* name;
        int sizeLines;
    };
    const Case cases[] = {{"RSP Gfx ucode F3DEX       fifo 2.08  Yoshitaka", 2},
                          {"RSP Gfx ucode S2DEX  fifo 2.08", 1},
                          {"RSP SW Version: 2.0H", 0}};
    for (const Case& c : cases) {
        // New RAM for each case, so that a name from the case before cannot be found again.
        Segments s;
        MicrocodeDatabase db;
        GBIManager manager(&db);
        // Bytes are stored reversed within each 32-bit word, hence the ^ 3: character 0 goes to
        // 0x4103, character 1 to 0x4102. The loop runs to strlen inclusive to write the
        // terminator; without it the name would run on into the random bytes.
        for (size_t i = 0; i <= std::strlen(c.name); i++) s.ram[(0x4100 + i) ^ 3] = static_cast<u8>(c.name[i]);
        testing::internal::CaptureStderr();
        EXPECT_EQ(manager.detectGBI(s.rdram, 0x100, 0x4000), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("Detected name in data: ") + c.name + "\n"), std::string::npos) << c.name;
        size_t lines = 0, at = 0;
        // Counts the matches. Stepping at past the start of a match is what lets the next find
        // move on.
        while ((at = err.find("size is 0x", at)) != std::string::npos) {
            lines++;
            at++;
        }
        EXPECT_EQ(lines, static_cast<size_t>(c.sizeLines)) << c.name;
    }
}

TEST(PrismoMicrocodeDetection, SegmentsAtTheEndOfTheWindowDoNotReadPastIt) {
    Segments s;
    GBIDescriptor a = makeDescriptor("a", GBIFamily::F3D);
    MicrocodeDatabase db;
    // From 0xFFF8 there are 8 bytes left before 0x10000, far fewer than this row's 0x2000. The
    // data range, 0xFF00 + 0x100, ends exactly at the limit.
    db.text = {{0x2000, 0x1234, {&a}}};
    db.data = {{0x100, 0x5678, {&a}}};
    GBIManager manager(&db);
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.detectGBI(s.rdram, 0xFFF8, 0xFF00), nullptr);
    testing::internal::GetCapturedStderr();
}

TEST(PrismoMicrocodeDetection, FamilyZeroHoldsOnlyRDPCommands) {
    Segments s;
    GBIDescriptor a = makeDescriptor("rdp only", GBIFamily::RDPOnly);
    MicrocodeDatabase db;
    db.text = {{0x200, s.hash(0x100, 0x200), {&a}}};
    db.data = {{0x100, s.hash(0x4000, 0x100), {&a}}};
    GBIManager manager(&db);
    GBI* g = manager.detectGBI(s.rdram, 0x100, 0x4000);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->family, GBIFamily::RDPOnly);
    EXPECT_NE(g->handlers[0xFF], nullptr); // set colour image, RDP form
    // Handlers are indexed by the top byte of a command. 0x01 and 0xDF, the vertex load and the
    // list end of F3DEX2, must stay empty here.
    EXPECT_EQ(g->handlers[0x01], nullptr);
    EXPECT_EQ(g->handlers[0xDF], nullptr);
}

TEST(PrismoMicrocodeDetection, BuiltinDatabaseHoldsOnlyKnownRows) {
    MicrocodeDatabase& db = MicrocodeDatabase::builtin();
    GBIManager first, second;
    EXPECT_TRUE(db.isSorted());
    EXPECT_TRUE(std::is_sorted(db.text.begin(), db.text.end(), [](auto& a, auto& b) { return a.size < b.size; }));
    // Stays false when the row is missing, so the check covers both its presence and its two
    // descriptors.
    bool sawRej = false;
    for (const auto& e : db.text)
        if (e.hash == 0x462D273E7C98CAC7ULL) sawRej = e.descriptors.size() == 2;
    EXPECT_TRUE(sawRej);
}

TEST(PrismoDisplayListProcessor, SameAddressesDetectOnceAndResetEveryTime) {
    Rig rig(GBIFamily::F3DEX2);
    ASSERT_NE(rig.processor->currentGBI, nullptr);
    // Any value other than the reset's 2 would do: it shows whether the reset ran.
    rig.state->rsp->setClipRatio(5);
    // Bits above 23 and the low three bits do not name another microcode.
    testing::internal::CaptureStderr();
    // The ORed bits are 31 and 0 to 2 for the text, 26 and 0 to 1 for the data. The empty stderr
    // shows that no failing detection followed.
    rig.processor->loadUCodeGBI(TextAddress | 0x80000007, DataAddress | 0x04000003, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rig.state->rsp->clipRatio[0], 2); // the family's reset hook ran again
}

TEST(PrismoDisplayListProcessor, FailedDetectionSkipsTheList) {
    Rig rig(GBIFamily::F3DEX2);
    testing::internal::CaptureStderr();
    rig.processor->loadUCodeGBI(0x20000, 0x30000, true);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.processor->currentGBI, nullptr);
    // Had this list run, its first command would have set the colour image to 0x100000. The
    // address staying 0 shows that the commands were skipped.
    ListWriter(rig, 0x8000).add(0xFF100000 | 319, 0x100000).add(0xF6000000 | (4 << 12) | 4, 0).add(0xDF000000, 0);
    rig.run(0x8000);
    EXPECT_EQ(rig.state->rdp->colorImage.address, 0u);
    // Retrying the same pair does not detect again.
    testing::internal::CaptureStderr();
    rig.processor->loadUCodeGBI(0x20000, 0x30000, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace Prismo::test
