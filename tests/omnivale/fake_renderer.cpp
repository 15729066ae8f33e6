/*
 * Turns each call on the fake renderer into a line of text in one record shared by the whole
 * process, so a test on another thread can check what arrived and in what order. Adding a line
 * wakes waiting tests, which then look at the whole list again. A display list can also be stopped
 * at a gate until the test releases it.
 */
#include "fake_renderer.h"

#include <chrono>
#include <cstdio>

#include "omnivale/events.h"

namespace ovtest {

namespace {
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", value);
    return text;
}
} // namespace

void RendererRecord::add(std::string call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    changed_.notify_all();
}

std::vector<std::string> RendererRecord::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool RendererRecord::wait_for(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock lock(mutex_);
    // pred runs with mutex_ held, so it must use the list it is given: calling add() or calls()
    // from it would lock the same mutex twice.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return pred(calls_); });
}

RendererRecord& renderer_record() {
    static RendererRecord record;
    return record;
}

FakeRendererContext::FakeRendererContext(omnivale::renderer::SetupResult result, omnivale::renderer::GraphicsApi api) {
    setup_result_ = result;
    chosen_graphics_api_ = api;
}

FakeRendererContext::~FakeRendererContext() { renderer_record().add("destroyed"); }

bool FakeRendererContext::apply_config(const omnivale::renderer::GraphicsConfig& applied,
                                       const omnivale::renderer::GraphicsConfig& config) {
    bool changed = !(applied == config);
    renderer_record().add("config " + std::to_string(applied.res_option) + "->" + std::to_string(config.res_option) +
                          (changed ? " applied" : " unchanged"));
    return changed;
}

void FakeRendererContext::process_display_list(const omnivale::OSTask& task) {
    // Recorded before the gate, so a test can wait for this entry and know that the renderer has
    // reached the list while it is still held.
    renderer_record().add("display list " + hex(task.data_ptr));
    if (renderer_record().held()) {
        renderer_record().wait_gate();
    }
}

void FakeRendererContext::present_placeholder(std::uint32_t framebuffer) {
    renderer_record().add("placeholder " + hex(framebuffer));
}

void FakeRendererContext::present_screen() { renderer_record().add("screen " + hex(omnivale::get_vi_state().origin)); }

void FakeRendererContext::shut_down() { renderer_record().add("shut down"); }

} // namespace ovtest
