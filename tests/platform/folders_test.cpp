/*
 * Checks how the configuration, data, home, executable and working folders are found. The lookups
 * depend on process-wide state, so each test changes the environment or the current folder and
 * puts it back. ScopedVariable does this for variables, and its instances nest: they restore in
 * reverse order of creation.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include <test_support/temp_folder.h>

namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable for one scope.
class ScopedVariable {
public:
    // The old value is copied before the change, because the pointer from getenv may not survive a
    // later setenv or unsetenv.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        apply(value);
    }
    ~ScopedVariable() { apply(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // No value removes the variable, while an empty string sets it to empty; the table below tests
    // these as separate cases.
    void apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// `variable` is tried in XDG_CONFIG_HOME and then in XDG_DATA_HOME, with HOME set to `home` both
// times.
struct XdgCase {
    const char* label;
    std::optional<std::string> variable;
    std::optional<std::string> home;
    std::string expected_config; // with the variable in XDG_CONFIG_HOME
    std::string expected_data;   // with the variable in XDG_DATA_HOME
};

} // namespace

TEST(Folders, XdgVariablesWinAndHomeIsTheFallback) {
    const XdgCase cases[] = {
        {"absolute variable", "/srv/xdg", "/home/player", "/srv/xdg", "/srv/xdg"},
        {"unset variable", std::nullopt, "/home/player", "/home/player/.config", "/home/player/.local/share"},
        {"empty variable", "", "/home/player", "/home/player/.config", "/home/player/.local/share"},
        {"relative variable", "relative/xdg", "/home/player", "/home/player/.config", "/home/player/.local/share"},
        {"variable without home", "/srv/xdg", std::nullopt, "/srv/xdg", "/srv/xdg"},
    };
    // For example, "relative/xdg" is ignored because it is not absolute, and the result is
    // /home/player/.config or /home/player/.local/share.
    for (const XdgCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedVariable home("HOME", c.home);
        {
            ScopedVariable config("XDG_CONFIG_HOME", c.variable);
            EXPECT_EQ(platform::config_home(), fs::path(c.expected_config));
        }
        {
            ScopedVariable data("XDG_DATA_HOME", c.variable);
            EXPECT_EQ(platform::data_home(), fs::path(c.expected_data));
        }
    }
}

TEST(Folders, WithoutHomeTheAccountsHomeFolderIsUsed) {
    ScopedVariable home("HOME", std::nullopt);
    ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
    ScopedVariable data("XDG_DATA_HOME", std::nullopt);
    // The account's folder differs between machines, so the result itself becomes the reference
    // for the checks that follow.
    fs::path account_home = platform::home_folder();
    ASSERT_FALSE(account_home.empty()) << "the test user has no home folder in the account database";
    EXPECT_TRUE(account_home.is_absolute());
    EXPECT_EQ(platform::config_home(), account_home / ".config");
    EXPECT_EQ(platform::data_home(), account_home / ".local" / "share");

    // A second guard on HOME: it is destroyed first and returns HOME to unset, then the outer one
    // restores the value from before the test.
    ScopedVariable relative_home("HOME", "not/absolute");
    EXPECT_EQ(platform::home_folder(), account_home) << "a relative HOME is ignored";
}

TEST(Folders, ExecutableAndWorkingFolders) {
    // Compares the files themselves and not the path text, so another spelling through a link
    // still matches.
    EXPECT_TRUE(fs::equivalent(platform::executable_folder(), KVN_TEST_BINARY_FOLDER));
    EXPECT_TRUE(fs::equivalent(platform::executable_path(), fs::path(KVN_TEST_BINARY_FOLDER) / "platform_tests"));
    EXPECT_EQ(platform::executable_path().parent_path(), platform::executable_folder());

    TempFolder folder;
    const fs::path before = fs::current_path();
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    // The result is kept and the old folder restored before anything is compared, so a failed
    // comparison cannot leave the process in a temporary folder.
    fs::path working = platform::working_folder();
    ASSERT_EQ(chdir(before.c_str()), 0);
    // The temporary folder's path may run through links, while the working folder is reported
    // resolved.
    EXPECT_EQ(working, fs::canonical(folder.path()));
    EXPECT_EQ(platform::working_folder(), before);
}
