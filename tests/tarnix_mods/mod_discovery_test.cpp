/*
 * Checks how a mod manager turns a folder of archives and loose folders into opened mods, a list
 * of failures and a load order. The tests write mods into the fixture's mods folder, call scan(),
 * then compare the returned failures and query the manager about what opened. Mods must be on disk
 * before the scan, because the answers reflect the latest one. The folder is walked in an
 * unspecified order, so expectations that depend on it are worked out at run time.
 */
#include <algorithm>
#include <map>

#include "mod_manager_fixture.h"

namespace {

using namespace mod_test;
using nlohmann::json;
using tarnix::config::ConfigValue;
using tarnix::mods::ModOpenError;

class ModDiscovery : public ModManagerTest {};

// The enum default is written "low" while the option is "Low", so loading has to match names
// without regard to case. The two dependencies cover both forms of "matches": a list of option
// names and a single bare value.
const json settings_schema = {
    {"options",
     {{{"id", "mode"}, {"name", "Mode"}, {"type", "Enum"}, {"options", {"Off", "Low", "High"}}, {"default", "low"}},
      {{"id", "strength"}, {"name", "Strength"}, {"type", "Number"}, {"min", 0}, {"max", 2}, {"step", 0.25},
       {"precision", 2}, {"default", 1.5}, {"disabled_from", {{"id", "mode"}, {"matches", {"Off"}}}}},
      {{"id", "label"}, {"name", "Label"}, {"type", "String"}, {"default", "hello"},
       {"hidden_from", {{"id", "show"}, {"matches", false}}}},
      {{"id", "show"}, {"name", "Show"}, {"type", "Bool"}, {"default", true}}}}};

// One scan covers good, broken and ignored entries together, so a mod that fails must not keep the
// others from opening.
TEST_F(ModDiscovery, ModsOpenWithTheirSettingsThumbnailsAndContentAndEveryFailureIsListed) {
    const Bytes png = bytes("\x89PNG fake thumbnail");
    const Bytes dds = bytes("DDS fake thumbnail");
    const Bytes bps = bytes("BPS1 any bytes");
    ASSERT_TRUE(write_zip(mods_folder() / "alpha.nrm",
                          {{"mod.json", manifest_bytes(manifest("alpha", "fixture", {{"config_schema", settings_schema}}))},
                           {"thumb.png", png}}));
    // Holds both thumbnail formats, so the later check shows which one wins. The patch makes this
    // mod differ from alpha in whether it can be toggled at run time.
    add_folder_mod("beta", manifest("beta", "fixture", {{"enabled_by_default", false}}),
                   {{"thumb.dds", dds}, {"thumb.png", png}, {"patch.bps", bps}});
    // Failures.
    write_bytes(mods_folder() / "broken.nrm", bytes("not a zip"));
    std::filesystem::create_directories(mods_folder() / "nomanifest");
    add_folder_mod("dup_one", manifest("dup"));
    add_folder_mod("dup_two", manifest("dup"));
    add_folder_mod("elsewhere", manifest("elsewhere", "unknown_game"));
    // The manifest sits one level down, and only one at the archive's root counts, so this reports
    // NoManifest.
    ASSERT_TRUE(write_zip(mods_folder() / "nested.nrm", {{"inner/mod.json", manifest_bytes(manifest("nested"))}}));
    // An id with a path in it could name a file outside the app folder, so the manifest is refused
    // with "id" as the offending field.
    add_folder_mod("evil", manifest("../evil"));
    // The manifest claims 8 GiB but holds a few bytes. The size limit makes it unreadable, which
    // is reported the same way as an absent manifest.
    write_bytes(mods_folder() / "huge.nrm", zip_declaring("mod.json", 8ull << 30, manifest_bytes(manifest("huge"))));
    // Not mods at all.
    ASSERT_TRUE(write_zip(mods_folder() / "upper.NRM", {{"mod.json", manifest_bytes(manifest("upper"))}}));
    write_bytes(mods_folder() / "notes.txt", bytes("x"));

    std::map<std::string, std::pair<ModOpenError, std::string>> failures;
    for (const auto& f : scan()) {
        // emplace refuses a name it already holds, so a mod reported twice fails here instead of
        // being folded into one entry.
        EXPECT_TRUE(failures.emplace(f.mod_path.filename().string(), std::pair{f.error, f.error_param}).second);
    }
    // Of two mods with one id, the one the walk meets first opens.
    const std::string dup_opened = manager->get_mod_path_by_id("dup").filename().string();
    // Either folder may come first in the walk. This has to hold before the refused one is derived
    // as the other name.
    ASSERT_TRUE(dup_opened == "dup_one" || dup_opened == "dup_two");
    const std::string dup_refused = dup_opened == "dup_one" ? "dup_two" : "dup_one";
    const std::map<std::string, std::pair<ModOpenError, std::string>> expected = {
        {"broken.nrm", {ModOpenError::InvalidZip, ""}},
        {"nomanifest", {ModOpenError::NoManifest, ""}},
        {dup_refused, {ModOpenError::DuplicateMod, "dup"}},
        {"elsewhere", {ModOpenError::WrongGame, "unknown_game"}},
        {"nested.nrm", {ModOpenError::NoManifest, ""}},
        {"evil", {ModOpenError::InvalidManifestSchema, "id"}},
        {"huge.nrm", {ModOpenError::NoManifest, ""}},
    };
    // Comparing whole maps also proves that upper.NRM and notes.txt are absent: the extension
    // match is case-sensitive, and unrelated files are skipped without a failure.
    EXPECT_EQ(failures, expected);
    EXPECT_FALSE(std::filesystem::exists(app.path().parent_path() / "evil.json"));

    // Opening order is the walk's order; with no mods list the load order follows it.
    std::vector<std::string> walk;
    // Repeats the directory walk to learn the order the scan saw. This relies on the unchanged
    // folder being listed the same way twice.
    for (const auto& entry : std::filesystem::directory_iterator(mods_folder())) {
        const std::string name = entry.path().filename().string();
        if (name == "alpha.nrm" || name == "beta" || name == dup_opened) {
            walk.push_back(name == "alpha.nrm" ? "alpha" : name == "beta" ? "beta" : "dup");
        }
    }
    // Alpha, beta and one of the two dups. It must hold before the loop, which uses the walk's
    // positions as mod indexes.
    ASSERT_EQ(manager->num_opened_mods(), 3u);
    for (std::size_t i = 0; i < walk.size(); i++) {
        EXPECT_EQ(manager->get_mod_id(i), walk[i]);
    }
    EXPECT_EQ(order_ids(), walk);

    // Content types, toggling and defaults.
    const auto alpha = manager->get_mod_details("alpha");
    const auto beta = manager->get_mod_details("beta");
    ASSERT_TRUE(alpha && beta);
    EXPECT_TRUE(alpha->runtime_toggleable);
    EXPECT_FALSE(beta->runtime_toggleable);
    EXPECT_EQ(alpha->display_name, "Mod alpha");
    EXPECT_TRUE(manager->is_mod_enabled("alpha"));
    EXPECT_FALSE(manager->is_mod_enabled("beta")); // enabled_by_default false
    EXPECT_EQ(manager->get_mod_thumbnail("alpha"), png);
    // Beta has both formats and the DDS one is returned.
    EXPECT_EQ(manager->get_mod_thumbnail("beta"), dds);
    EXPECT_TRUE(manager->get_mod_thumbnail("dup").empty());
    EXPECT_TRUE(manager->get_mod_thumbnail("nobody").empty());

    // The index depends on the walk, so it is looked up instead of assumed.
    const std::size_t a = index_of("alpha");
    // Enum values are stored as the option's position: "low" matches "Low", the second of Off,
    // Low, High, hence 1.
    EXPECT_EQ(manager->get_mod_config_value(a, "mode"), ConfigValue(std::uint32_t{1}));
    EXPECT_EQ(manager->get_mod_config_value(a, "strength"), ConfigValue(1.5));
    EXPECT_EQ(manager->get_mod_config_value(a, "label"), ConfigValue(std::string("hello")));
    EXPECT_EQ(manager->get_mod_config_value(a, "show"), ConfigValue(true));
    EXPECT_EQ(manager->get_mod_config_value(a, "none"), ConfigValue{});
    // Only three mods are open, so index 99 is out of range and gives an empty value, as an
    // unknown option id does.
    EXPECT_EQ(manager->get_mod_config_value(99, "mode"), ConfigValue{});
    const auto& schema = manager->get_mod_config_schema("alpha");
    ASSERT_EQ(schema.options.size(), 4u);
    // Dependencies are keyed by the dependent option's index, and the name "Off" has already been
    // turned into its position, 0.
    EXPECT_EQ(schema.disable_dependencies.values_by_dependent.at(schema.index_by_id.at("strength")),
              std::vector<ConfigValue>{ConfigValue(std::uint32_t{0})});
    EXPECT_EQ(schema.hide_dependencies.values_by_dependent.at(schema.index_by_id.at("label")),
              std::vector<ConfigValue>{ConfigValue(false)});
    EXPECT_TRUE(manager->get_mod_config_schema("nobody").options.empty());
    EXPECT_EQ(manager->get_mod_id_from_path(mods_folder() / "beta"), "beta");
    EXPECT_EQ(manager->get_mod_id_from_path(mods_folder() / "gamma"), "");
}

// Scanning a folder that does not exist yields no failures. A second scan drops mods whose files
// are gone instead of adding to the earlier list.
TEST_F(ModDiscovery, AMissingFolderFindsNothingAndARescanReplacesTheMods) {
    EXPECT_TRUE(manager->scan_mods_folder(app / "no_such_folder").empty());
    add_folder_mod("a", manifest("a"));
    scan();
    ASSERT_EQ(manager->num_opened_mods(), 1u);
    std::filesystem::remove_all(mods_folder() / "a");
    add_folder_mod("b", manifest("b"));
    scan();
    ASSERT_EQ(manager->num_opened_mods(), 1u);
    EXPECT_EQ(manager->get_mod_id(0), "b");
    EXPECT_FALSE(manager->get_mod_details("a").has_value());
}

TEST_F(ModDiscovery, ContainerRegistration) {
    // Refused are the extension the scans already open, one with a dot inside, and content type 2,
    // while type 1 is accepted.
    EXPECT_FALSE(manager->register_container_type("nrm", {}));
    EXPECT_FALSE(manager->register_container_type("a.b", {}));
    EXPECT_FALSE(manager->register_container_type("zip", {2}));
    EXPECT_TRUE(manager->register_container_type("zip", {1}));
    // A ".zip" container only looks for the patch type.
    ASSERT_TRUE(write_zip(mods_folder() / "c.zip", {{"mod.json", manifest_bytes(manifest("c"))},
                                                    {"mod_syms.bin", bytes("x")},
                                                    {"patch.bps", bytes("y")}}));
    // mod_syms.bin holds junk yet causes no failure, because this container does not look for that
    // type. The patch is still found, which is why the mod cannot be toggled at run time.
    EXPECT_TRUE(scan().empty());
    const auto details = manager->get_mod_details("c");
    ASSERT_TRUE(details);
    EXPECT_FALSE(details->runtime_toggleable);
}

} // namespace
