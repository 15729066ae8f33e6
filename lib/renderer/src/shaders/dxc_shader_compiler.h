#pragma once
// The DXC shader compiler: compiles HLSL text into a blob with a fixed argument
// list per shader format, and links registered libraries into one shader. Used by
// the DXIL route of the raster shader build.
//
// The platform's DXC is looked up at run time (loadPlatformDxc); where it is missing a
// compiler has neither instance, and every compile and link leaves its output empty.
#include <grael/render_types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Prismo {

// DXC's HRESULT: negative is failure.
using DxcResultCode = int32_t;

// An owned IDxcBlob.
class DxcBlob {
public:
    virtual ~DxcBlob() = default;
    virtual const void* data() const = 0;
    virtual size_t size() const = 0;
};

// An owned IDxcOperationResult.
class DxcOperationResult {
public:
    virtual ~DxcOperationResult() = default;
    virtual DxcResultCode status() const = 0;
    virtual DxcResultCode errorBuffer(std::unique_ptr<DxcBlob>& buffer) const = 0;
    virtual std::unique_ptr<DxcBlob> result() = 0;
};

// An owned IDxcLinker.
class DxcLinker {
public:
    virtual ~DxcLinker() = default;
    virtual DxcResultCode registerLibrary(const std::wstring& name, const DxcBlob& library) = 0;
    // Null only when the platform could not run the link at all.
    virtual std::unique_ptr<DxcOperationResult> link(const std::wstring& entryPoint, const std::wstring& targetProfile,
                                                     const std::vector<std::wstring>& libraryNames) = 0;
};

// The platform library: DxcCreateInstance for the compiler, the utilities and the
// linker, and the two calls made on the first two.
class DxcApi {
public:
    virtual ~DxcApi() = default;
    virtual DxcResultCode createCompiler() = 0;
    virtual DxcResultCode createUtils() = 0;
    virtual DxcResultCode createLinker(std::unique_ptr<DxcLinker>& linker) = 0;
    // utils CreateBlobFromPinned: wraps the bytes without copying (code page 0).
    virtual DxcResultCode createBlobFromPinned(const void* data, size_t size, std::unique_ptr<DxcBlob>& blob) = 0;
    // compiler Compile with source name "", no defines and no include handler.
    virtual std::unique_ptr<DxcOperationResult> compile(const DxcBlob& source, const std::wstring& entryPoint,
                                                        const std::wstring& targetProfile,
                                                        const std::vector<std::wstring>& arguments) = 0;
};

// On the platform's DXC library (dxc_platform_api.h); null when the platform has none.
std::unique_ptr<DxcApi> loadPlatformDxc();

// The arguments of a compile for a shader format and target profile; none for a
// format that DXC does not produce.
std::optional<std::vector<std::wstring>> dxcCompileArguments(grael::RenderShaderFormat format,
                                                             std::wstring_view targetProfile);

// Returns when the operation succeeded; otherwise throws std::runtime_error with
// "Shader compilation error: " and DXC's message.
void checkDxcResult(const DxcOperationResult& result);

class DxcShaderCompiler {
public:
    // Takes the platform library (null: no DXC, nothing is created or printed).
    explicit DxcShaderCompiler(std::unique_ptr<DxcApi> api = loadPlatformDxc());
    ~DxcShaderCompiler() = default;
    DxcShaderCompiler(const DxcShaderCompiler&) = delete;
    DxcShaderCompiler& operator=(const DxcShaderCompiler&) = delete;

    bool hasCompiler() const { return compiler_; }
    bool hasUtils() const { return utils_; }

    // On success the output holds the compiled blob; a compile error throws (see
    // checkDxcResult). Without a compiler or utilities, for an unknown format, or
    // when the text cannot be wrapped, the output is left as it was.
    void compile(std::string_view text, const std::wstring& entryPoint, const std::wstring& targetProfile,
                 grael::RenderShaderFormat format, std::unique_ptr<DxcBlob>& output);

    // Wraps bytes that outlive the blob as a blob, without copying (the prebuilt
    // libraries); the output is left as it was without utilities.
    void wrap(const void* data, size_t size, std::unique_ptr<DxcBlob>& output);

    // Registers count libraries under their names and links them; a link error throws.
    void link(const std::wstring& entryPoint, const std::wstring& targetProfile, const DxcBlob* const* libraries,
              const std::wstring* libraryNames, uint32_t count, std::unique_ptr<DxcBlob>& output);

private:
    std::unique_ptr<DxcApi> api_;
    bool compiler_ = false;
    bool utils_ = false;
};

} // namespace Prismo
