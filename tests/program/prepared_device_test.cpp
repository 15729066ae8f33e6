// The render device made ahead of the renderer: made once on a thread of its
// own, handed to the first Vulkan request, never to another API, and released
// device first when nobody took it.

#include "prepared_device.h"

#include <gtest/gtest.h>

#include "test_support/signal_stack_check.h"

#include "null_render_device.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace grael;
using kvn::program::PreparedDevice;
using GraphicsAPI = Prismo::UserConfiguration::GraphicsAPI;

// What the fakes did, in order: "interface 1", "device 1 of 1", "~device 1", ...
struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::thread::id> makers;
    std::vector<bool> maker_signal_stacks; // whether each maker had the program's own signal stack
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
};

// A device that only says it exists and when it goes; nothing else is asked of it.
class FakeDevice final : public test::NullRenderDevice {
public:
    FakeDevice(Log& log, std::string name) : log(log), name(std::move(name)) { log.add(this->name); }
    ~FakeDevice() override { log.add("~" + name); }
    Log& log;
    std::string name;
};

class FakeInterface final : public grael::RenderInterface {
public:
    FakeInterface(Log& log, int id) : log(log), id(id) { log.add("interface " + std::to_string(id)); }
    ~FakeInterface() override { log.add("~interface " + std::to_string(id)); }
    std::unique_ptr<grael::RenderDevice> createDevice(const std::string& preferred) override {
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            log.makers.push_back(std::this_thread::get_id());
            log.maker_signal_stacks.push_back(has_program_signal_stack());
        }
        const std::string name = "device " + std::to_string(++devices) + " of " + std::to_string(id) +
                                 (preferred.empty() ? "" : " (" + preferred + ")");
        return std::make_unique<FakeDevice>(log, name);
    }
    const std::vector<std::string>& getDeviceNames() const override { return names; }
    const grael::RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }
    Log& log;
    int id;
    int devices = 0;
    std::vector<std::string> names{"fake"};
    grael::RenderInterfaceCapabilities capabilities;
};

std::string nameOf(const std::unique_ptr<grael::RenderDevice>& d) {
    return d == nullptr ? "none" : static_cast<FakeDevice&>(*d).name;
}

TEST(PreparedDevice, TheFirstVulkanRequestGetsWhatTheThreadMade) {
    Log log;
    std::atomic<int> interfaces{0};
    auto make = [&]() -> std::unique_ptr<grael::RenderInterface> {
        return std::make_unique<FakeInterface>(log, ++interfaces);
    };
    {
        PreparedDevice prepared;
        prepared.start(make);
        prepared.start(make); // a second start makes nothing more
        // No other API exists here, and asking for one leaves the made device alone.
        EXPECT_EQ(prepared.take(GraphicsAPI::D3D12, make), nullptr);
        EXPECT_EQ(prepared.take(GraphicsAPI::Metal, make), nullptr);

        std::unique_ptr<grael::RenderInterface> first = prepared.take(GraphicsAPI::Vulkan, make);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->getDeviceNames(), std::vector<std::string>{"fake"});
        EXPECT_EQ(nameOf(first->createDevice("")), "device 1 of 1");
        // Only the first default device is the made one; later ones are the interface's own.
        EXPECT_EQ(nameOf(first->createDevice("")), "device 2 of 1");
        EXPECT_EQ(nameOf(first->createDevice("gpu")), "device 3 of 1 (gpu)");
        ASSERT_EQ(log.makers.size(), 3u);
        EXPECT_NE(log.makers[0], std::this_thread::get_id());
        EXPECT_TRUE(log.maker_signal_stacks[0]) << "a crash in the driver on the device's thread still reports";
        EXPECT_EQ(log.makers[1], std::this_thread::get_id());

        // A later request makes its own interface on the asking thread.
        std::unique_ptr<grael::RenderInterface> second = prepared.take(GraphicsAPI::Vulkan, make);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(nameOf(second->createDevice("")), "device 1 of 2");
        EXPECT_EQ(interfaces.load(), 2);
    }
    EXPECT_EQ(log.events.front(), "interface 1");
}

TEST(PreparedDevice, WithoutAStartOrAnInterfaceTheRequestGoesItsOwnWay) {
    Log log;
    int made = 0;
    auto make = [&]() -> std::unique_ptr<grael::RenderInterface> {
        return std::make_unique<FakeInterface>(log, ++made);
    };
    PreparedDevice idle;
    std::unique_ptr<grael::RenderInterface> own = idle.take(GraphicsAPI::Vulkan, make);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(nameOf(own->createDevice("")), "device 1 of 1");

    // An interface that could not be made is reported as none, not made again.
    int attempts = 0;
    PreparedDevice failing;
    failing.start([&]() -> std::unique_ptr<grael::RenderInterface> {
        attempts++;
        return nullptr;
    });
    EXPECT_EQ(failing.take(GraphicsAPI::Vulkan, make), nullptr);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(made, 1);
}

TEST(PreparedDevice, WhatNobodyTookGoesDeviceFirst) {
    Log log;
    {
        PreparedDevice prepared;
        prepared.start([&]() -> std::unique_ptr<grael::RenderInterface> {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return std::make_unique<FakeInterface>(log, 1);
        });
    }
    EXPECT_EQ(log.events, (std::vector<std::string>{"interface 1", "device 1 of 1", "~device 1 of 1", "~interface 1"}));

    // Taken but its device never asked for: the interface still outlives it.
    Log taken;
    {
        PreparedDevice prepared;
        prepared.start(
            [&]() -> std::unique_ptr<grael::RenderInterface> { return std::make_unique<FakeInterface>(taken, 1); });
        std::unique_ptr<grael::RenderInterface> i = prepared.take(GraphicsAPI::Vulkan, nullptr);
        ASSERT_NE(i, nullptr);
    }
    EXPECT_EQ(taken.events,
              (std::vector<std::string>{"interface 1", "device 1 of 1", "~device 1 of 1", "~interface 1"}));
}

} // namespace
