// Keeps the software Vulkan driver and the validation layer mapped until the
// process ends. The loader unloads them when the last device and instance go,
// and the allocations they keep for the process's life then show up in the leak
// report from an unknown module, which no suppression can name. Mapped, they
// are reported under their own names, which tests/rhi/lsan.supp suppresses,
// and every other leak still fails the test.
#include <dlfcn.h>

#include <initializer_list>

namespace {

struct ResidentModules {
    ResidentModules() {
        for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"})
            dlopen(name, RTLD_NOW | RTLD_NODELETE | RTLD_LOCAL); // absent on other drivers: nothing to keep
    }
};

const ResidentModules residentModules;

} // namespace
