#pragma once

// The render interface and device, made ahead of the renderer. Making them
// (loading the Vulkan drivers and opening the device) takes a large part of
// start-up and needs no window, so the program starts it on a thread of its own
// before the runtime makes the window, and the renderer takes both over when it
// is set up instead of making its own. The renderer still sees one interface
// and one device, made once.
//
// Threads: start and take on any thread; take waits for the making thread.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <grael/render_interface.h>

#include <prismo/user_configuration.h>

namespace kvn::program {

using InterfaceFactory = std::function<std::unique_ptr<grael::RenderInterface>()>;

class PreparedDevice {
public:
    PreparedDevice() = default;
    // Waits for the making thread; what was made and never taken goes, the
    // device before its interface.
    ~PreparedDevice();
    PreparedDevice(const PreparedDevice&) = delete;
    PreparedDevice& operator=(const PreparedDevice&) = delete;

    // Starts making an interface with `make`, and its default device, on a
    // thread of its own; only the first call does anything.
    void start(InterfaceFactory make);

    // The renderer's interface factory. For Vulkan, the first call after start
    // waits for the making thread and returns the interface it made (null when
    // that failed), whose first createDevice with no preferred name returns the
    // device it made. Any other call for Vulkan makes a new interface with
    // `make`; no other API exists here (null).
    std::unique_ptr<grael::RenderInterface> take(Prismo::UserConfiguration::GraphicsAPI api,
                                                 const InterfaceFactory& make);

private:
    std::mutex mutex;
    std::condition_variable madeCondition;
    bool started = false;
    bool made = false;
    bool taken = false;
    std::unique_ptr<grael::RenderInterface> interface;
    std::unique_ptr<grael::RenderDevice> device;
    std::thread thread;
};

// The program's one instance. It is never destroyed: the process ends with
// _Exit, and an exit that runs destructors must not wait for a driver.
PreparedDevice& prepared_device();

} // namespace kvn::program
