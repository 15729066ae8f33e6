// The real GTK picker under Xvfb, driven with xdotool. Run through xvfb-run.

#include <tarnixui/file_dialog.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tarnixui;

// The real GTK picker under Xvfb, driven with xdotool: type a path, press Return.
TEST(GtkPickerSmokeTest, PicksATypedPath) {
    if (!std::getenv("DISPLAY") || std::system("command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "needs an X display (xvfb-run) and xdotool";
    unsetenv("DBUS_SESSION_BUS_ADDRESS"); // no portal here: GTK's own dialog
    char pattern[] = "/tmp/tarnixui_pick_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path file = fs::path(pattern) / "chosen.z64";
    std::ofstream(file) << "rom";
    std::thread driver([&] {
        std::string command = "xdotool search --sync --name 'Open File' windowfocus --sync %1 sleep 0.5 "
                              "key ctrl+l sleep 0.3 type --delay 20 '" +
                              file.string() + "'; sleep 0.3; xdotool key Return";
        EXPECT_EQ(std::system(command.c_str()), 0);
    });
    bool picked = false;
    fs::path path;
    open_file_dialog([&](bool p, const fs::path& chosen) {
        picked = p;
        path = chosen;
    });
    driver.join();
    EXPECT_TRUE(picked);
    EXPECT_EQ(path, file);
    fs::remove_all(pattern);
}

} // namespace
