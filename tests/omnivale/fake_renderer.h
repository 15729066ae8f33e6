#pragma once

// A renderer context that records what the gfx thread gives it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "omnivale/renderer.h"

namespace ovtest {

// What the fake saw, shared with the test (the gfx thread writes it).
class RendererRecord {
public:
    void add(std::string call);
    std::vector<std::string> calls();
    // Waits until pred(calls) holds; false after 5 seconds.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& pred);

    // While held, process_display_list waits in the renderer until release().
    void hold_display_lists() { held_ = true; }
    void release_display_list() { gate_.release(); }
    bool held() const { return held_; }
    void wait_gate() { gate_.acquire(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    bool held_ = false;
    std::binary_semaphore gate_{0};
};

RendererRecord& renderer_record();

class FakeRendererContext final : public omnivale::renderer::RendererContext {
public:
    FakeRendererContext(omnivale::renderer::SetupResult result, omnivale::renderer::GraphicsApi api);
    ~FakeRendererContext() override;
    bool is_valid() override { return setup_result_ == omnivale::renderer::SetupResult::Success; }
    bool apply_config(const omnivale::renderer::GraphicsConfig& applied,
                      const omnivale::renderer::GraphicsConfig& config) override;
    void process_display_list(const omnivale::OSTask& task) override;
    void present_placeholder(std::uint32_t framebuffer) override;
    void present_screen() override;
    void shut_down() override;
};

} // namespace ovtest
