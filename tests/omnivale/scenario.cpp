/*
 * Runs a test's game threads and tears them down. boot() creates and starts the first thread from
 * a game start thread; game threads then append to the shared log until one calls park(), which
 * releases `parked` and blocks on `released`. wait_parked() takes `parked`, and from then on the
 * test thread may read the log. finish() destroys the threads that are left, lets the parked one
 * unwind and waits until their host threads are gone. The log, tables and semaphores are shared by
 * the whole process, so only one scenario can run at a time.
 */
#include "scenario.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

#include "omnivale/threads.h"
#include "tarnix/overlays.h"
#include "thread_queue.h"

namespace ovtest {

namespace {
std::vector<std::string> events;
std::vector<std::int32_t> created;
std::map<std::int32_t, std::int32_t> ids;
// Not reset between scenarios, so ids are not reused within the process.
std::int32_t next_id = 100;
std::map<tarnix::GuestFunction*, std::uint32_t> entries;
std::uint32_t next_entry = 0x80400000;
// Each finished scenario releases and acquires both semaphores once, which leaves them at 0 for
// the next one.
std::counting_semaphore<> parked{0};
std::counting_semaphore<> released{0};

std::vector<std::string> live_thread_names() {
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            // A thread may end between readdir() and this open; the read then fails and an empty
            // name is recorded. Linux keeps at most 15 characters here, so a longer name would
            // never match.
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}
} // namespace

void log(std::string event) { events.push_back(std::move(event)); }

std::uint32_t entry_for(tarnix::GuestFunction* body) {
    // A body seen before keeps its first address; only a new one is registered and uses up an
    // address.
    auto [it, inserted] = entries.try_emplace(body, next_entry);
    if (inserted) {
        tarnix::overlays::add_loaded_function(static_cast<std::int32_t>(next_entry), body);
        next_entry += 4;
    }
    return it->second;
}

void create(std::int32_t t, tarnix::GuestFunction* body, std::int32_t priority, std::uint32_t arg) {
    std::int32_t id = next_id++;
    ids[t] = id;
    created.push_back(t);
    omnivale::create_thread(rdram(), t, id, entry_for(body), arg, 0x80300000u, priority);
}

std::int32_t id_of(std::int32_t t) { return ids.at(t); }

void park() {
    parked.release();
    released.acquire();
    throw omnivale::thread_terminated{};
}

namespace {
bool wait_until_no_thread(const std::function<bool(const std::string&)>& matches) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        auto names = live_thread_names();
        if (std::none_of(names.begin(), names.end(), matches)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
} // namespace

bool wait_until_thread_gone(const std::string& name) {
    return wait_until_no_thread([&](const std::string& n) { return n == name; });
}

bool wait_until_threads_gone(const std::string& prefix) {
    return wait_until_no_thread([&](const std::string& n) { return n.starts_with(prefix); });
}

Scenario::Scenario() {
    clear_test_area();
    events.clear();
    created.clear();
}

Scenario::~Scenario() {
    if (!finished_) {
        finish();
    }
}

void Scenario::boot(std::int32_t t, tarnix::GuestFunction* body, std::int32_t priority) {
    entry_for(body); // registered before any game thread runs
    on_game_start_thread([&] {
        create(t, body, priority);
        omnivale::start_thread(rdram(), t);
    });
}

std::vector<std::string> Scenario::wait_parked() {
    // park() releases `parked` once, so a second acquire would time out and abort. This lets
    // finish() follow wait_parked().
    if (parked_) {
        return events;
    }
    parked_ = true;
    if (!parked.try_acquire_for(std::chrono::seconds(10))) {
        std::fprintf(stderr, "Scenario did not park; its log:\n");
        for (const auto& e : events) {
            std::fprintf(stderr, "  %s\n", e.c_str());
        }
        std::abort(); // its threads can't be torn down
    }
    return events;
}

std::vector<std::string> Scenario::finish() {
    finished_ = true;
    std::vector<std::string> result = wait_parked();
    // No game code runs now: the test thread may act on the records.
    std::vector<std::string> names;
    for (std::int32_t t : created) {
        // A thread that has already ended or been destroyed has a null context and is skipped. The
        // name is read first, while the context still exists.
        if (omnivale::thread_record(rdram(), t)->context != nullptr) {
            names.push_back(omnivale::threads::get_game_thread_name(*omnivale::thread_record(rdram(), t)));
            omnivale::destroy_thread(rdram(), t);
        }
    }
    released.release();
    for (const auto& name : names) {
        EXPECT_TRUE(wait_until_thread_gone(name)) << name;
    }
    EXPECT_TRUE(omnivale::thread_queue_empty(rdram(), omnivale::run_queue_name));
    return result;
}

} // namespace ovtest
