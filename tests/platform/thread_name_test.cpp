/*
 * Checks that setting a thread's name cuts it to fifteen characters and leaves other threads
 * alone. Names are set in short-lived threads and read back through pthreads, so the thread
 * running the tests keeps its own.
 */
#include <pthread.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread_name.h"

namespace {

std::string current_name() {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

struct NameCase {
    std::string given;
    std::string expected;
};

} // namespace

TEST(ThreadName, NamesTheCallingThreadCutToFifteenCharacters) {
    const NameCase cases[] = {
        {"VI Thread", "VI Thread"},
        {"Exactly 15 char", "Exactly 15 char"},
        {"Sixteen chars ab", "Sixteen chars a"},
        {"Game Start Thread", "Game Start Thre"},
        {"", ""},
    };
    for (const NameCase& c : cases) {
        std::string seen;
        std::thread thread([&] {
            platform::set_current_thread_name(c.given);
            seen = current_name();
        });
        // Joining first makes the thread's write to seen visible here, and ends its use of c and
        // seen by reference.
        thread.join();
        EXPECT_EQ(seen, c.expected) << "given \"" << c.given << "\"";
    }
    EXPECT_EQ(platform::max_thread_name_length, 15u);
}

TEST(ThreadName, OnlyTheCallingThreadIsRenamed) {
    const std::string own = current_name();
    std::thread([] { platform::set_current_thread_name("renamer"); }).join();
    EXPECT_EQ(current_name(), own);
}
