/*
 * Makes a render interface and its default device on a separate thread and hands both to the first
 * taker. The mutex guards the flags and the two pointers, and the condition variable tells the
 * taker that the result is in place. The taker gets a wrapper that gives out the finished device
 * once and otherwise passes calls to the real interface.
 */
#include "prepared_device.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/signal_stack.h"

namespace kvn::program {

namespace {

// The made interface, handing out the made device on the first createDevice
// that asks for the default one. Declared before it, the interface outlives
// a device that was never handed out.
class PreparedInterface final : public grael::RenderInterface {
public:
    PreparedInterface(std::unique_ptr<grael::RenderInterface> made, std::unique_ptr<grael::RenderDevice> device)
        : inner(std::move(made)), prepared(std::move(device)) {}

    std::unique_ptr<grael::RenderDevice> createDevice(const std::string& preferredDeviceName) override {
        // The flag, not the pointer, marks the hand-over: if making the device failed, the first
        // default request returns null and the next one tries the real interface.
        if (!handedOut && preferredDeviceName.empty()) {
            handedOut = true;
            return std::move(prepared);
        }
        return inner->createDevice(preferredDeviceName);
    }
    const std::vector<std::string>& getDeviceNames() const override { return inner->getDeviceNames(); }
    const grael::RenderInterfaceCapabilities& getCapabilities() const override { return inner->getCapabilities(); }

private:
    std::unique_ptr<grael::RenderInterface> inner;
    std::unique_ptr<grael::RenderDevice> prepared;
    bool handedOut = false;
};

} // namespace

// The join comes first because the thread writes both members.
PreparedDevice::~PreparedDevice() {
    if (thread.joinable()) thread.join();
    device.reset();
    interface.reset();
}

void PreparedDevice::start(InterfaceFactory make) {
    std::lock_guard<std::mutex> lock(mutex);
    if (started) return;
    started = true;
    thread = std::thread([this, make = std::move(make)] {
        platform::add_signal_stack(); // the device is made in the driver's code: a crash there still reports
        // Made without the lock, which is held only to publish the result, so other callers are
        // not blocked for the whole making.
        std::unique_ptr<grael::RenderInterface> i = make();
        std::unique_ptr<grael::RenderDevice> d = i != nullptr ? i->createDevice("") : nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex);
            interface = std::move(i);
            device = std::move(d);
            made = true;
        }
        madeCondition.notify_all();
    });
}

std::unique_ptr<grael::RenderInterface> PreparedDevice::take(Prismo::UserConfiguration::GraphicsAPI api,
                                                             const InterfaceFactory& make) {
    if (api != Prismo::UserConfiguration::GraphicsAPI::Vulkan) return nullptr;
    std::unique_lock<std::mutex> lock(mutex);
    if (!started || taken) {
        // Released first, since making an interface can take long.
        lock.unlock();
        return make();
    }
    // Set before the wait, so a second caller meanwhile makes its own interface and does not wait
    // for this one.
    taken = true;
    madeCondition.wait(lock, [this] { return made; });
    std::unique_ptr<grael::RenderInterface> i = std::move(interface);
    std::unique_ptr<grael::RenderDevice> d = std::move(device);
    lock.unlock();
    thread.join();
    if (i == nullptr) return nullptr;
    return std::make_unique<PreparedInterface>(std::move(i), std::move(d));
}

PreparedDevice& prepared_device() {
    static PreparedDevice* const instance = new PreparedDevice;
    return *instance;
}

} // namespace kvn::program
