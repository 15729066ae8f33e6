/*
 * Builds a device before the test body and tears it down afterwards. A body that needs another
 * configuration calls start again, which finishes the current device first. submit runs one list
 * to completion, so its work is done before the caller inspects the recorded commands.
 */
#pragma once
// A Direct3D 12 device on the stand-in for each test; the stand-in's reports fail the test
// that caused them.

#include "backend_fixture.h"

#include "d3d12/d3d12_device.h"

namespace grael::test {

class D3D12Test : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void TearDown() override { finish(); }
    void start(standin::PlatformConfig config) {
        finish();
        standin = std::make_unique<StandinDevice>(std::move(config));
        device = static_cast<D3D12Device*>(standin->device.get());
    }
    void finish() {
        if (!standin) return;
        // The platform is moved out so that it outlives the device: reports raised while the
        // device is being destroyed are still collected below.
        std::unique_ptr<standin::Platform> platform = std::move(standin->platform);
        standin.reset();
        for (const auto& r : platform->takeReports()) ADD_FAILURE() << "Direct3D 12 stand-in: " << r;
    }
    standin::Platform& platform() { return *standin->platform; }
    std::vector<standin::CommandRecord> takeCommands() {
        std::lock_guard lock(platform().recordMutex);
        return std::exchange(platform().commands, {});
    }
    std::vector<standin::CommandRecord> commandsNamed(const std::string& name) {
        std::vector<standin::CommandRecord> out;
        // Taking the commands empties the record, so those with other names are dropped too.
        for (auto& c : takeCommands()) {
            if (c.name == name) out.push_back(c);
        }
        return out;
    }
    void submit(RenderCommandQueue& queue, RenderCommandList& list) {
        auto fence = device->createCommandFence();
        const RenderCommandList* lists[] = {&list};
        queue.executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue.waitForCommandFence(fence.get());
    }

    std::unique_ptr<StandinDevice> standin;
    D3D12Device* device = nullptr;
};

} // namespace grael::test
