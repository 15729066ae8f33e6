// The replacement database: its JSON form, defaults, filters, wildcards and the
// resolution of entries to the files of a pack.
#include <gtest/gtest.h>

#include <random>

#include "pack_fixtures.h"
#include "packs/file_system_directory.h"
#include "packs/file_system_zip.h"
#include "prismo/replacement/replacement_database.h"
#include "wildcard_reference.h"

namespace Prismo::test {
namespace {

using Op = ReplacementOperation;
using Shift = ReplacementShift;

// Parses text that is expected to be valid. The check is an EXPECT because a gtest ASSERT cannot
// be used in a function that returns a value; on failure the error and the text are printed and
// the caller goes on with whatever the database then holds.
ReplacementDatabase read(const std::string& text) {
    ReplacementDatabase db;
    std::string error;
    EXPECT_TRUE(readReplacementDatabase(text, db, &error)) << error << "\n" << text;
    return db;
}

TEST(ReplacementDatabaseJson, MissingMembersTakeTheirDefaults) {
    // With no configuration member at all, the values of a newly made database stay in place.
    ReplacementDatabase db = read("{}");
    EXPECT_EQ(db.configuration.hashVersion, 5u);
    EXPECT_EQ(db.configuration.defaultOperation, Op::Stream);
    EXPECT_EQ(db.configuration.defaultShift, Shift::Half);
    EXPECT_EQ(db.configuration.autoPath, ReplacementAutoPath::Prismo);

    // A configuration that is present but empty is read as an old one: a missing hashVersion
    // becomes 1, not 5, and a missing configurationVersion turns the default shift to None.
    db = read(R"({"configuration": {}})");
    EXPECT_EQ(db.configuration.hashVersion, 1u);
    EXPECT_EQ(db.configuration.defaultShift, Shift::None);
    EXPECT_EQ(db.configuration.defaultOperation, Op::Stream);
    EXPECT_EQ(db.configuration.configurationVersion, 3u); // whatever the file said

    // Stating version 3 is what makes a missing defaultShift read as Half; compare the empty
    // configuration above.
    db = read(R"({"configuration": {"configurationVersion": 3}})");
    EXPECT_EQ(db.configuration.defaultShift, Shift::Half);
    // Versions at the ends of the 32-bit range, and written as decimals.
    EXPECT_EQ(read(R"({"configuration": {"hashVersion": 4294967295}})").configuration.hashVersion, 4294967295u);
    EXPECT_EQ(read(R"({"configuration": {"hashVersion": 0}})").configuration.hashVersion, 0u);
    EXPECT_EQ(read(R"({"configuration": {"hashVersion": 4.0}})").configuration.hashVersion, 4u);
    // A decimal with no fraction is accepted as a version and selects the same defaults as the
    // integer.
    db = read(R"({"configuration": {"configurationVersion": 3.0}})");
    EXPECT_EQ(db.configuration.defaultShift, Shift::Half);

    // Covers an entry with no members, one with only the older prismov1 hash, and one with both.
    // prismov1 is used only where prismo is absent, so the second entry gets ab and the third
    // keeps cd.
    db = read(R"({"textures": [{}, {"path": "a", "hashes": {"prismov1": "ab"}},
                               {"hashes": {"prismo": "cd", "prismov1": "ab", "rice": "r"}}],
                 "operationFilters": [{}], "shiftFilters": [{"wildcard": "a\\b*"}]})");
    ASSERT_EQ(db.textures.size(), 3u);
    EXPECT_EQ(db.textures[0].path, "");
    EXPECT_EQ(db.textures[0].operation, Op::Auto);
    EXPECT_EQ(db.textures[0].shift, Shift::Auto);
    EXPECT_EQ(db.textures[1].hashes.prismo, "ab");
    EXPECT_EQ(db.textures[2].hashes.prismo, "cd");
    EXPECT_EQ(db.textures[2].hashes.rice, "r");
    ASSERT_EQ(db.operationFilters.size(), 1u);
    EXPECT_EQ(db.operationFilters[0].wildcard, "");
    // An empty filter gets a concrete value, Stream, where an empty texture entry gets Auto: a
    // filter is what Auto is resolved by.
    EXPECT_EQ(db.operationFilters[0].operation, Op::Stream);
    ASSERT_EQ(db.shiftFilters.size(), 1u);
    // The JSON text decodes to a\b*; reading turns the backslash into a forward slash, the
    // separator used in pack paths.
    EXPECT_EQ(db.shiftFilters[0].wildcard, "a/b*");
    EXPECT_EQ(db.shiftFilters[0].shift, Shift::Half);
    EXPECT_EQ(db.textureIndexByHash.at(0xab), 1u);
    // The third entry is indexed by cd alone. Its prismov1 value is ignored, so ab still leads to
    // the second entry.
    EXPECT_EQ(db.textureIndexByHash.at(0xcd), 2u);
}

TEST(ReplacementDatabaseJson, OnlyTheRootsLastTexturesMemberIsRead) {
    // A member of the root named twice takes its last value, as any member does;
    // "textures" anywhere but in the root is an unknown member.
    const ReplacementDatabase db = read(R"({"textures": [{"path": "a"}], "extra": {"textures": [{"path": "x"}]},
                                            "textures": [{"path": "b", "hashes": {"prismo": "b"}}, {"path": "c"}],
                                            "more": [{"textures": [{"path": "y"}]}]})");
    ASSERT_EQ(db.textures.size(), 2u);
    EXPECT_EQ(db.textures[0].path, "b");
    EXPECT_EQ(db.textures[1].path, "c");
    // The index has to be built from the array that was kept, so b is entry 0 here.
    EXPECT_EQ(db.textureIndexByHash.at(0xb), 0u);
}

TEST(ReplacementDatabaseJson, UnknownNamesReadAsTheFirstValue) {
    // A value that names no enumerator is not an error, even when it is a number or null, and
    // names are case sensitive, so HALF is unknown. The result is the first enumerator, which can
    // differ from the default for a missing member: defaultOperation becomes Preload here, but
    // Stream when left out.
    const ReplacementDatabase db = read(R"({"configuration": {"autoPath": "zip", "defaultOperation": 2,
                                               "defaultShift": "HALF", "hashVersion": 3},
                                            "textures": [{"operation": "bogus", "shift": null},
                                                         {"operation": "stall", "shift": "none"}]})");
    EXPECT_EQ(db.configuration.autoPath, ReplacementAutoPath::Prismo);
    EXPECT_EQ(db.configuration.defaultOperation, Op::Preload);
    EXPECT_EQ(db.configuration.defaultShift, Shift::None);
    EXPECT_EQ(db.configuration.hashVersion, 3u);
    EXPECT_EQ(db.textures[0].operation, Op::Preload);
    EXPECT_EQ(db.textures[0].shift, Shift::None);
    EXPECT_EQ(db.textures[1].operation, Op::Stall);
}

TEST(ReplacementDatabaseJson, WrongTypesFailAndLeaveANewDatabase) {
    // Covers a wrong container, a wrong element or member type, a root that is not an object, and
    // text that is not JSON. Unlike unknown enumerator names, these fail the whole read.
    const char* cases[] = {
        R"({"textures": {}})", R"({"configuration": []})", R"({"textures": [{"path": 5}]})",
        R"({"textures": [{"hashes": []}]})", R"({"textures": [[]]})", R"({"textures": ["x"]})",
        R"({"extraFiles": "x"})", R"({"operationFilters": [3]})",
        R"({"configuration": {"hashVersion": "5"}})", R"([])", "{", "", "not json",
        // Versions outside 0..4294967295.
        R"({"configuration": {"hashVersion": 8.3e115}})", R"({"configuration": {"hashVersion": -1}})",
        R"({"configuration": {"hashVersion": 4294967296}})", R"({"configuration": {"configurationVersion": -0.5}})",
    };
    for (const char* text : cases) {
        // Starts from a database whose texture, hash version and auto path all differ from the
        // defaults, so the checks below can tell a reset from a database left untouched.
        ReplacementDatabase db = read(R"({"configuration": {"hashVersion": 2, "autoPath": "rice"},
                                         "textures": [{"path": "old", "hashes": {"prismo": "1"}}]})");
        std::string error;
        EXPECT_FALSE(readReplacementDatabase(text, db, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_TRUE(db.textures.empty()) << text;
        EXPECT_TRUE(db.textureIndexByHash.empty()) << text;
        // 5 is the value of a new database. Neither the old 2 nor the 1 of an empty configuration
        // may remain.
        EXPECT_EQ(db.configuration.hashVersion, 5u) << text;
        EXPECT_EQ(db.configuration.autoPath, ReplacementAutoPath::Prismo) << text;
    }
}

TEST(ReplacementDatabaseJson, DeepNestingAndOversizedTextAreRefusedWithAMessage) {
    // An unknown member is ignored, however it nests, up to 64 levels counting
    // the root object; one level more, or a file over 64 MiB, is refused.
    const auto nested = [](int arrays) {
        // The root object is level 1 and each array adds one, so nested(63) reaches exactly 64
        // levels and nested(64) reaches 65. The valid texture beside the arrays lets the accepted
        // case show that the rest of the file is still read.
        return R"({"textures": [{"path": "a", "hashes": {"prismo": "1"}}], "extra": )" + std::string(size_t(arrays), '[') +
               std::string(size_t(arrays), ']') + "}";
    };
    EXPECT_EQ(read(nested(63)).textures.size(), 1u);
    struct Case {
        std::string text;
        const char* message;
    };
    std::string padded = R"({"textures": [{"path": "a", "hashes": {"prismo": "1"}}]})";
    // Trailing spaces keep the JSON valid, so size is the only ground for refusing it: 64 MiB is
    // 67108864 bytes, and this is one more.
    padded.resize((size_t(64) << 20) + 1, ' ');
    const Case cases[] = {
        {nested(64), "the database nests deeper than 64 levels"},
        // Sixteen million unclosed brackets: refused at the 65th.
        {std::string(size_t(16) << 20, '['), "the database nests deeper than 64 levels"},
        {padded, "the database is larger than 64 MiB"},
    };
    for (const Case& c : cases) {
        ReplacementDatabase db = read(R"({"textures": [{"path": "old", "hashes": {"prismo": "2"}}]})");
        std::string error;
        EXPECT_FALSE(readReplacementDatabase(c.text, db, &error)) << c.text.size();
        // The exact message matters, since it shows which limit stopped the read and not merely
        // that it failed.
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(db.textures.empty());
    }
}

TEST(ReplacementDatabaseJson, WritesMembersByNameAndAVersion3Configuration) {
    // The input is a version 2 configuration without a defaultShift, which reads as None. The
    // writer stamps version 3, so it must also write that None out; left out, the next read would
    // take it as Half.
    ReplacementDatabase db = read(R"({"configuration": {"configurationVersion": 2, "hashVersion": 4},
        "textures": [{"path": "tex/a", "hashes": {"prismo": "00000000000000ab"}, "operation": "auto"},
                     {"path": "b", "operation": "preload", "shift": "none"}],
        "operationFilters": [{"wildcard": "ui\\*", "operation": "stall"}],
        "extraFiles": ["notes.txt"]})");
    // Members come out in alphabetical order with four-space indents and a final newline. An Auto
    // operation or shift is left out, as in the first texture, while empty hashes and empty filter
    // lists are still written. The filter's backslash was already turned into a slash on reading.
    const std::string expected = R"({
    "configuration": {
        "autoPath": "prismo",
        "configurationVersion": 3,
        "defaultOperation": "stream",
        "defaultShift": "none",
        "hashVersion": 4
    },
    "extraFiles": [
        "notes.txt"
    ],
    "operationFilters": [
        {
            "operation": "stall",
            "wildcard": "ui/*"
        }
    ],
    "shiftFilters": [],
    "textures": [
        {
            "hashes": {
                "prismo": "00000000000000ab",
                "rice": ""
            },
            "path": "tex/a"
        },
        {
            "hashes": {
                "prismo": "",
                "rice": ""
            },
            "operation": "preload",
            "path": "b",
            "shift": "none"
        }
    ]
}
)";
    EXPECT_EQ(writeReplacementDatabase(db), expected);
    // Reading the written text gives the same text again.
    EXPECT_EQ(writeReplacementDatabase(read(expected)), expected);
    // Values without a name are written as the first name.
    db.textures[1].operation = Op(9);
    db.configuration.defaultShift = Shift(7);
    // 9 and 7 match no enumerator, yet the written file must stay readable. They come back as
    // Preload and None, the first names of their enums.
    const ReplacementDatabase back = read(writeReplacementDatabase(db));
    EXPECT_EQ(back.textures[1].operation, Op::Preload);
    EXPECT_EQ(back.configuration.defaultShift, Shift::None);
}

TEST(ReplacementDatabaseHashes, TextFormsAndEntryMaps) {
    // The text is read as hexadecimal in either case, with leading spaces and a 0x prefix allowed.
    // Reading stops at the first character that is not a digit, so 12zz gives 0x12, and text with
    // no leading digit gives 0.
    const struct {
        const char* text;
        uint64_t hash;
    } cases[] = {
        {"", 0}, {"0", 0}, {"00000000000000ab", 0xab}, {"0x1F", 0x1f}, {"  ff", 0xff}, {"zz", 0},
        {"12zz", 0x12}, {"ffffffffffffffff", 0xffffffffffffffffull}, {"1234567890abcdef", 0x1234567890abcdefull},
        {"ABCDEF", 0xabcdef},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplacementDatabase::stringToHash(c.text), c.hash) << c.text;
    // Output is padded to 16 lower-case digits, the form that the hash-named files of a pack use
    // in the tests below.
    EXPECT_EQ(ReplacementDatabase::hashToString(0xab), "00000000000000ab");
    EXPECT_EQ(ReplacementDatabase::hashToString(0xfedcba9876543210ull), "fedcba9876543210");

    ReplacementDatabase db;
    // One hash is padded and the other is short. Entries are keyed by the parsed number, so both
    // spellings work.
    ReplacementTexture a{"a", {"00000000000000aa", ""}, Op::Stall, Shift::None};
    ReplacementTexture b{"b", {"bb", ""}, Op::Auto, Shift::Auto};
    EXPECT_EQ(db.addReplacement(a), 0u);
    EXPECT_EQ(db.addReplacement(b), 1u);
    a.path = "a2";
    EXPECT_EQ(db.addReplacement(a), 0u); // same hash: overwritten in place
    EXPECT_EQ(db.textures.size(), 2u);
    EXPECT_EQ(db.getReplacement(0xaa).path, "a2");
    // An unknown hash yields a blank entry with Auto values, not an error, so a caller can tell a
    // miss by its empty path.
    const ReplacementTexture none = db.getReplacement(0x1234);
    EXPECT_EQ(none.path, "");
    EXPECT_EQ(none.operation, Op::Auto);
    EXPECT_EQ(none.shift, Shift::Auto);
    // Later duplicates win the map.
    db.textures.push_back({"c", {"aa", ""}, Op::Auto, Shift::Auto});
    // Pushing to textures directly bypasses the index that addReplacement maintains, so it must be
    // rebuilt. Hash aa now belongs to entries 0 and 2, and 2 wins although its text is shorter.
    db.buildHashMap();
    EXPECT_EQ(db.textureIndexByHash.at(0xaa), 2u);
}

TEST(ReplacementDatabaseResolution, FiltersDefaultsAndExplicitValues) {
    ReplacementDatabase db;
    // Both filters match ui/hud.png and the later one decides, so a general pattern has to come
    // before its exceptions. With the order reversed, the result would be Stall.
    db.operationFilters = {{"*", Op::Stall}, {"ui/*", Op::Preload}};
    db.shiftFilters = {{"*.dds", Shift::None}};
    EXPECT_EQ(db.resolveOperation("ui/hud.png", Op::Auto), Op::Preload);
    EXPECT_EQ(db.resolveOperation("tex/a.png", Op::Auto), Op::Stall);
    // An explicit operation is returned as it is; filters are consulted for Auto only.
    EXPECT_EQ(db.resolveOperation("ui/hud.png", Op::Stream), Op::Stream);
    EXPECT_EQ(db.resolveShift("x/y.dds", Shift::Auto), Shift::None);
    // No shift filter matches a .png, so the configuration's default, Half in a new database,
    // applies.
    EXPECT_EQ(db.resolveShift("x/y.png", Shift::Auto), Shift::Half);
    EXPECT_EQ(db.resolveShift("x/y.dds", Shift::Half), Shift::Half);
    db.operationFilters.clear();
    db.configuration.defaultOperation = Op::Auto;
    // A default that is itself Auto is passed through and not replaced by a concrete operation.
    EXPECT_EQ(db.resolveOperation("a", Op::Auto), Op::Auto);

    ReplacementResolvedMap resolved;
    // In each pair the resolved value comes first and the configured one second. Both entries
    // start as Stream, so the checks show that the result is worked out again from the configured
    // value.
    resolved[1] = {0, 1, "ui/a.png", Op::Stream, Op::Auto, Shift::Half, Shift::Auto};
    resolved[2] = {0, 2, "ui/b.dds", Op::Stream, Op::Stall, Shift::Half, Shift::Auto};
    db.configuration.defaultOperation = Op::Preload;
    db.resolveOperations(resolved);
    db.resolveShifts(resolved);
    // The operation filters were cleared above, so the configured Auto falls to the default, now
    // Preload. The second entry keeps its explicit Stall.
    EXPECT_EQ(resolved[1].operation, Op::Preload);
    EXPECT_EQ(resolved[2].operation, Op::Stall);
    EXPECT_EQ(resolved[1].shift, Shift::Half);
    // The *.dds shift filter is still in place and applies to this path only; the .png above gets
    // the default.
    EXPECT_EQ(resolved[2].shift, Shift::None);
}

TEST(Wildcard, MatchesLikeARecursiveReference) {
    // A ? takes exactly one character and a * takes any run, including none and including slashes.
    // Matching abcbd against *b? needs a retry: the first b leaves three characters for the ?, so
    // the * has to grow to abc.
    const struct {
        const char* path;
        const char* wildcard;
        bool match;
    } cases[] = {
        {"abc", "a?c*", true}, {"abcdef", "a?c*", true}, {"ac", "a?c*", false}, {"x/y.png", "*.png", true},
        {"", "", true},        {"", "*", true},          {"", "**", true},      {"", "?", false},
        {"a", "", false},      {"aXbXc", "a*b*c", true}, {"abcbd", "*b?", true}, {"abcbd", "*bc", false},
        {"A.PNG", "*.png", false}, {"ui/hud.png", "ui/*", true}, {"aaa", "a*a*a*a", false},
        {"*a", "*", true},     {"a*", "a*", true},       {"*", "?", true},      {"ab", "*?", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchWildcard(c.path, c.wildcard), c.match) << c.path << " ~ " << c.wildcard;
        // The reference is held to the same table, so that agreement with it means something.
        EXPECT_EQ(referenceWildcard(c.path, c.wildcard), c.match) << "reference: " << c.path << " ~ " << c.wildcard;
    }
}

TEST(ReplacementNames, ExtensionsAndRiceKeys) {
    // Removal ignores the case of the extension, while isReplacementExtension below accepts lower
    // case only, so its callers have to lower the text first.
    EXPECT_EQ(removeReplacementExtension("tex/a.PNG"), "tex/a");
    EXPECT_EQ(removeReplacementExtension("tex/a.dds"), "tex/a");
    EXPECT_EQ(removeReplacementExtension("tex/a.jpg"), "tex/a.jpg");
    // The dot is required: a bare .png leaves nothing, and png without a dot is not an extension.
    EXPECT_EQ(removeReplacementExtension(".png"), "");
    EXPECT_EQ(removeReplacementExtension("png"), "png");
    EXPECT_TRUE(isReplacementExtension(".dds"));
    EXPECT_FALSE(isReplacementExtension(".DDS"));
    EXPECT_EQ(toLower("AbC#_"), "abc#_");
    std::string key;
    // The key runs from after the first # to before the last _, in lower case. Later # signs
    // belong to the key, so this name gives 1a2b3c4d#2#1.
    ASSERT_TRUE(riceKeyFromFileName("GAME#1A2B3C4D#2#1_all.png", key));
    EXPECT_EQ(key, "1a2b3c4d#2#1");
    // Only the last _ ends the key, so an earlier one stays inside it.
    ASSERT_TRUE(riceKeyFromFileName("G#a_b_c.png", key));
    EXPECT_EQ(key, "a_b");
    EXPECT_FALSE(riceKeyFromFileName("GAME_1#x.png", key)); // the last '_' before the '#'
    // Both marks are needed: this name has no #, and the next has no _ to end the key.
    EXPECT_FALSE(riceKeyFromFileName("GAME.png", key));
    EXPECT_FALSE(riceKeyFromFileName("GAME#abc.png", key));
}

// Gives each test a fresh folder pack whose files hold a single byte. Resolution therefore has to
// work from names alone. Several names clash deliberately: tex/a exists with two extensions, and
// the dd hash appears in two folders and in two cases.
class PackResolution : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"tex/a.png", "tex/a.dds", "tex/b.png", "names/00000000000000cc.png",
                              "names/00000000000000DD.dds", "other/00000000000000dd.png", "x/ee.txt",
                              "ui/ui1.png", "GAME#1a2b3c4d#2#1_all.png", "deep/GAME#0000abcd#0#2_ciByRGBA.dds"}) {
            writeFile(dir / f, {1});
        }
    }
    ScratchDir dir;
};

TEST_F(PackResolution, PathEntriesNameMapAndPreloads) {
    // The eleven entries cover an extension in the wrong case, a backslash, missing files, three
    // claims on one hash, entries found by hash name alone, and a path that leads out of the pack.
    ReplacementDatabase db = read(R"({
        "configuration": {"defaultOperation": "stream", "hashVersion": 5},
        "operationFilters": [{"wildcard": "ui/*", "operation": "preload"}],
        "textures": [
            {"path": "tex/a.PNG", "hashes": {"prismo": "00000000000000aa"}},
            {"path": "tex\\b", "hashes": {"prismo": "00000000000000bb"}, "shift": "none"},
            {"path": "tex/missing", "hashes": {"prismo": "0000000000000011"}},
            {"path": "tex/missing2", "hashes": {"prismo": "00000000000000ab"}},
            {"path": "tex/b.png", "hashes": {"prismo": "00000000000000ab"}, "operation": "stall"},
            {"path": "tex/a", "hashes": {"prismo": "00000000000000ab"}},
            {"hashes": {"prismo": "00000000000000cc"}},
            {"hashes": {"prismo": "00000000000000dd"}},
            {"hashes": {"prismo": "ee"}},
            {"path": "ui/ui1", "hashes": {"prismo": "0000000000000001"}},
            {"path": "../outside", "hashes": {"prismo": "0000000000000002"}}
        ]})");
    FileSystemDirectory files(dir.path());
    ReplacementResolvedMap resolved;
    ReplacementPathSet preloads;
    // 3 is an arbitrary pack index that must come back as fsIndex in the resolved entries.
    db.resolvePaths(files, 3, resolved, preloads);
    // Looks the hash up with count first, because operator[] on a missing hash would insert an
    // entry and upset the size check below.
    auto path = [&](uint64_t hash) { return resolved.count(hash) ? resolved[hash].relativePath : "<none>"; };
    // The extension written in the entry does not bind the choice: tex/a.PNG is stripped to tex/a,
    // and then the extensions are tried in order.
    EXPECT_EQ(path(0xaa), "tex/a.dds"); // .dds before .png
    EXPECT_EQ(path(0xbb), "tex/b.png");
    EXPECT_EQ(resolved[0xbb].shift, Shift::None);
    EXPECT_EQ(resolved[0xbb].configuredShift, Shift::None);
    EXPECT_EQ(path(0x11), "<none>");
    // The first entry whose file exists wins the hash.
    EXPECT_EQ(path(0xab), "tex/b.png");
    EXPECT_EQ(resolved[0xab].operation, Op::Stall);
    // An entry without a path is found through a file named after its hash, in whatever folder
    // that file lies.
    EXPECT_EQ(path(0xcc), "names/00000000000000cc.png");
    // Keys are lowered; "other/" sorts after "names/", so its file wins the key.
    EXPECT_EQ(path(0xdd), "other/00000000000000dd.png");
    EXPECT_EQ(path(0xee), "<none>"); // .txt files are not images
    EXPECT_EQ(path(0x01), "ui/ui1.png");
    EXPECT_EQ(resolved[0x01].operation, Op::Preload);
    // The configured value stays Auto beside the resolved Preload, so that resolveOperations can
    // work it out again after filters or defaults change.
    EXPECT_EQ(resolved[0x01].configuredOperation, Op::Auto);
    EXPECT_EQ(path(0x02), "<none>");
    EXPECT_EQ(resolved[0xaa].fsIndex, 3u);
    EXPECT_EQ(resolved[0xaa].operation, Op::Stream);
    // Eleven entries give six: 11, ee and 02 have no usable file, and two of the three ab entries
    // lose.
    EXPECT_EQ(resolved.size(), 6u); // aa, bb, ab, cc, dd, 01
    EXPECT_EQ(preloads, (ReplacementPathSet{"ui/ui1.png"}));

    // The same pack as a zip resolves to the same map.
    std::vector<ZipItem> items;
    for (auto it = files.begin(); !(it == files.end()); ++it) items.push_back(deflateItem(*it, {1}));
    // The archive is placed beside the scratch folder, not in it, so the folder pack keeps its
    // contents. It is therefore removed by name below.
    writeFile(dir.path().parent_path() / (dir.path().filename().string() + ".zip"), ZipWriter().build(items));
    auto zip = FileSystemZip::create((dir.path().parent_path() / (dir.path().filename().string() + ".zip")).string(), "");
    ASSERT_NE(zip, nullptr);
    ReplacementResolvedMap fromZip;
    ReplacementPathSet zipPreloads;
    db.resolvePaths(*zip, 3, fromZip, zipPreloads);
    std::filesystem::remove(dir.path().parent_path() / (dir.path().filename().string() + ".zip"));
    EXPECT_EQ(fromZip.size(), resolved.size());
    for (const auto& [hash, check] : resolved) {
        // Checked before operator[] is used, which would otherwise add the missing hash. Together
        // with the equal sizes, this shows that both maps hold the same keys.
        ASSERT_TRUE(fromZip.count(hash)) << hash;
        EXPECT_EQ(fromZip[hash].relativePath, check.relativePath) << hash;
        EXPECT_EQ(fromZip[hash].operation, check.operation) << hash;
    }
    EXPECT_EQ(zipPreloads, preloads);
}

TEST_F(PackResolution, RiceNames) {
    // With autoPath rice, entries are matched by the key taken from file names. Those keys are
    // lowered but the entry's text is not, so the upper-case spelling in the second entry finds
    // nothing.
    ReplacementDatabase db = read(R"({"configuration": {"autoPath": "rice"}, "textures": [
        {"hashes": {"rice": "1a2b3c4d#2#1", "prismo": "0000000000000005"}},
        {"hashes": {"rice": "1A2B3C4D#2#1", "prismo": "0000000000000006"}},
        {"hashes": {"rice": "0000abcd#0#2"}}]})");
    FileSystemDirectory files(dir.path());
    ReplacementResolvedMap resolved;
    ReplacementPathSet preloads;
    db.resolvePaths(files, 0, resolved, preloads);
    ASSERT_TRUE(resolved.count(5));
    EXPECT_EQ(resolved[5].relativePath, "GAME#1a2b3c4d#2#1_all.png");
    EXPECT_EQ(resolved.count(6), 0u); // keys are matched as written
    // The third entry gives no prismo hash, so its result is stored under key 0.
    ASSERT_TRUE(resolved.count(0));
    // The folder plays no part in the key, and everything from the last _ on is dropped, leaving
    // 0000abcd#0#2.
    EXPECT_EQ(resolved[0].relativePath, "deep/GAME#0000abcd#0#2_ciByRGBA.dds");
}

} // namespace
} // namespace Prismo::test
