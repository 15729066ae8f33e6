/*
 * Builds manifests as JSON, hands their text to parse_mod_manifest and compares the result code,
 * the detail string and, where the parse succeeds, the filled ModInfo or Config. Every test goes
 * through parse_text, directly or by way of parse, so the parser works from serialized bytes and
 * not from a JSON object in memory. A Config is passed where stored options, defaults or
 * dependencies between options matter, and it is made anew for each parse that uses one. The table
 * tests put an input beside its expected outcome, and the later ones generate large schemas to
 * reach the size bounds from both sides.
 */
#include <gtest/gtest.h>

#include "test_support/mod_test_support.h"
#include "tarnix/mod_manifest.h"

namespace {

using namespace mod_test;
using nlohmann::json;
using tarnix::config::Config;
using tarnix::config::ConfigValue;
using tarnix::mods::Dependency;
using tarnix::mods::ModInfo;
using tarnix::mods::ModOpenError;
using tarnix::mods::parse_mod_manifest;

// Holds the outputs of one parse. Each call starts with a new one, so a row that expects an empty
// detail cannot be upset by text left over from the row before.
struct Parsed {
    ModOpenError result;
    std::string detail;
    ModInfo info;
};

// With a null config the size of the schema is still checked, as the enum flood test shows, but
// there is nowhere for the options to be stored.
Parsed parse_text(const std::string& text, Config* config = nullptr) {
    Parsed p;
    p.result = parse_mod_manifest(p.info, bytes(text), p.detail, config);
    return p;
}

// The object is turned into text that the parser has to read again. Input that is not valid JSON
// cannot be made this way and goes to parse_text directly.
Parsed parse(const json& m, Config* config = nullptr) { return parse_text(m.dump(), config); }

// Takes the manifest by value, so the caller's copy stays whole for the next row. Erasing a key
// that is absent changes nothing.
json without(json m, const std::string& key) {
    m.erase(key);
    return m;
}

// Places the value at config_schema.options inside a manifest that is otherwise accepted, so a
// failure points at the options themselves.
json with_schema(const json& options) { return manifest("m", "fixture", {{"config_schema", {{"options", options}}}}); }

TEST(ModManifest, WholeFileAndFieldErrors) {
    struct Case {
        const char* what;
        std::string text;
        ModOpenError result;
        std::string detail;
    };
    const json good = manifest("m");
    // The detail depends on the kind of error. Text that is no JSON, or whose root is no object,
    // gives an empty detail; a missing or mistyped field gives the field's name; a bad version or
    // dependency gives the offending string itself, so the empty dependency also yields "". A bad
    // id gives "id" and not its value. In the length rows 250 characters pass and 251 fail, which
    // fixes the limit exactly.
    const std::vector<Case> cases = {
        {"empty", "", ModOpenError::FailedToParseManifest, ""},
        {"not json", "{nope", ModOpenError::FailedToParseManifest, ""},
        {"comment", "{/* c */ \"id\": 1}", ModOpenError::FailedToParseManifest, ""},
        {"array", "[1, 2]", ModOpenError::InvalidManifestSchema, ""},
        {"no minimum", without(good, "minimum_tarnix_version").dump(), ModOpenError::MissingManifestField,
         "minimum_tarnix_version"},
        {"no game", without(good, "game_id").dump(), ModOpenError::MissingManifestField, "game_id"},
        {"number id", manifest("m", "fixture", {{"id", 5}}).dump(), ModOpenError::IncorrectManifestFieldType, "id"},
        {"author number", manifest("m", "fixture", {{"authors", {"a", 3}}}).dump(),
         ModOpenError::IncorrectManifestFieldType, "authors"},
        {"bad version", manifest("m", "fixture", {{"version", "1.2"}}).dump(), ModOpenError::InvalidVersionString,
         "1.2"},
        {"bad minimum", manifest("m", "fixture", {{"minimum_tarnix_version", "r1.2.3"}}).dump(),
         ModOpenError::InvalidMinimumTarnixVersionString, "r1.2.3"},
        {"bool type", manifest("m", "fixture", {{"custom_gamemode", "yes"}}).dump(),
         ModOpenError::IncorrectManifestFieldType, "custom_gamemode"},
        {"dependency 9lives", manifest("m", "fixture", {{"dependencies", {"9lives"}}}).dump(),
         ModOpenError::InvalidDependencyString, "9lives"},
        {"dependency :1.0.0", manifest("m", "fixture", {{"optional_dependencies", {":1.0.0"}}}).dump(),
         ModOpenError::InvalidDependencyString, ":1.0.0"},
        {"dependency empty", manifest("m", "fixture", {{"dependencies", {""}}}).dump(),
         ModOpenError::InvalidDependencyString, ""},
        {"dependency a-b", manifest("m", "fixture", {{"dependencies", {"a-b"}}}).dump(),
         ModOpenError::InvalidDependencyString, "a-b"},
        {"dependency x:1.2", manifest("m", "fixture", {{"dependencies", {"x:1.2"}}}).dump(),
         ModOpenError::InvalidDependencyString, "x:1.2"},
        {"dependency a:1.0.0:x", manifest("m", "fixture", {{"dependencies", {"a:1.0.0:x"}}}).dump(),
         ModOpenError::InvalidDependencyString, "a:1.0.0:x"},
        {"libraries array", manifest("m", "fixture", {{"native_libraries", {"a"}}}).dump(),
         ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        {"library exports", manifest("m", "fixture", {{"native_libraries", {{"a", {1}}}}}).dump(),
         ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        {"schema not object", manifest("m", "fixture", {{"config_schema", 1}}).dump(),
         ModOpenError::IncorrectManifestFieldType, "config_schema"},
        {"schema empty", manifest("m", "fixture", {{"config_schema", json::object()}}).dump(),
         ModOpenError::MissingConfigSchemaField, "options"},
        {"options object", manifest("m", "fixture", {{"config_schema", {{"options", json::object()}}}}).dump(),
         ModOpenError::IncorrectManifestFieldType, "options"},
        // An id becomes the name of its settings file: it must not reach another folder.
        {"id ../evil", manifest("../evil").dump(), ModOpenError::InvalidManifestSchema, "id"},
        {"id a/b", manifest("a/b").dump(), ModOpenError::InvalidManifestSchema, "id"},
        {"id ..", manifest("..").dump(), ModOpenError::InvalidManifestSchema, "id"},
        {"id empty", manifest("").dump(), ModOpenError::InvalidManifestSchema, "id"},
        {"id backslash", manifest("a\\b").dump(), ModOpenError::InvalidManifestSchema, "id"},
        {"id newline", manifest("a\nb").dump(), ModOpenError::InvalidManifestSchema, "id"},
        {"id too long", manifest(std::string(251, 'a')).dump(), ModOpenError::InvalidManifestSchema, "id"},
        {"id 250", manifest(std::string(250, 'a')).dump(), ModOpenError::Good, ""},
        {"id with dots", manifest("my.mod-2").dump(), ModOpenError::Good, ""},
    };
    for (const Case& c : cases) {
        // The EXPECT checks below do not stop the loop, so the row's name is what tells several
        // failures apart.
        SCOPED_TRACE(c.what);
        Parsed p = parse_text(c.text);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.detail, c.detail);
    }
}

TEST(ModManifest, FieldsAndDefaults) {
    // The dependencies cover the forms that are accepted: a plain id, an id with a version, and
    // the bare "*" and ".". The id "other_mod" stands in both the required and the optional list,
    // with different versions.
    Parsed p = parse(manifest("m", "fixture",
                              {{"authors", json::array()},
                               {"dependencies", {"other_mod", "b:1.2.0", "*", "."}},
                               {"optional_dependencies", {"other_mod:2.0.0-rc"}},
                               {"native_libraries", {{"zeta", {"z1"}}, {"alpha", {"a1", "a2"}}}},
                               {"version", "2.0.1+build"}}));
    // Stops here on failure, since the fields checked below would then say nothing about the
    // parser's defaults.
    ASSERT_EQ(p.result, ModOpenError::Good);
    const ModInfo& m = p.info;
    EXPECT_EQ(m.mod_game_ids, std::vector<std::string>{"fixture"});
    // An empty author list is valid and stays empty; only an element of the wrong type is refused,
    // as the "author number" row shows.
    EXPECT_TRUE(m.authors.empty());
    // Neither this flag nor custom_gamemode is among the overrides above, so these two lines check
    // what a manifest gets without them.
    EXPECT_TRUE(m.enabled_by_default);
    EXPECT_FALSE(m.custom_gamemode);
    // The suffix keeps its leading sign: "2.0.1+build" gives 2, 0, 1 and "+build", not "build".
    EXPECT_EQ(m.version, (tarnix::Version{2, 0, 1, "+build"}));
    // Required and optional dependencies share one vector, the required ones first: 4 + 1 = 5,
    // which puts the optional entry at index 4. The second "other_mod" is kept here and not merged
    // with the first.
    ASSERT_EQ(m.dependencies.size(), 5u);
    const tarnix::Version zero{0, 0, 0, ""};
    EXPECT_EQ(m.dependencies[0].mod_id, "other_mod");
    // A dependency that names no version gets 0.0.0 with an empty suffix.
    EXPECT_EQ(m.dependencies[0].version, zero);
    EXPECT_EQ(m.dependencies[1].version, (tarnix::Version{1, 2, 0, ""}));
    EXPECT_EQ(m.dependencies[2].mod_id, "*");
    EXPECT_EQ(m.dependencies[3].mod_id, ".");
    EXPECT_TRUE(m.dependencies[4].optional);
    EXPECT_FALSE(m.dependencies[0].optional);
    EXPECT_EQ(m.dependencies_by_id.at("other_mod"), 0u); // the required entry wins
    ASSERT_EQ(m.native_libraries.size(), 2u);
    // "zeta" was written first, but nlohmann::json keeps object keys sorted, so the libraries come
    // in name order and not in the order of the manifest. The exports are an array and keep their
    // own order.
    EXPECT_EQ(m.native_libraries[0].name, "alpha");
    EXPECT_EQ(m.native_libraries[0].exports, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(m.native_libraries[1].name, "zeta");
}

TEST(ModManifest, SchemaErrors) {
    struct Case {
        const char* what;
        json options;
        ModOpenError result;
        std::string detail;
    };
    // A complete Enum option with the values A and B, which the "single bad match" row uses as the
    // controller that its second option refers to.
    const json a_b = {{"id", "e"}, {"name", "E"}, {"type", "Enum"}, {"options", {"A", "B"}}};
    // Type names are matched by exact case, while enum strings are compared without regard to it,
    // so "enum" is an unknown type and "Low" with "low" is a duplicate. Values are not converted:
    // 1 is no bool for percent and "0" is no number for min. An element that is not an object is
    // reported as lacking its id. A Number option cannot control another option, even when the
    // match is itself a number.
    const std::vector<Case> cases = {
        {"no id", {{{"name", "n"}, {"type", "Bool"}}}, ModOpenError::MissingConfigSchemaField, "id"},
        {"not an object", {5}, ModOpenError::MissingConfigSchemaField, "id"},
        {"no name", {{{"id", "i"}, {"type", "Bool"}}}, ModOpenError::MissingConfigSchemaField, "name"},
        {"lower-case type", {{{"id", "i"}, {"name", "n"}, {"type", "enum"}}}, ModOpenError::IncorrectConfigSchemaType,
         "type"},
        {"description number", {{{"id", "i"}, {"name", "n"}, {"description", 1}, {"type", "Bool"}}},
         ModOpenError::IncorrectConfigSchemaType, "description"},
        {"duplicate enum", {{{"id", "i"}, {"name", "n"}, {"type", "Enum"}, {"options", {"Low", "low"}}}},
         ModOpenError::DuplicateEnumStrings, "options"},
        {"bad enum default", {{{"id", "i"}, {"name", "n"}, {"type", "Enum"}, {"options", {"Low", "High"}},
                               {"default", "Mid"}}},
         ModOpenError::InvalidConfigSchemaDefault, "default"},
        {"percent number", {{{"id", "i"}, {"name", "n"}, {"type", "Number"}, {"percent", 1}}},
         ModOpenError::IncorrectConfigSchemaType, "percent"},
        {"min string", {{{"id", "i"}, {"name", "n"}, {"type", "Number"}, {"min", "0"}}},
         ModOpenError::IncorrectConfigSchemaType, "min"},
        {"string default", {{{"id", "i"}, {"name", "n"}, {"type", "String"}, {"default", 3}}},
         ModOpenError::IncorrectConfigSchemaType, "default"},
        {"single bad match", {a_b, {{"id", "x"}, {"name", "X"}, {"type", "Bool"},
                                    {"disabled_from", {{"id", "e"}, {"matches", {"nope"}}}}}},
         ModOpenError::InvalidDisableOptionDependency, "disabled_from"},
        {"hidden from number", {{{"id", "num"}, {"name", "N"}, {"type", "Number"}},
                                {{"id", "x"}, {"name", "X"}, {"type", "Bool"},
                                 {"hidden_from", {{"id", "num"}, {"matches", {1}}}}}},
         ModOpenError::InvalidHideOptionDependency, "hidden_from"},
        {"names no option", {{{"id", "x"}, {"name", "X"}, {"type", "Bool"},
                              {"disabled_from", {{"id", "none"}, {"matches", true}}}}},
         ModOpenError::InvalidDisableOptionDependency, "disabled_from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The dependency rows need a config to fail at all, and a new one keeps the options of one
        // row from being seen by the next.
        Config config = tarnix::config::create_mod_config();
        Parsed p = parse(with_schema(c.options), &config);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.detail, c.detail);
    }
    // Without a config (the installer) dependencies are not looked at.
    Parsed p = parse(with_schema({{{"id", "x"}, {"name", "X"}, {"type", "Bool"},
                                   {"disabled_from", {{"id", "none"}, {"matches", true}}}}}));
    // These are the options of the "names no option" row, which fails above with
    // InvalidDisableOptionDependency; the absent config is the only difference.
    EXPECT_EQ(p.result, ModOpenError::Good);
}

TEST(ModManifest, SchemaOptionsReachTheSettings) {
    Config config = tarnix::config::create_mod_config();
    // "name" refers to "flag", which is declared after it, so dependencies can be resolved only
    // once the whole list of options is known. "speed" refers back to "mode", which covers the
    // other direction.
    const json options = {
        {{"id", "mode"}, {"name", "Mode"}, {"type", "Enum"}, {"options", {"Low", "High", "Max"}}, {"default", "HIGH"}},
        {{"id", "speed"}, {"name", "Speed"}, {"type", "Number"}, {"min", -1}, {"max", 10.5}, {"step", 0.5},
         {"precision", 2.9}, {"percent", true}, {"default", 3},
         {"disabled_from", {{"id", "mode"}, {"matches", {"low", "nope", "Max"}}}}},
        {{"id", "huge"}, {"name", "Huge"}, {"type", "Number"}, {"precision", 1e300}},
        {{"id", "tiny"}, {"name", "Tiny"}, {"type", "Number"}, {"precision", -1e300}},
        {{"id", "name"}, {"name", "Name"}, {"type", "String"}, {"default", "abc"},
         {"hidden_from", {{"id", "flag"}, {"matches", false}}}},
        {{"id", "flag"}, {"name", "Flag"}, {"type", "Bool"}},
    };
    Parsed p = parse(with_schema(options), &config);
    ASSERT_EQ(p.result, ModOpenError::Good) << p.detail;
    ASSERT_EQ(config.schema.options.size(), 6u);
    // The default "HIGH" finds "High" without regard to case, and an enum value is held as its
    // position in the list: Low is 0, High is 1, Max is 2.
    EXPECT_EQ(config.get_option_value("mode"), ConfigValue(std::uint32_t{1}));
    const auto& speed = std::get<tarnix::config::NumberOptionInfo>(config.get_option_by_id("speed").info);
    EXPECT_EQ(speed.min, -1.0);
    EXPECT_EQ(speed.max, 10.5);
    EXPECT_EQ(speed.step, 0.5);
    // A fractional precision is cut off and not rounded: 2.9 becomes 2.
    EXPECT_EQ(speed.precision, 2);
    EXPECT_TRUE(speed.percent);
    // The manifest has the integer 3, but a Number option holds a double, so the expected value is
    // built from 3.0.
    EXPECT_EQ(config.get_option_value("speed"), ConfigValue(3.0));
    // Converting a double that does not fit an int is undefined behaviour in C++, so 1e300 must be
    // brought to the largest int, and -1e300 below to the smallest, before any conversion.
    EXPECT_EQ(std::get<tarnix::config::NumberOptionInfo>(config.get_option_by_id("huge").info).precision, 2147483647);
    EXPECT_EQ(std::get<tarnix::config::NumberOptionInfo>(config.get_option_by_id("tiny").info).precision,
              -2147483647 - 1);
    EXPECT_EQ(config.get_option_value("name"), ConfigValue(std::string("abc")));
    // "flag" gives no default, and a Bool option then starts as false.
    EXPECT_EQ(config.get_option_value("flag"), ConfigValue(false));
    // "speed" is disabled only while mode is Low: the match list ends at "nope".
    const std::size_t mode = config.schema.index_by_id.at("mode");
    const std::size_t speed_index = config.schema.index_by_id.at("speed");
    const auto& disabled = config.schema.disable_dependencies;
    // Dependencies are stored by option index and not by id, in two maps: from the controller to
    // its dependents, and from the dependent to the values that trigger it.
    EXPECT_EQ(disabled.dependents_by_controller.at(mode), std::set<std::size_t>{speed_index});
    EXPECT_EQ(disabled.values_by_dependent.at(speed_index), std::vector<ConfigValue>{ConfigValue(std::uint32_t{0})});
    const std::size_t name_index = config.schema.index_by_id.at("name");
    // "matches" was a single false and not an array; it ends up as a list with one value.
    EXPECT_EQ(config.schema.hide_dependencies.values_by_dependent.at(name_index),
              std::vector<ConfigValue>{ConfigValue(false)});
}

// "v0", "v1", ... : distinct under any letter case.
json enum_of(std::size_t count, const std::string& id = "e") {
    // Starts as an explicit array, so a count of 0 gives [] and not null. The id can be chosen so
    // that two such enums fit in one schema.
    json values = json::array();
    for (std::size_t i = 0; i < count; i++) {
        values.push_back("v" + std::to_string(i));
    }
    return {{"id", id}, {"name", "E"}, {"type", "Enum"}, {"options", values}};
}

json bools(std::size_t count) {
    json options = json::array();
    for (std::size_t i = 0; i < count; i++) {
        // The ids must differ within a schema, b0, b1 and so on; the display name "B" may repeat.
        options.push_back({{"id", "b" + std::to_string(i)}, {"name", "B"}, {"type", "Bool"}});
    }
    return options;
}

// The flood of a hostile mod.json: 149,000 distinct enum strings in about a
// megabyte once stalled every start; now the schema's size refuses it.
TEST(ModManifest, AnEnumFloodIsRefusedByTheSchemaBound) {
    // Base-36 names of lower-case letters and digits: distinct in any case.
    json flood = json::array();
    for (std::size_t i = 0; i < 149000; i++) {
        std::string name;
        // Takes the base-36 digits from the lowest up and puts each in front. The test for an
        // empty name lets i = 0 still produce "0". For i = 37 the first digit is 37 % 36 = 1, then
        // n = 1 gives another 1, so the name is "11".
        for (std::size_t n = i; name.empty() || n != 0; n /= 36) {
            name.insert(name.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
        }
        flood.push_back(name);
    }
    const std::string text =
        with_schema(json::array({{{"id", "e"}, {"name", "E"}, {"type", "Enum"}, {"options", flood}}})).dump();
    // Shows that the text stays under 1,048,576 bytes. The names take one to four characters plus
    // quotes and comma, about 995,000 bytes in all, so it is the number of strings that the parser
    // has to refuse.
    ASSERT_LT(text.size(), 1u << 20);
    // Parsed first without a config: the bound has to hold there too, not only where options are
    // stored.
    Parsed p = parse_text(text);
    EXPECT_EQ(p.result, ModOpenError::ConfigSchemaTooLarge);
    EXPECT_EQ(p.detail, "options");
    Config config = tarnix::config::create_mod_config();
    p = parse_text(text, &config);
    EXPECT_EQ(p.result, ModOpenError::ConfigSchemaTooLarge);
    // The refusal leaves nothing behind, not even the one option that carried the flood.
    EXPECT_TRUE(config.schema.options.empty());
}

TEST(ModManifest, SchemaBoundsCountOptionsEnumStringsAndMatches) {
    using tarnix::mods::max_schema_options;
    using tarnix::mods::max_schema_strings;
    // The counts in the rows below are written out for these two values, so a changed bound fails
    // here first with a clear reason.
    ASSERT_EQ(max_schema_options, 1024u);
    ASSERT_EQ(max_schema_strings, 4096u);
    // 4000 + 96 = 4096, exactly at the bound. The strings are summed over the whole schema, not
    // per option.
    json at_string_bound = json::array({enum_of(4000), enum_of(96, "f")});
    json matches = json::array();
    // 4000 enum strings and 97 matches make 4097, one too many. The matches all repeat "v0", so
    // repeats count as well.
    for (int i = 0; i < 97; i++) {
        matches.push_back("v0");
    }
    json over_by_matches = json::array(
        {enum_of(4000), {{"id", "x"}, {"name", "X"}, {"type", "Bool"},
                         {"hidden_from", {{"id", "e"}, {"matches", matches}}}}});
    struct Case {
        const char* what;
        json options;
        ModOpenError result;
    };
    const std::vector<Case> cases = {
        {"1024 options", bools(1024), ModOpenError::Good},
        {"1025 options", bools(1025), ModOpenError::ConfigSchemaTooLarge},
        {"4096 enum strings in two options", at_string_bound, ModOpenError::Good},
        {"4097 enum strings", json::array({enum_of(4097)}), ModOpenError::ConfigSchemaTooLarge},
        {"4000 enum strings and 97 matches", over_by_matches, ModOpenError::ConfigSchemaTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config config = tarnix::config::create_mod_config();
        Parsed p = parse(with_schema(c.options), &config);
        EXPECT_EQ(p.result, c.result);
        if (c.result == ModOpenError::Good) {
            EXPECT_EQ(config.schema.options.size(), c.options.size());
        } else {
            // The detail is the same whether the options or the strings were too many.
            EXPECT_EQ(p.detail, "options");
        }
    }
}

// At the bound the duplicate check still finds a repeat however far apart, and
// only ASCII letters fold.
TEST(ModManifest, DuplicateEnumStringsAreFoundAcrossALongList) {
    struct Case {
        const char* what;
        std::string last;
        ModOpenError result;
    };
    // "V0" repeats the entry at index 0, with the whole list between them, and "v2047" repeats one
    // from the middle. The last row adds the capital of the accented letter already in the list,
    // and the two count as different strings.
    const std::vector<Case> cases = {
        {"repeat of the first", "V0", ModOpenError::DuplicateEnumStrings},
        {"repeat of the middle", "v2047", ModOpenError::DuplicateEnumStrings},
        {"new string", "w0", ModOpenError::Good},
        {"non-ASCII letters do not fold", "\u00c9", ModOpenError::Good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 4094 generated strings and the two added below make 4096, the most the schema
        // allows, so the duplicate check is reached and not cut short by the size bound.
        json option = enum_of(4094);
        option["options"].push_back("\u00e9");
        option["options"].push_back(c.last);
        Config config = tarnix::config::create_mod_config();
        Parsed p = parse(with_schema(json::array({option})), &config);
        EXPECT_EQ(p.result, c.result);
        if (c.result == ModOpenError::Good) {
            const auto& values = std::get<tarnix::config::EnumOptionInfo>(config.get_option_by_id("e").info).options;
            ASSERT_EQ(values.size(), 4096u);
            // Values count from 0, so the last of 4096 entries has the value 4095.
            EXPECT_EQ(values.back().value, 4095u);
        } else {
            EXPECT_EQ(p.detail, "options");
        }
    }
}

} // namespace
