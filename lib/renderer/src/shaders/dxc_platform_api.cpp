// DxcApi on the platform's DXC: its COM interfaces, made by DxcCreateInstance.
#include "shaders/dxc_platform_api.h"

#include <grael/d3d12_interface.h>

namespace Prismo {

namespace {

// Nulls the caller's own pointer through the reference, so a second release does nothing. Null is
// accepted, which lets ComDxcApi's destructor run when the compiler or the utilities were never
// made.
template <typename T>
void release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// Takes over the reference that the creating call returned, without an AddRef, so whoever made the
// blob must not release it too. IDxcBlobEncoding derives from IDxcBlob, so error texts and pinned
// memory are held the same way as compiled code.
class ComBlob final : public DxcBlob {
public:
    explicit ComBlob(IDxcBlob* blob) : blob_(blob) {}
    ~ComBlob() override { release(blob_); }
    const void* data() const override { return blob_->GetBufferPointer(); }
    size_t size() const override { return blob_->GetBufferSize(); }
    // Lent without a new reference: valid only while this ComBlob lives.
    IDxcBlob* get() const { return blob_; }

private:
    IDxcBlob* blob_;
};

class ComOperationResult final : public DxcOperationResult {
public:
    explicit ComOperationResult(IDxcOperationResult* result) : result_(result) {}
    ~ComOperationResult() override { release(result_); }
    DxcResultCode status() const override {
        // Two results are involved: that of the GetStatus call and that of the operation. If the
        // query itself fails, E_FAIL stands in, so checkDxcResult sees a negative code either way.
        HRESULT status = E_FAIL;
        if (FAILED(result_->GetStatus(&status))) return E_FAIL;
        return status;
    }
    DxcResultCode errorBuffer(std::unique_ptr<DxcBlob>& buffer) const override {
        IDxcBlobEncoding* errors = nullptr;
        const HRESULT res = result_->GetErrorBuffer(&errors);
        // A successful call may still bring no buffer, and then the output is left alone; callers
        // test both the code and the pointer, as checkDxcResult does.
        if (SUCCEEDED(res) && errors != nullptr) buffer = std::make_unique<ComBlob>(errors);
        return res;
    }
    std::unique_ptr<DxcBlob> result() override {
        IDxcBlob* blob = nullptr;
        if (FAILED(result_->GetResult(&blob)) || blob == nullptr) return nullptr;
        return std::make_unique<ComBlob>(blob);
    }

private:
    IDxcOperationResult* result_;
};

class ComLinker final : public DxcLinker {
public:
    explicit ComLinker(IDxcLinker* linker) : linker_(linker) {}
    ~ComLinker() override { release(linker_); }
    DxcResultCode registerLibrary(const std::wstring& name, const DxcBlob& library) override {
        // Libraries are DXC's blobs: results, or memory wrapped by createBlobFromPinned.
        const auto* blob = dynamic_cast<const ComBlob*>(&library);
        // A DxcBlob of another class has no COM object to register. E_INVALIDARG is negative, so
        // DxcShaderCompiler::link reports it and stops.
        if (blob == nullptr) return E_INVALIDARG;
        return linker_->RegisterLibrary(name.c_str(), blob->get());
    }
    std::unique_ptr<DxcOperationResult> link(const std::wstring& entryPoint, const std::wstring& targetProfile,
                                             const std::vector<std::wstring>& libraryNames) override {
        // Holds bare pointers into the strings of libraryNames, which must stay unchanged until
        // Link returns.
        std::vector<LPCWSTR> names;
        for (const std::wstring& n : libraryNames) names.push_back(n.c_str());
        IDxcOperationResult* result = nullptr;
        // The HRESULT of Link is dropped: a link error arrives through the status of the result,
        // and a null result means there is no operation to ask. The null and 0 pass no extra
        // linker arguments.
        linker_->Link(entryPoint.c_str(), targetProfile.c_str(), names.data(), UINT32(names.size()), nullptr, 0, &result);
        if (result == nullptr) return nullptr;
        return std::make_unique<ComOperationResult>(result);
    }

private:
    IDxcLinker* linker_;
};

// Holds the creation function and the two long-lived instances. createCompiler must succeed before
// compile, and createUtils before createBlobFromPinned, because both use their pointer unchecked;
// DxcShaderCompiler keeps this order with its two flags. Linkers need neither instance, and each
// goes to the caller.
class ComDxcApi final : public DxcApi {
public:
    explicit ComDxcApi(DxcCreateInstanceProc create) : create_(create) {}
    ~ComDxcApi() override {
        release(compiler_);
        release(utils_);
    }
    DxcResultCode createCompiler() override {
        return create_(CLSID_DxcCompiler, __uuidof(IDxcCompiler), reinterpret_cast<void**>(&compiler_));
    }
    DxcResultCode createUtils() override {
        return create_(CLSID_DxcUtils, __uuidof(IDxcUtils), reinterpret_cast<void**>(&utils_));
    }
    DxcResultCode createLinker(std::unique_ptr<DxcLinker>& linker) override {
        IDxcLinker* made = nullptr;
        const HRESULT res = create_(CLSID_DxcLinker, __uuidof(IDxcLinker), reinterpret_cast<void**>(&made));
        if (SUCCEEDED(res) && made != nullptr) linker = std::make_unique<ComLinker>(made);
        return res;
    }
    DxcResultCode createBlobFromPinned(const void* data, size_t size, std::unique_ptr<DxcBlob>& blob) override {
        IDxcBlobEncoding* made = nullptr;
        // The length is passed as 32 bits, so the data must be shorter than 4 GiB. The blob points
        // at the caller's bytes, which must outlive it.
        const HRESULT res = utils_->CreateBlobFromPinned(data, UINT32(size), 0, &made);
        if (SUCCEEDED(res) && made != nullptr) blob = std::make_unique<ComBlob>(made);
        return res;
    }
    std::unique_ptr<DxcOperationResult> compile(const DxcBlob& source, const std::wstring& entryPoint,
                                                const std::wstring& targetProfile,
                                                const std::vector<std::wstring>& arguments) override {
        const auto* blob = dynamic_cast<const ComBlob*>(&source);
        // As in registerLibrary, only a ComBlob carries an IDxcBlob to pass on. The null returned
        // here becomes an exception in DxcShaderCompiler::compile.
        if (blob == nullptr) return nullptr;
        std::vector<LPCWSTR> args;
        for (const std::wstring& a : arguments) args.push_back(a.c_str());
        IDxcOperationResult* result = nullptr;
        // The call's own result is not looked at: the operation's status decides.
        compiler_->Compile(blob->get(), L"", entryPoint.c_str(), targetProfile.c_str(),
                           args.data(), UINT32(args.size()), nullptr, 0, nullptr, &result);
        if (result == nullptr) return nullptr;
        return std::make_unique<ComOperationResult>(result);
    }

private:
    DxcCreateInstanceProc create_;
    IDxcCompiler* compiler_ = nullptr;
    IDxcUtils* utils_ = nullptr;
};

} // namespace

std::unique_ptr<DxcApi> makeDxcApi(DxcCreateInstanceProc createInstance) {
    // Without a creation function the result is a null api, which DxcShaderCompiler takes as
    // having no DXC, rather than an object whose first call would go through a null pointer.
    if (createInstance == nullptr) return nullptr;
    return std::make_unique<ComDxcApi>(createInstance);
}

std::unique_ptr<DxcApi> loadPlatformDxc() { return makeDxcApi(grael::loadDxcCreateInstance()); }

} // namespace Prismo
