#pragma once

// A shared library loaded at run time, and the symbols looked up in it.

#include <cstddef>
#include <string>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    // Loads the library: a path, or a bare file name searched for as the
    // system's loader does. On failure the library is not open and error()
    // holds the loader's message.
    explicit DynamicLibrary(const std::string& path);
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary() { close(); }

    bool is_open() const { return handle_ != nullptr; }
    explicit operator bool() const { return is_open(); }

    // The symbol's address; null, with error() set, when the library is not
    // open or has no such symbol.
    void* symbol(const char* name);
    template <typename F>
    F* function(const char* name) {
        return reinterpret_cast<F*>(symbol(name));
    }
    // Looks the function up into `out`, whose type names its signature;
    // false when it is missing.
    template <typename F>
    bool find(F*& out, const char* name) {
        out = function<F>(name);
        return out != nullptr;
    }

    // The size the library declares for the object that starts at `address`
    // (a symbol's address from this or any loaded library); 0 when unknown.
    static std::size_t symbol_size(const void* address);

    // The message of the last failure; empty when there was none.
    const std::string& error() const { return error_; }

    // Unloads the library; its symbols must no longer be used.
    void close();

    // Keeps the library loaded for the rest of the run: close() and the
    // destructor then only forget it. For code whose addresses may have been
    // handed out where nothing tracks them.
    void keep_loaded() { keep_loaded_ = true; }

private:
    void* handle_ = nullptr;
    bool keep_loaded_ = false;
    std::string error_;
};

} // namespace platform
