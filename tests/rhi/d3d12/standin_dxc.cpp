// The stand-in DXC: compiles by recording its arguments and wrapping the source in a blob,
// fails sources that carry an #error line with that line as its diagnostics, and links
// registered libraries only.
#include "d3d12/standin_objects.h"

#include <cstring>

namespace grael::standin {

namespace {

// Holds bytes in one of two ways: owned in `bytes`, or borrowed through `pinned`. A non-null
// `pinned` wins in both getters, so pointer and size come from the same source.
class DxcBlob final : public Object<DefaultDxcBlobEncoding> {
public:
    bool answers(REFIID riid) const override { return isOneOf<IDxcBlob, IDxcBlobEncoding>(riid); }
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return pinned != nullptr ? const_cast<void*>(pinned) : bytes.data(); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return pinned != nullptr ? pinnedSize : bytes.size(); }
    // Reports the encoding as unknown for both kinds of blob, so callers have to treat the content
    // as raw bytes.
    HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* codePage) override {
        *known = FALSE;
        *codePage = 0;
        return S_OK;
    }
    std::vector<uint8_t> bytes;
    const void* pinned = nullptr;
    SIZE_T pinnedSize = 0;
};

DxcBlob* textBlob(const std::string& text) {
    auto* blob = new DxcBlob;
    blob->bytes.assign(text.begin(), text.end());
    return blob;
}

// Carries the outcome of a compile or a link. `Compile` and `Link` fill in either `result` or
// `errors`, and this object owns the one reference to each blob that it releases on destruction.
class OperationResult final : public Object<DefaultDxcOperationResult> {
public:
    bool answers(REFIID riid) const override { return isOneOf<IDxcOperationResult>(riid); }
    ~OperationResult() override {
        if (result != nullptr) result->Release();
        if (errors != nullptr) errors->Release();
    }
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* out) override {
        *out = status;
        return S_OK;
    }
    // Adds a reference for the caller, who must release it. After a failed operation there is no
    // blob, so the caller gets null and E_FAIL; `GetErrorBuffer` mirrors this after a successful
    // one.
    HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** out) override {
        *out = result;
        if (result != nullptr) result->AddRef();
        return result != nullptr ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** out) override {
        *out = errors;
        if (errors != nullptr) errors->AddRef();
        return errors != nullptr ? S_OK : E_FAIL;
    }
    HRESULT status = S_OK;
    DxcBlob* result = nullptr;
    DxcBlob* errors = nullptr;
};

// Copies by explicit length, so the blob needs no terminator and embedded zero bytes survive.
std::string textOf(IDxcBlob* blob) {
    return std::string(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
}

class Compiler final : public Object<DefaultDxcCompiler> {
public:
    bool answers(REFIID riid) const override { return isOneOf<IDxcCompiler>(riid); }
    // Returns S_OK even when the source is rejected; the failure shows only in the status of the
    // operation result, so callers must check both.
    HRESULT STDMETHODCALLTYPE Compile(IDxcBlob* source, LPCWSTR, LPCWSTR entry, LPCWSTR profile, LPCWSTR* arguments,
                                      UINT32 argumentCount, const DxcDefine*, UINT32, IDxcIncludeHandler*,
                                      IDxcOperationResult** out) override {
        const std::string text = textOf(source);
        DxcCall call{"compile", entry, profile, {}, text};
        for (UINT32 i = 0; i < argumentCount; i++) call.arguments.emplace_back(arguments[i]);
        Platform* platform = Platform::current();
        {
            // The call list is shared by everything using this platform, so appending takes the
            // lock. The record is made before the source is judged, so failed compiles are listed
            // too.
            std::lock_guard lock(platform->recordMutex);
            platform->dxcCalls.push_back(call);
        }
        auto* result = new OperationResult;
        const size_t error = text.find("#error");
        if (error != std::string::npos) {
            result->status = E_FAIL;
            const size_t end = text.find('\n', error);
            // Skips seven characters, `#error` and the space after it, and stops at the line end.
            // For `#error bad` at offset 0 with the newline at 10, the length is 10 - 0 - 7 = 3,
            // giving `error: bad`. Without a newline, npos takes the rest of the text.
            result->errors = textBlob("error: " + text.substr(error + 7, end == std::string::npos ? end : end - error - 7));
        } else {
            // Narrows the entry point character by character, which keeps its text intact only for
            // ASCII names.
            std::string wide(call.entryPoint.begin(), call.entryPoint.end());
            result->result = textBlob("DXIL library " + wide + "\n" + text);
        }
        *out = result;
        return S_OK;
    }
};

class Linker final : public Object<DefaultDxcLinker> {
public:
    bool answers(REFIID riid) const override { return isOneOf<IDxcLinker>(riid); }
    HRESULT STDMETHODCALLTYPE RegisterLibrary(LPCWSTR name, IDxcBlob* library) override {
        if (name == nullptr || library == nullptr) return E_INVALIDARG;
        // Stores a copy of the text, so the caller may release the blob afterwards. Registering
        // the same name again replaces the earlier library.
        libraries[name] = textOf(library);
        return S_OK;
    }
    // Joins the texts of the named libraries in the order given, under a `DXIL shader` heading.
    // Like `Compile`, it returns S_OK and leaves failure to the operation result.
    HRESULT STDMETHODCALLTYPE Link(LPCWSTR entry, LPCWSTR profile, const LPCWSTR* names, UINT32 count,
                                   const LPCWSTR*, UINT32, IDxcOperationResult** out) override {
        DxcCall call{"link", entry, profile, {}, {}};
        auto* result = new OperationResult;
        std::string linked = "DXIL shader";
        for (UINT32 i = 0; i < count; i++) {
            call.arguments.emplace_back(names[i]);
            auto it = libraries.find(names[i]);
            if (it == libraries.end()) {
                const std::wstring& n = call.arguments.back();
                result->status = E_FAIL;
                // Only the first missing name becomes the diagnostic, but the loop carries on so
                // that the recorded call still lists every requested library.
                if (result->errors == nullptr) {
                    result->errors = textBlob("error: no library was registered as " + std::string(n.begin(), n.end()));
                }
                continue;
            }
            linked += "\n" + it->second;
        }
        // One missing library is enough to withhold the linked blob, even if others were found.
        if (SUCCEEDED(result->status)) result->result = textBlob(linked);
        Platform* platform = Platform::current();
        {
            std::lock_guard lock(platform->recordMutex);
            platform->dxcCalls.push_back(call);
        }
        *out = result;
        return S_OK;
    }
    std::map<std::wstring, std::string> libraries;
};

class Utils final : public Object<DefaultDxcUtils> {
public:
    bool answers(REFIID riid) const override { return isOneOf<IDxcUtils>(riid); }
    // Borrows the memory without copying it, so the caller must keep `data` alive and unchanged
    // for as long as the blob is in use.
    HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID data, UINT32 size, UINT32, IDxcBlobEncoding** out) override {
        auto* blob = new DxcBlob;
        blob->pinned = data;
        blob->pinnedSize = size;
        *out = blob;
        return S_OK;
    }
};

} // namespace

// Creates the object for a class id, unless the platform's settings say that this class fails, in
// which case nothing is constructed.
HRESULT STDMETHODCALLTYPE Platform::DxcCreateInstance(REFCLSID clsid, REFIID riid, LPVOID* out) {
    Platform* platform = current();
    IUnknown* object = nullptr;
    if (same(clsid, CLSID_DxcCompiler)) {
        if (platform->dxc.compilerFails) return E_NOINTERFACE;
        object = new Compiler;
    } else if (same(clsid, CLSID_DxcUtils)) {
        if (platform->dxc.utilsFails) return E_NOINTERFACE;
        object = new Utils;
    } else if (same(clsid, CLSID_DxcLinker)) {
        if (platform->dxc.linkerFails) return E_NOINTERFACE;
        object = new Linker;
    } else {
        return HRESULT(0x80040154); // REGDB_E_CLASSNOTREG
    }
    const HRESULT res = object->QueryInterface(riid, out);
    // Drops the creation reference. On success the caller's reference from `QueryInterface` keeps
    // the object alive; if the interface was refused, this release destroys it.
    object->Release();
    return res;
}

} // namespace grael::standin
