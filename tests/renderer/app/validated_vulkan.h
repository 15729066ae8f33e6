#pragma once
// Vulkan interfaces for a test's window, with the validation layer and its
// synchronisation checks on. The layer's messages are kept as they come, from
// any of the renderer's threads, and the test reports each as a failure once
// it ends.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grael/vulkan_interface.h>

#include "prismo/user_configuration.h"

namespace Prismo::test {

class ValidatedVulkan {
public:
    // An interface for the application's factory: Vulkan only, so that a test
    // asking for another API sees it refused.
    std::unique_ptr<grael::RenderInterface> create(UserConfiguration::GraphicsAPI api) {
        if (api != UserConfiguration::GraphicsAPI::Vulkan) return nullptr;
        grael::VulkanInterfaceOptions options;
        options.validation = true;
        options.synchronizationValidation = true;
        options.validationCallback = [this](bool, const char* message) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.emplace_back(message);
        };
        return grael::CreateVulkanInterface(options);
    }

    // Each message so far as a failure of the running test; the list starts
    // again empty.
    void reportFailures() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& m : messages_) ADD_FAILURE() << "Vulkan validation " << m;
        messages_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

} // namespace Prismo::test
