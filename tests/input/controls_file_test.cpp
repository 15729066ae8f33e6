// controls.json: a round trip of every kind of profile and the known
// controllers, damaged files of every shape, and a write killed midway.
#include <tarnixinput/controllers.h>
#include <tarnixinput/controls_file.h>
#include <tarnixinput/profiles.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "input_state.h"

using namespace tarnixinput;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Checks how input profiles and known controllers are written to controls.json and read back. Most
// tests write a file into a TempDir and pass it to load_fresh, which loads it into new input
// state, saves that state to an output path and returns the saved document. The checks then look
// at that JSON through profile_of and slot, so they see what a later start would read. The round
// trip and the kill test also change the live profiles of the fixture directly.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("kvn-controls-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    // Removing the whole folder also takes the .bak and .damaged files that loads and saves put
    // next to controls.json.
    ~TempDir() { fs::remove_all(path); }
};

// Throws on a missing, empty or cut-off file; the kill test relies on this to notice a torn write.
json read(const fs::path& path) {
    std::ifstream file(path);
    return json::parse(file);
}

// The temporary stream closes at the end of the statement, so the text is complete before a load
// follows.
void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// The profile object with this key in a saved document, or null.
const json* profile_of(const json& doc, const std::string& key) {
    // The result points into `doc`, so the document must outlive it and stay unchanged. Each entry
    // needs a "key", since indexing a const object does not check for a missing one.
    for (const json& p : doc["profiles"]) {
        if (p["key"] == key) return &p;
    }
    return nullptr;
}

// Returns a copy. The input name and the slot must exist, which holds for saved profiles: they
// list every input, even unbound ones.
json slot(const json& profile, const char* input, int s) { return profile["mappings"][input][s]; }
// Types as the tests use them: 0 unbound, 1 keyboard, 2 mouse, 3 controller button. b(1, 44) is
// key 44 and b(0, 0) an empty slot.
json b(int type, int id) { return {{"input_type", type}, {"input_id", id}}; }

// Loads `in` into the state a new process starts with, saves to `out` and
// records the load's result.
struct LoadResult {
    // -1 until a save was tried, then 0 for a written file and 1 for a failed save.
    int status = -1;
    // What the load returned. It is independent of `status`: a damaged file gives false here, and
    // the defaults are still saved with status 0.
    bool loaded = false;
    // Filled only when the save worked, so tests assert `status` before they look into it.
    json saved;
};

// `from_text`: reads the file's text and loads it from memory.
LoadResult load_fresh(const fs::path& in, const fs::path& out, bool from_text = false) {
    // Declared first so that both the load and the save below work on the new state.
    const platform::FreshState<detail::InputState> fresh;
    LoadResult r;
    if (from_text) {
        std::ifstream file(in, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        r.loaded = load_controls_text(text);
    } else {
        r.loaded = load_controls(in);
    }
    // Saves even after a failed load, which lets a test see what state such a load leaves behind.
    r.status = save_controls(out) ? 0 : 1;
    if (r.status == 0) r.saved = read(out);
    return r;
}

// Every case starts from the profiles a new process starts with.
class ControlsFile : public testing::Test {
protected:
    platform::FreshState<detail::InputState> input_state;
};

} // namespace

TEST_F(ControlsFile, RoundTripOfEveryProfileKind) {
    TempDir dir;
    const fs::path first = dir.path / "controls.json";
    // A missing file is reported as false but leaves usable defaults, such as key 44 on A, which
    // the saved document shows below.
    EXPECT_FALSE(load_controls(dir.path / "none.json"));
    const std::int32_t kb = get_sp_keyboard_profile();
    const std::int32_t cs = get_sp_controller_profile();
    set_input_binding(kb, GameInput::A, 1, {InputType::Mouse, 2});
    set_input_binding(cs, GameInput::ROLL, 0, {InputType::ControllerButton, 4099});
    const std::int32_t custom_kb = add_profile("custom_kb", "My keys", DeviceKind::Keyboard, true);
    set_input_binding(custom_kb, GameInput::Z, 0, {InputType::Keyboard, 20});
    const std::int32_t custom_pad = add_profile("custom_pad", "My pad", DeviceKind::Controller, true);
    // The negative axis id has to survive the file as well; the comparison of whole documents at
    // the end covers it.
    set_input_binding(custom_pad, GameInput::Y_AXIS_POS, 1, {InputType::ControllerAxis, -4});
    // Must come after the change to A above: the player's profile is expected to carry the same
    // mouse binding in slot 1, taken over from the single-player keyboard.
    const std::int32_t mp = get_or_create_player_keyboard_profile(1);
    ControllerIdentity id;
    id.serial = "ABC";
    id.vendor = 1234;
    id.product = 5678;
    id.version = 256;
    id.hash = hash_controller_numbers(1234, 5678, 256, 0);
    // The key is made from the identity's numbers and serial, which is why the saved profile is
    // looked up by a text starting with SERIAL_ABC.
    const std::int32_t device = add_profile(make_device_key(id), "Controller", DeviceKind::Controller, false);
    reset_profile_to_defaults(device, DeviceKind::Controller);
    set_controller_profile(id, device);
    ControllerIdentity other = id;
    other.serial.clear();
    other.crc16 = 9;
    // The hash is a field of its own and does not follow the others, so it is computed again after
    // the checksum changes. The second identity then counts as another controller and gets its own
    // entry.
    other.hash = hash_controller_numbers(1234, 5678, 256, 9);
    set_controller_profile(other, custom_pad);
    ASSERT_TRUE(save_controls(first));

    const json doc = read(first);
    EXPECT_EQ(doc["version"], 3);
    ASSERT_EQ(doc["profiles"].size(), 6u);
    EXPECT_EQ(doc["profiles"][0]["key"], "keyboard_sp");
    EXPECT_EQ(doc["profiles"][1]["key"], "controller_sp");
    EXPECT_EQ(slot(doc["profiles"][0], "A", 0), b(1, 44));
    EXPECT_EQ(slot(doc["profiles"][0], "A", 1), b(2, 2));
    EXPECT_EQ(slot(doc["profiles"][1], "ROLL", 0), b(3, 4099));
    EXPECT_EQ(slot(doc["profiles"][1], "ROLL", 1), b(0, 0));
    const json* ckb = profile_of(doc, "custom_kb");
    ASSERT_NE(ckb, nullptr);
    EXPECT_EQ((*ckb)["device"], "Keyboard");
    EXPECT_EQ((*ckb)["custom"], true);
    EXPECT_EQ((*ckb)["name"], "My keys");
    // Only Z was bound in this profile, yet all 27 inputs are written.
    EXPECT_EQ((*ckb)["mappings"].size(), 27u);
    const json* mpj = profile_of(doc, "keyboard_mp_player_1");
    ASSERT_NE(mpj, nullptr);
    EXPECT_EQ(slot(*mpj, "A", 1), b(2, 2));
    EXPECT_NE(profile_of(doc, "SERIAL_ABC_VID_1234_PID_5678_VERSION_256_CRC16_0"), nullptr);
    ASSERT_EQ(doc["controllers"].size(), 2u);
    // The comparison is of the whole object, so it also shows that the hash is not stored: the
    // file holds just these five members.
    EXPECT_EQ(doc["controllers"][0]["guid"],
              (json{{"serial", "ABC"}, {"vendor", 1234}, {"product", 5678}, {"version", 256}, {"crc16", 0}}));
    EXPECT_EQ(doc["controllers"][0]["profile"], "SERIAL_ABC_VID_1234_PID_5678_VERSION_256_CRC16_0");
    EXPECT_EQ(doc["controllers"][1]["profile"], "custom_pad");
    // Indices follow the order of creation: the two single-player profiles, the two custom ones,
    // then this one at 4; the device profile makes six.
    EXPECT_EQ(mp, 4);

    // Loaded in a fresh process and saved again, the document is the same.
    const LoadResult again = load_fresh(first, dir.path / "again.json");
    ASSERT_EQ(again.status, 0);
    EXPECT_TRUE(again.loaded);
    // Arrays compare in order, so profiles and controllers must also keep their places.
    EXPECT_EQ(again.saved, doc);
}

TEST_F(ControlsFile, OlderFormatAndPartialMappings) {
    TempDir dir;
    const fs::path in = dir.path / "controls.json";
    // The older layout has the device at the root, without version or profiles. A has one entry
    // and Z has three, of which the middle one is empty.
    write(in, R"({"keyboard": {"A": [{"input_type": 1, "input_id": 9}], "B": "x",
                  "Z": [{"input_type": 1, "input_id": 4}, {"input_type": 0, "input_id": 0}, {"input_type": 1, "input_id": 5}]}})");
    const LoadResult r = load_fresh(in, dir.path / "out.json");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.loaded);
    const json& kb = *profile_of(r.saved, "keyboard_sp");
    EXPECT_EQ(slot(kb, "A", 0), b(1, 9));
    // A list that is too short leaves the other slot empty.
    EXPECT_EQ(slot(kb, "A", 1), b(0, 0));
    EXPECT_EQ(slot(kb, "B", 0), b(1, 225)); // not an array: the default
    EXPECT_EQ(slot(kb, "Z", 0), b(1, 4));
    // The empty entry takes slot 1 and the third entry is dropped; it does not move up to fill the
    // gap.
    EXPECT_EQ(slot(kb, "Z", 1), b(0, 0));
    EXPECT_EQ(slot(kb, "START", 0), b(1, 40)); // missing: the default
    // The file says nothing of controllers, so that profile has its defaults.
    EXPECT_EQ(slot(*profile_of(r.saved, "controller_sp"), "A", 0), b(3, 0));
}

// From memory the text reads as the file does, and an unreadable text leaves
// its file where it is: only the file path keeps damaged files aside.
TEST_F(ControlsFile, TextReadsAsTheFile) {
    TempDir dir;
    const fs::path in = dir.path / "controls.json";
    write(in, R"({"keyboard": {"A": [{"input_type": 1, "input_id": 9}], "B": "x"}})");
    const LoadResult r = load_fresh(in, dir.path / "out.json", true);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.loaded);
    const json& kb = *profile_of(r.saved, "keyboard_sp");
    EXPECT_EQ(slot(kb, "A", 0), b(1, 9));
    EXPECT_EQ(slot(kb, "B", 0), b(1, 225)); // not an array: the default
    EXPECT_EQ(slot(*profile_of(r.saved, "controller_sp"), "A", 0), b(3, 0));

    // The comma after the version is missing, so the text as a whole does not parse.
    const std::string damaged = R"({"version": 1 "profiles": []})";
    write(in, damaged);
    const LoadResult d = load_fresh(in, dir.path / "out.json", true);
    ASSERT_EQ(d.status, 0);
    EXPECT_FALSE(d.loaded);
    EXPECT_EQ(slot(*profile_of(d.saved, "keyboard_sp"), "A", 0), b(1, 44)); // the default: space
    EXPECT_FALSE(fs::exists(dir.path / "controls.json.damaged"));
    std::ifstream file(in);
    // The save went to out.json, so any change found here would come from the load itself.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), damaged);
}

// Every damaged shape loads without stopping the program: the bad entry is
// skipped, the rest is read, and defaults stand where nothing valid is left.
TEST_F(ControlsFile, DamagedFilesKeepTheRest) {
    // Bindings 1 and 2 differ from the controller default for A, button 0, so the checks can tell
    // a value that was read from a default. The keyboard profile does the same with key 4 against
    // 44.
    const json good_pad = {{"key", "mine"},
                           {"name", "Mine"},
                           {"device", "Controller"},
                           {"custom", true},
                           {"mappings", {{"A", json::array({b(3, 1), b(3, 2)})}}}};
    const json good_kb = {{"key", "keyboard_sp"},
                          {"name", "Keyboard (SP)"},
                          {"device", "Keyboard"},
                          {"custom", false},
                          {"mappings", {{"A", json::array({b(1, 4)})}}}};
    const json good_guid = {{"serial", "S1"}, {"vendor", 1}, {"product", 2}, {"version", 3}, {"crc16", 4}};
    // It refers to "mine", so the entry is expected to go whenever that profile is not read, even
    // if the entry itself is well formed.
    const json good_controller = {{"guid", good_guid}, {"profile", "mine"}};
    // A braced list of objects turns into a JSON array, while a list of pairs that start with a
    // string turns into an object. The case with profiles that are no array uses the second form.
    auto document = [&](json profiles, json controllers) {
        return json{{"version", 3}, {"profiles", std::move(profiles)}, {"controllers", std::move(controllers)}};
    };
    // Takes the object by value, so each case damages a copy and the good samples stay as they
    // are.
    auto with = [](json object, const char* key, json value) {
        object[key] = std::move(value);
        return object;
    };
    auto without = [](json object, const char* key) {
        object.erase(key);
        return object;
    };

    struct Case {
        const char* name;
        std::string text;
        // Tells whether the file as a whole was accepted. Skipped entries leave it true, even a
        // root that is an array; text that does not parse, or a profiles or controllers member
        // that is no array, makes it false.
        bool loaded;
        bool has_mine;
        // Number of controllers in the document saved after the load, not in the input.
        std::size_t controllers;
        json kb_a0;   // slot 0 of A in keyboard_sp
        // Null in the cases without "mine", where it is not compared.
        json mine_a0; // slot 0 of A in "mine" when present
        json mine_a1;
    };
    const json kd = b(1, 44); // keyboard default of A
    // Past 1024 profiles or controllers a file's entries are left out: here
    // "mine" is the 1025th profile, and the 1025th controller is dropped.
    json many_profiles = json::array({good_kb});
    for (int i = 0; i < 1023; i++)
        many_profiles.push_back({{"key", "p" + std::to_string(i)}, {"name", "P"}, {"device", 0}});
    // The good keyboard and p0 to p1022 make 1024 entries, so this one falls just past the limit.
    // The controller that refers to it then goes too, and the case expects none.
    many_profiles.push_back(good_pad);
    json many_controllers = json::array();
    // Vendors 0 to 1024 make each identity different, so the count of 1024 in the result comes
    // from the limit and not from equal entries.
    for (int i = 0; i < 1025; i++)
        many_controllers.push_back(with(good_controller, "guid", with(good_guid, "vendor", i)));
    // How much is lost depends on what is damaged. A bad key or name drops the profile, a bad
    // "custom" does not. A bad binding empties only its own slot: with 5 in slot 0, slot 1 still
    // reads b(3, 2). Numbers and booleans are converted, so type 3.7 with id true gives b(3, 1).
    // Mappings that are no object leave the controller defaults, b(3, 0) in slot 0.
    const Case cases[] = {
        {"valid", document({good_kb, good_pad}, {good_controller}).dump(), true, true, 1, b(1, 4), b(3, 1), b(3, 2)},
        {"profile not an object", document({42, good_pad}, {good_controller}).dump(), true, true, 1, kd, b(3, 1),
         b(3, 2)},
        {"key not a string",
         document({good_kb, with(good_pad, "key", 7)}, {good_controller}).dump(),
         true,
         false,
         0,
         b(1, 4),
         {},
         {}},
        {"name not a string",
         document({good_kb, with(good_pad, "name", json::array())}, {good_controller}).dump(),
         true,
         false,
         0,
         b(1, 4),
         {},
         {}},
        {"custom not a bool", document({good_kb, with(good_pad, "custom", "yes")}, {good_controller}).dump(), true,
         true, 1, b(1, 4), b(3, 1), b(3, 2)},
        {"guid member missing",
         document({good_kb, good_pad}, {with(good_controller, "guid", without(good_guid, "crc16"))}).dump(), true, true,
         0, b(1, 4), b(3, 1), b(3, 2)},
        {"guid member of the wrong type",
         document({good_kb, good_pad}, {with(good_controller, "guid", with(good_guid, "vendor", "x"))}).dump(), true,
         true, 0, b(1, 4), b(3, 1), b(3, 2)},
        {"guid missing", document({good_kb, good_pad}, {without(good_controller, "guid")}).dump(), true, true, 0,
         b(1, 4), b(3, 1), b(3, 2)},
        {"controller not an object", document({good_kb, good_pad}, {5, good_controller}).dump(), true, true, 1, b(1, 4),
         b(3, 1), b(3, 2)},
        {"profile key not a string", document({good_kb, good_pad}, {with(good_controller, "profile", 3)}).dump(), true,
         true, 0, b(1, 4), b(3, 1), b(3, 2)},
        {"binding not an object",
         document({good_kb, with(good_pad, "mappings", {{"A", json::array({5, b(3, 2)})}})}, json::array()).dump(),
         true, true, 0, b(1, 4), b(0, 0), b(3, 2)},
        {"binding without input_id",
         document({good_kb, with(good_pad, "mappings", {{"A", json::array({{{"input_type", 3}}, b(3, 2)})}})},
                  json::array())
             .dump(),
         true, true, 0, b(1, 4), b(0, 0), b(3, 2)},
        {"input_type a string",
         document({good_kb, with(good_pad, "mappings", {{"A", json::array({{{"input_type", "3"}, {"input_id", 1}}})}})},
                  json::array())
             .dump(),
         true, true, 0, b(1, 4), b(0, 0), b(0, 0)},
        {"input_type float and input_id bool",
         document(
             {good_kb, with(good_pad, "mappings", {{"A", json::array({{{"input_type", 3.7}, {"input_id", true}}})}})},
             json::array())
             .dump(),
         true, true, 0, b(1, 4), b(3, 1), b(0, 0)},
        {"mappings not an object", document({good_kb, with(good_pad, "mappings", "x")}, json::array()).dump(), true,
         true, 0, b(1, 4), b(3, 0), b(0, 0)},
        {"profiles not an array", json{{"version", 3}, {"profiles", {{"a", 1}}}}.dump(), false, false, 0, kd, {}, {}},
        {"controllers not an array", document({good_kb, good_pad}, "x").dump(), false, true, 0, b(1, 4), b(3, 1),
         b(3, 2)},
        {"root an array", "[1, 2]", true, false, 0, kd, {}, {}},
        {"not JSON", "{\"version\": 3, \"profiles\": [", false, false, 0, kd, {}, {}},
        {"empty file", "", false, false, 0, kd, {}, {}},
        {"more profiles than are read",
         document(many_profiles, {good_controller}).dump(),
         true,
         false,
         0,
         b(1, 4),
         {},
         {}},
        {"more controllers than are read", document({good_kb, good_pad}, many_controllers).dump(), true, true, 1024,
         b(1, 4), b(3, 1), b(3, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, because a backup left by one case could be loaded in place of
        // the next damaged file.
        TempDir dir;
        const fs::path in = dir.path / "controls.json";
        write(in, c.text);
        const LoadResult r = load_fresh(in, dir.path / "out.json");
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.loaded, c.loaded);
        const json* kb = profile_of(r.saved, "keyboard_sp");
        // The built-in profiles must be there even when the file does not name them; without the
        // stop here the next line would follow a null pointer.
        ASSERT_NE(kb, nullptr);
        EXPECT_EQ(slot(*kb, "A", 0), c.kb_a0);
        ASSERT_NE(profile_of(r.saved, "controller_sp"), nullptr);
        const json* mine = profile_of(r.saved, "mine");
        EXPECT_EQ(mine != nullptr, c.has_mine);
        if (mine != nullptr) {
            EXPECT_EQ(slot(*mine, "A", 0), c.mine_a0);
            EXPECT_EQ(slot(*mine, "A", 1), c.mine_a1);
        }
        EXPECT_EQ(r.saved["controllers"].size(), c.controllers);
    }
}

TEST_F(ControlsFile, DamagedFileFallsBackToTheBackup) {
    TempDir dir;
    const fs::path in = dir.path / "controls.json";
    write(in, "{ torn");
    write(in.string() + ".bak", R"({"keyboard": {"A": [{"input_type": 1, "input_id": 30}]}})");
    const LoadResult r = load_fresh(in, dir.path / "out.json");
    ASSERT_EQ(r.status, 0);
    // The result is true although controls.json itself was unreadable, because the backup was
    // read. Key 30 appears only there, the default being 44.
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(slot(*profile_of(r.saved, "keyboard_sp"), "A", 0), b(1, 30));
}

// A controls.json that does not parse is kept as controls.json.damaged before
// the first save, which then neither rotates it into the backup nor loses it.
TEST_F(ControlsFile, AnUnreadableFileIsKeptAsideFromTheSaves) {
    for (bool with_backup : {false, true}) {
        SCOPED_TRACE(with_backup ? "with a backup" : "without a backup");
        TempDir dir;
        const fs::path in = dir.path / "controls.json";
        const std::string damaged = R"({"keyboard": {"A": [{"input_type": 1 "input_id": 30}]}})";
        write(in, damaged);
        if (with_backup) write(in.string() + ".bak", R"({"keyboard": {"A": [{"input_type": 1, "input_id": 30}]}})");
        // Input and output are the same path, so the save writes to the very place of the damaged
        // file.
        const LoadResult first = load_fresh(in, in);
        ASSERT_EQ(first.status, 0);
        EXPECT_EQ(first.loaded, with_backup);
        EXPECT_EQ(slot(*profile_of(first.saved, "keyboard_sp"), "A", 0), with_backup ? b(1, 30) : b(1, 44));
        // A second start reads what the first one saved and must find the same binding, whether it
        // came from the backup or from the defaults.
        const LoadResult second = load_fresh(in, in);
        ASSERT_EQ(second.status, 0);
        EXPECT_EQ(slot(*profile_of(second.saved, "keyboard_sp"), "A", 0), with_backup ? b(1, 30) : b(1, 44));
        std::ifstream copy(in.string() + ".damaged");
        // The copy must still hold the first text, byte for byte, after two loads and two saves.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), damaged);
        // Reading throws on a missing file too, so when the test started without a backup, the
        // saves must have made one by now.
        EXPECT_NO_THROW(read(in.string() + ".bak"));
    }
}

// The writer is killed at random moments while it rewrites the file between
// two contents; the file is always one of them, whole.
TEST_F(ControlsFile, KillDuringWriteLeavesOldOrNew) {
    TempDir dir;
    const fs::path path = dir.path / "controls.json";
    // There is no such file; the call sets up the default profiles that the bulk ones are added
    // to.
    load_controls(dir.path / "none.json");
    // Many profiles make each write long enough to be interrupted.
    for (int i = 0; i < 200; i++) add_profile("bulk" + std::to_string(i), "Bulk", DeviceKind::Keyboard, true);
    const std::int32_t kb = get_sp_keyboard_profile();
    set_input_binding(kb, GameInput::A, 0, {InputType::Keyboard, 1});
    ASSERT_TRUE(save_controls(path));
    // The two reference documents differ only in slot 0 of A, key 1 or key 2, and the child later
    // writes the same two states.
    const json first = read(path);
    set_input_binding(kb, GameInput::A, 0, {InputType::Keyboard, 2});
    ASSERT_TRUE(save_controls(path));
    const json second = read(path);

    // The fixed seed repeats the same delays on each run, though where a kill lands still depends
    // on scheduling.
    std::mt19937 random(12345);
    // The rounds share one folder, so each new writer also has to cope with whatever the killed
    // one left there.
    for (int round = 0; round < 12; round++) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it does not go on into the test's checks or
            // remove the parent's folder through TempDir. It works on its own copy of the
            // profiles, and the parent's stay unchanged.
            for (int n = 0;; n++) {
                // An even n binds key 1 and an odd n key 2, so consecutive writes always differ.
                set_input_binding(kb, GameInput::A, 0, {InputType::Keyboard, 1 + (n & 1)});
                save_controls(path);
            }
        }
        // Waits between 2000 and 21999 microseconds, which gives the child time to start and then
        // stops it at varying points.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        // SIGKILL cannot be caught, so no handler or destructor gets to finish or tidy the write.
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that nothing writes while the file is read, and
        // no dead process is left over.
        waitpid(child, &status, 0);
        SCOPED_TRACE(round);
        json now;
        // Parses the file directly: load_controls could fall back to the backup and hide a torn
        // file.
        ASSERT_NO_THROW(now = read(path));
        EXPECT_TRUE(now == first || now == second);
    }
}
