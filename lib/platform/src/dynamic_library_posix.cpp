#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace platform {

namespace {
std::string last_loader_error(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? text : fallback;
}
} // namespace

DynamicLibrary::DynamicLibrary(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = last_loader_error("cannot load the library");
    }
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

void* DynamicLibrary::symbol(const char* name) {
    if (handle_ == nullptr) {
        error_ = std::string("no library is loaded to look up ") + name;
        return nullptr;
    }
    // A symbol may be null itself: only dlerror tells a failure apart.
    dlerror();
    void* address = dlsym(handle_, name);
    if (const char* text = dlerror()) {
        error_ = text;
        return nullptr;
    }
    error_.clear();
    return address;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

} // namespace platform
