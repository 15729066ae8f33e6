#include "vulkan_fixture.h"

#include <cstdlib>
#include <utility>

namespace grael::test {

namespace {

RhiSharedDevice* sharedDevice = nullptr;

// Destroys the shared device after the last test, before the program's static objects go.
class RhiSharedDeviceEnvironment : public ::testing::Environment {
public:
    void TearDown() override { RhiSharedDevice::release(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new RhiSharedDeviceEnvironment);

} // namespace

RhiSharedDevice& RhiSharedDevice::get() {
    if (sharedDevice != nullptr) return *sharedDevice;
    sharedDevice = new RhiSharedDevice;
    RhiSharedDevice* shared = sharedDevice;
    // Hazards between submissions too, not only within one command buffer; the layer
    // takes this check from its settings only.
    setenv("VK_LAYER_ENABLES",
           "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT:"
           "VALIDATION_CHECK_ENABLE_SYNCHRONIZATION_VALIDATION_QUEUE_SUBMIT",
           0);
    VulkanInterfaceOptions options;
    options.validation = true;
    options.synchronizationValidation = true;
    options.validationCallback = [shared](bool isError, const char* message) {
        std::lock_guard lock(shared->messagesMutex);
        shared->messages.push_back(std::string(isError ? "error: " : "warning: ") + message);
    };
    shared->renderInterface = CreateVulkanInterface(options);
    if (shared->renderInterface) shared->device = shared->renderInterface->createDevice("");
    return *shared;
}

void RhiSharedDevice::release() {
    if (sharedDevice == nullptr) return;
    sharedDevice->device.reset();
    sharedDevice->renderInterface.reset();
    delete sharedDevice;
    sharedDevice = nullptr;
}

std::vector<std::string> RhiSharedDevice::takeMessages() {
    std::lock_guard lock(messagesMutex);
    return std::exchange(messages, {});
}

} // namespace grael::test
