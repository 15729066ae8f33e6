#include "platform/download.h"

#include "platform/dynamic_library.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

// libcurl is loaded on the first download rather than linked: with its TLS,
// Kerberos and LDAP libraries it added dozens of libraries to every start-up,
// and a download is rare (the shortcut's artwork).

namespace platform {

namespace {

constexpr const char* curl_library_name = "libcurl.so.4";

struct Curl {
    DynamicLibrary library;
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
};

// libcurl, loaded and initialised by the first call and never unloaded (its
// global state is not meant to be torn down while other threads may still use
// it); null when it cannot be loaded, which is said once on stderr.
const Curl* loaded_curl() {
    static std::once_flag once;
    static Curl* curl = nullptr;
    std::call_once(once, [] {
        auto* candidate = new Curl;
        candidate->library = DynamicLibrary(curl_library_name);
        const char* missing = nullptr;
        auto find = [&](auto& function, const char* name) {
            if (missing == nullptr && !candidate->library.find(function, name)) missing = name;
        };
        find(candidate->global_init, "curl_global_init");
        find(candidate->easy_init, "curl_easy_init");
        find(candidate->easy_setopt, "curl_easy_setopt");
        find(candidate->easy_perform, "curl_easy_perform");
        find(candidate->easy_cleanup, "curl_easy_cleanup");
        if (missing != nullptr) {
            std::fprintf(stderr, "[platform] Downloads are unavailable: %s could not be loaded (%s).\n",
                         curl_library_name, candidate->library.error().c_str());
            delete candidate;
            return;
        }
        candidate->global_init(CURL_GLOBAL_DEFAULT);
        curl = candidate;
    });
    return curl;
}

struct Sink {
    std::vector<std::uint8_t> bytes;
    std::size_t max_bytes = 0;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* context) {
    auto* sink = static_cast<Sink*>(context);
    const std::size_t length = size * count;
    if (length > sink->max_bytes - sink->bytes.size()) return 0; // aborts the transfer
    sink->bytes.insert(sink->bytes.end(), data, data + length);
    return length;
}

} // namespace

std::optional<std::vector<std::uint8_t>> download(const std::string& url, std::size_t max_bytes) {
    const Curl* api = loaded_curl();
    if (api == nullptr) return std::nullopt;

    CURL* curl = api->easy_init();
    if (curl == nullptr) return std::nullopt;
    Sink sink;
    sink.max_bytes = max_bytes;
    // The options are passed with the types libcurl reads for them: long,
    // curl_off_t, a callback or a pointer (the checked macro is not in play
    // through a function pointer).
    using WriteCallback = std::size_t (*)(char*, std::size_t, std::size_t, void*);
    api->easy_setopt(curl, CURLOPT_URL, url.c_str());
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    api->easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    api->easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    api->easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, static_cast<WriteCallback>(on_data));
    api->easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    const CURLcode code = api->easy_perform(curl);
    api->easy_cleanup(curl);
    if (code != CURLE_OK) return std::nullopt;
    return std::move(sink.bytes);
}

} // namespace platform
