/*
 * Tests where the program keeps its data and how its file dialogs behave. The folder tests change
 * the working folder and the environment, then ask for the data path. The dialog tests install a
 * scripted back end: a dialog call hands its request to a picker thread, waits for the answer, and
 * runs the callback on the calling thread before it returns. Failures go to an error sink that
 * collects the text, while a cancel leaves it empty.
 */
#include "core/seams.h"

#include <tarnixui/file_dialog.h>
#include <tarnixui/folders.h>
#include <tarnixui/theme.h>

#include <gtest/gtest.h>

#include "test_support/signal_stack_check.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <unistd.h>

namespace tarnixui {
// For the test's messages.
void PrintTo(const FileFilter& f, std::ostream* os) { *os << '{' << f.name << ", " << f.extensions << '}'; }
} // namespace tarnixui

namespace {

namespace fs = std::filesystem;
using namespace tarnixui;

// A fresh folder under the system's temporary folder, entered for the test.
class FolderTest : public ::testing::Test {
protected:
    // portable.txt is looked for in the working folder, so the test enters an empty one. HOME is
    // redirected and the old values are kept, because the working folder and the environment
    // belong to the whole process and would affect later tests.
    void SetUp() override {
        char pattern[] = "/tmp/tarnixui_folders_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        saved_cwd = fs::current_path();
        fs::current_path(root);
        if (const char* v = std::getenv("XDG_DATA_HOME")) saved_xdg = v;
        if (const char* v = std::getenv("HOME")) saved_home = v;
        setenv("HOME", (root / "home").c_str(), 1);
        programconfig::set_program_id("korvane");
    }
    void TearDown() override {
        // Leaves the temporary folder before it is deleted, so that the process isn't left in a
        // folder that no longer exists.
        fs::current_path(saved_cwd);
        // A variable that was not set before is removed again, since unset and empty are different
        // states.
        if (saved_xdg)
            setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        if (saved_home) setenv("HOME", saved_home->c_str(), 1);
        std::error_code ec;
        // The overload with an error code reports a failure there instead of throwing out of
        // TearDown.
        fs::remove_all(root, ec);
    }
    fs::path root, saved_cwd;
    std::optional<std::string> saved_xdg, saved_home;
};

TEST_F(FolderTest, DataFolderFollowsPortableFileAndXdgDataHome) {
    setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    EXPECT_EQ(get_app_folder_path(), root / "xdg" / "korvane");
    // A relative XDG_DATA_HOME is ignored, as if it weren't set, and the path falls back to
    // .local/share under HOME.
    setenv("XDG_DATA_HOME", "relative/path", 1);
    EXPECT_EQ(get_app_folder_path(), root / "home" / ".local/share" / "korvane");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(get_app_folder_path(), root / "home" / ".local/share" / "korvane");
    // The file's presence is enough, its content is empty. The result is the working folder
    // itself, without the program id added.
    std::ofstream(root / "portable.txt") << "";
    EXPECT_EQ(get_app_folder_path(), root) << "portable, whatever the id";
}

// A working folder that is gone cannot be asked about portable.txt: not
// portable, and no exception.
TEST_F(FolderTest, UnreadableWorkingFolderIsNotPortable) {
    fs::create_directory(root / "gone");
    fs::current_path(root / "gone");
    // A process may remove its own working folder on Linux. Asking for the current path then
    // fails, which is the case under test.
    fs::remove(root / "gone");
    unsetenv("XDG_DATA_HOME");
    fs::path folder;
    EXPECT_NO_THROW(folder = get_app_folder_path());
    EXPECT_EQ(folder, root / "home" / ".local/share" / "korvane");
}

// A back end that answers from a script and notes its threads.
struct FakePicker : FilePickerBackend {
    bool start_ok = true;
    std::string start_reason;
    std::vector<std::pair<bool, std::list<fs::path>>> answers;
    std::string error_text;
    // The counters are raised on the picker thread and read by the test, hence atomic. The plain
    // fields are set before a dialog call or read after it has returned.
    std::atomic<int> starts{0}, picks{0};
    std::thread::id start_thread, pick_thread;
    bool start_signal_stack = false;

    bool start(std::string& reason) override {
        ++starts;
        start_thread = std::this_thread::get_id();
        // Must be asked here, because a signal stack belongs to a single thread and start runs on
        // the picker thread.
        start_signal_stack = has_program_signal_stack();
        reason = start_reason;
        return start_ok;
    }
    bool pick(bool multiple, std::list<fs::path>& chosen, std::string& error) override {
        pick_thread = std::this_thread::get_id();
        // Answers are used in order, one for each pick. at throws when a test makes more picks
        // than it scripted.
        auto answer = answers.at(std::size_t(picks++));
        chosen = answer.second;
        // A false answer with empty error_text is a cancel; with a text in it, it is a failure. A
        // test switches between the two by setting error_text.
        if (!answer.first) error = error_text;
        return answer.first;
    }
    std::vector<std::pair<bool, fs::path>> folder_answers;
    std::atomic<int> folder_picks{0};
    bool pick_folder(fs::path& chosen, std::string& error) override {
        pick_thread = std::this_thread::get_id();
        auto answer = folder_answers.at(std::size_t(folder_picks++));
        chosen = answer.second;
        if (!answer.first) error = error_text;
        return answer.first;
    }
    std::vector<std::pair<bool, fs::path>> save_answers;
    std::atomic<int> save_picks{0};
    std::vector<std::string> suggested_names;
    std::vector<std::vector<FileFilter>> filters_seen;
    // Records the name and the filters as they arrive, so the test can check that they pass
    // through unchanged.
    bool pick_save(const std::string& suggested_name, const std::vector<FileFilter>& filters, fs::path& chosen,
                   std::string& error) override {
        pick_thread = std::this_thread::get_id();
        suggested_names.push_back(suggested_name);
        filters_seen.push_back(filters);
        auto answer = save_answers.at(std::size_t(save_picks++));
        chosen = answer.second;
        if (!answer.first) error = error_text;
        return answer.first;
    }
};

// A back end from before folders: it cannot choose one.
struct FilesOnlyPicker : FilePickerBackend {
    // Overrides only start and pick, so folder and save requests fall to the defaults of
    // FilePickerBackend, which refuse them with a message.
    bool start(std::string&) override { return true; }
    bool pick(bool, std::list<fs::path>&, std::string&) override { return false; }
};

class PickerTest : public ::testing::Test {
protected:
    // The sink captures this fixture, so TearDown has to take it out again before the fixture is
    // destroyed.
    void SetUp() override {
        set_file_picker_error_sink([this](const std::string& title, const std::string& text) {
            shown.push_back(title + ": " + text);
        });
    }
    void TearDown() override {
        set_file_picker_backend(nullptr);
        set_file_picker_error_sink(nullptr);
    }
    // The back end is handed over and the raw pointer only looks at it. Read what is needed
    // through that pointer before installing another back end.
    FakePicker* install() {
        auto fake = std::make_unique<FakePicker>();
        FakePicker* raw = fake.get();
        set_file_picker_backend(std::move(fake));
        return raw;
    }
    std::vector<std::string> shown;
};

TEST_F(PickerTest, CallbackRunsOnceOnTheCallingThreadWithThePick) {
    FakePicker* fake = install();
    fake->answers = {{true, {"/a/one.z64"}}, {true, {"/b/1.zip", "/b/2.zip"}}, {false, {}}};
    int calls = 0;
    std::thread::id caller = std::this_thread::get_id();
    // The captures by reference are fine because the callback has run by the time open_file_dialog
    // returns.
    open_file_dialog([&](bool picked, const fs::path& path) {
        ++calls;
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_TRUE(picked);
        EXPECT_EQ(path, "/a/one.z64");
    });
    open_file_dialog_multiple([&](bool picked, const std::list<fs::path>& paths) {
        ++calls;
        EXPECT_TRUE(picked);
        EXPECT_EQ(paths, (std::list<fs::path>{"/b/1.zip", "/b/2.zip"}));
    });
    // A cancel: false, nothing, and no message.
    open_file_dialog_multiple([&](bool picked, const std::list<fs::path>& paths) {
        ++calls;
        EXPECT_FALSE(picked);
        EXPECT_TRUE(paths.empty());
    });
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(shown.empty());
    // Three dialogs share one start: the back end is started once and then reused.
    EXPECT_EQ(fake->starts.load(), 1);
    EXPECT_NE(fake->pick_thread, caller) << "the picker runs on its own thread";
    EXPECT_EQ(fake->pick_thread, fake->start_thread) << "and stays on the thread that started it";
    EXPECT_TRUE(fake->start_signal_stack) << "a crash in the picker still finds a stack for its report";
}

TEST_F(PickerTest, CallersOnTwoThreadsAreServedByTheOnePickerThread) {
    FakePicker* fake = install();
    fake->answers = {{true, {"/x"}}, {true, {"/y"}}};
    std::atomic<int> calls{0};
    // A pick adds 1 and a refusal 100, so a total of 2 means both callers got a file. Which of
    // them gets /x isn't fixed, so the path isn't checked.
    auto call = [&] { open_file_dialog([&](bool picked, const fs::path&) { calls += picked ? 1 : 100; }); };
    std::thread other(call);
    // Runs on the test's own thread while the other may still be waiting, so the two requests can
    // overlap.
    call();
    other.join();
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(fake->starts.load(), 1);
}

TEST_F(PickerTest, FailureToStartShowsTheReasonAndCallsBackWithFalse) {
    FakePicker* fake = install();
    // When start returns false, its reason goes to the sink, pick isn't called, and the callback
    // still runs once, so a caller waiting for an answer gets one.
    fake->start_ok = false;
    fake->start_reason = "cannot open display: :99";
    int calls = 0;
    open_file_dialog([&](bool picked, const fs::path& path) {
        ++calls;
        EXPECT_FALSE(picked);
        EXPECT_TRUE(path.empty());
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(shown, std::vector<std::string>{"Couldn't open the file picker: cannot open display: :99"});
    EXPECT_EQ(fake->picks.load(), 0);
}

TEST_F(PickerTest, PickerErrorIsShownAndCallsBackWithFalse) {
    FakePicker* fake = install();
    fake->answers = {{false, {}}};
    fake->error_text = "portal went away";
    // Starts as true, so the false checked below can only come from the callback.
    bool result = true;
    open_file_dialog_multiple([&](bool picked, const std::list<fs::path>&) { result = picked; });
    EXPECT_FALSE(result);
    EXPECT_EQ(shown, std::vector<std::string>{"Couldn't open the file picker: portal went away"});
}

// The folder picker goes to the back end's folder pick, not its file pick;
// a cancel gives false and an empty path with no message, a failure shows
// its reason, and a back end that cannot choose folders says so.
TEST_F(PickerTest, FolderPicksGoToTheFolderPickerOfTheBackEnd) {
    FakePicker* fake = install();
    // The second and third answers are the same. error_text is set between those two calls, and
    // that alone turns the third from a cancel into a failure.
    fake->folder_answers = {{true, "/packs/hd"}, {false, {}}, {false, {}}};
    std::vector<std::pair<bool, fs::path>> results;
    auto record = [&](bool picked, const fs::path& path) { results.emplace_back(picked, path); };
    open_folder_dialog(record);
    open_folder_dialog(record);
    EXPECT_TRUE(shown.empty()) << "a cancel shows nothing";
    fake->error_text = "portal went away";
    open_folder_dialog(record);
    EXPECT_EQ(results, (std::vector<std::pair<bool, fs::path>>{{true, "/packs/hd"}, {false, {}}, {false, {}}}));
    EXPECT_EQ(fake->picks.load(), 0);
    EXPECT_EQ(fake->folder_picks.load(), 3);
    EXPECT_EQ(shown, std::vector<std::string>{"Couldn't open the file picker: portal went away"});

    // The first picker's counts were checked above, since installing the next back end replaces
    // it.
    shown.clear();
    set_file_picker_backend(std::make_unique<FilesOnlyPicker>());
    bool picked = true;
    open_folder_dialog([&](bool ok, const fs::path&) { picked = ok; });
    EXPECT_FALSE(picked);
    EXPECT_EQ(shown, std::vector<std::string>{"Couldn't open the file picker: This picker cannot choose folders."});
}

// The save picker goes to the back end's save pick, never its file or folder
// pick, with the caller's suggested name and filters. A save, a cancel (no
// message), a "success" without a path (false), and a failure with its
// reason; a back end that cannot save says so.
TEST_F(PickerTest, SavePicksGoToTheSavePickerOfTheBackEnd) {
    FakePicker* fake = install();
    // The third answer claims success but has no path. The dialog passes that on as false, so a
    // caller that gets true also has a path to write to.
    fake->save_answers = {{true, "/out/pixel.hlsl"}, {false, {}}, {true, {}}, {false, {}}};
    std::vector<std::pair<bool, fs::path>> results;
    auto record = [&](bool picked, const fs::path& path) { results.emplace_back(picked, path); };
    // Extensions are written without a dot, and several in one filter are separated by semicolons,
    // as in the next list.
    const std::vector<FileFilter> hlsl = {{"HLSL", "hlsl"}};
    const std::vector<FileFilter> images = {{"Image Files", "dds;png"}, {"BIN Files", "bin"}};
    open_save_dialog("pixel.hlsl", hlsl, record);
    open_save_dialog("", images, record);
    open_save_dialog("tmem.bin", {}, record);
    EXPECT_TRUE(shown.empty()) << "a cancel shows nothing";
    fake->error_text = "portal went away";
    open_save_dialog("vertex.hlsl", hlsl, record);
    EXPECT_EQ(results, (std::vector<std::pair<bool, fs::path>>{
                           {true, "/out/pixel.hlsl"}, {false, {}}, {false, {}}, {false, {}}}));
    // An empty name and an empty filter list reach the back end as they are, with nothing filled
    // in for them.
    EXPECT_EQ(fake->suggested_names, (std::vector<std::string>{"pixel.hlsl", "", "tmem.bin", "vertex.hlsl"}));
    EXPECT_EQ(fake->filters_seen, (std::vector<std::vector<FileFilter>>{hlsl, images, {}, hlsl}));
    EXPECT_EQ(fake->picks.load(), 0);
    EXPECT_EQ(fake->folder_picks.load(), 0);
    EXPECT_EQ(fake->save_picks.load(), 4);
    EXPECT_NE(fake->pick_thread, std::this_thread::get_id()) << "the save picker runs on the picker thread";
    EXPECT_EQ(shown, std::vector<std::string>{"Couldn't open the file picker: portal went away"});

    shown.clear();
    set_file_picker_backend(std::make_unique<FilesOnlyPicker>());
    // An empty optional doesn't equal any pair, so the comparison below also proves that the
    // callback ran.
    std::optional<std::pair<bool, fs::path>> answer;
    open_save_dialog("pixel.hlsl", hlsl, [&](bool ok, const fs::path& path) { answer.emplace(ok, path); });
    EXPECT_EQ(answer, (std::pair<bool, fs::path>{false, {}}));
    EXPECT_EQ(shown, std::vector<std::string>{"Couldn't open the file picker: This picker cannot save files."});
}

} // namespace
