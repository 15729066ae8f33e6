/*
 * Holds one dlopen handle with a single owner: a move hands it over and leaves the source empty,
 * so that it is not closed twice. A failed load or lookup leaves its text in error_, which the
 * next successful lookup clears.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

#include <utility>

namespace platform {

namespace {
std::string last_loader_error(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? text : fallback;
}
} // namespace

DynamicLibrary::DynamicLibrary(const std::string& path) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols out of the lookups of libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = last_loader_error("cannot load the library");
    }
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), keep_loaded_(std::exchange(other.keep_loaded_, false)),
      error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        keep_loaded_ = std::exchange(other.keep_loaded_, false);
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

// Zero also stands for "not known". With a symbol at 0x1000, the address 0x1010 finds that symbol
// but gives 0.
std::size_t DynamicLibrary::symbol_size(const void* address) {
    Dl_info info{};
    void* entry = nullptr;
    if (address == nullptr || dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) {
        return 0;
    }
    // Only a symbol that starts exactly here describes this object.
    return info.dli_saddr == address ? static_cast<const ElfW(Sym)*>(entry)->st_size : 0;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) {
        // With keep_loaded_ set the handle is forgotten but the library stays mapped, so addresses
        // taken from it remain valid.
        if (!keep_loaded_) dlclose(handle_);
        handle_ = nullptr;
    }
    keep_loaded_ = false;
}

} // namespace platform
