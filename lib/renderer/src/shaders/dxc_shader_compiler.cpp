/*
 * Drives a DxcApi to turn HLSL text or registered libraries into blobs. The constructor makes the
 * compiler and then the utilities, and records each success in a flag that the later calls test.
 * Compiling wraps the text, picks arguments by format, runs DXC and passes the operation through
 * checkDxcResult before taking its blob; linking ends the same way. Failures split in two: a setup
 * step that fails is at most logged and leaves the output alone, while a failed or missing
 * operation throws.
 */
#include "shaders/dxc_shader_compiler.h"

#include <cstring>
#include <stdexcept>

#include "platform/log.h"

namespace Prismo {

namespace {

void printFailure(const char* call, DxcResultCode code) {
    // The cast to uint32_t comes first because a 64-bit long would otherwise sign-extend the
    // negative code: E_FAIL prints as 0x80004005, not 0xFFFFFFFF80004005.
    platform::log_error("%s failed with error code 0x%lX.", call, static_cast<unsigned long>(uint32_t(code)));
}

} // namespace

std::optional<std::vector<std::wstring>> dxcCompileArguments(grael::RenderShaderFormat format,
                                                             std::wstring_view targetProfile) {
    std::vector<std::wstring> arguments = {L"-Qstrip_debug"};
    switch (format) {
    case grael::RenderShaderFormat::DXIL: arguments.emplace_back(L"-Qstrip_reflect"); return arguments;
    case grael::RenderShaderFormat::SPIRV:
        arguments.emplace_back(L"-spirv");
        arguments.emplace_back(L"-fvk-use-dx-layout");
        // The profile is searched for a substring: vs_6_0 gets the y flip, since Vulkan's clip
        // space has y pointing the other way from Direct3D's, lib_6_3 gets the ray tracing
        // options, and ps_6_0 gets neither.
        if (targetProfile.find(L"vs") != std::wstring_view::npos) {
            arguments.emplace_back(L"-fvk-invert-y");
        } else if (targetProfile.find(L"lib") != std::wstring_view::npos) {
            // SPV_KHR_ray_tracing needs SPIR-V 1.4, which a plain Vulkan 1.1 target does not
            // include.
            arguments.emplace_back(L"-fspv-target-env=vulkan1.1spirv1.4");
            arguments.emplace_back(L"-fspv-extension=SPV_KHR_ray_tracing");
        }
        return arguments;
    default: return std::nullopt;
    }
}

void checkDxcResult(const DxcOperationResult& result) {
    if (result.status() >= 0) return;
    std::unique_ptr<DxcBlob> buffer;
    if (result.errorBuffer(buffer) < 0 || buffer == nullptr)
        throw std::runtime_error("Failed to get shader compiler error");
    const char* bytes = static_cast<const char*>(buffer->data());
    const size_t size = bytes != nullptr ? buffer->size() : 0;
    // The message ends at the first zero byte, or at the buffer's end if there is none, so no
    // terminator is needed: the 6 bytes of "error" and its zero give 5 characters.
    const void* zero = size != 0 ? std::memchr(bytes, 0, size) : nullptr;
    const std::string text(bytes, zero != nullptr ? static_cast<const char*>(zero) - bytes : size);
    buffer.reset();
    throw std::runtime_error("Shader compilation error: " + text);
}

DxcShaderCompiler::DxcShaderCompiler(std::unique_ptr<DxcApi> api) : api_(std::move(api)) {
    if (!api_) return;
    const DxcResultCode compiler = api_->createCompiler();
    if (compiler < 0) {
        printFailure("DxcCreateInstance(DxcCompiler)", compiler);
        return;
    }
    compiler_ = true;
    // Tried only once the compiler exists, so utils_ being true implies compiler_ is too.
    const DxcResultCode utils = api_->createUtils();
    if (utils < 0) {
        printFailure("DxcCreateInstance(DxcUtils)", utils);
        return;
    }
    utils_ = true;
}

void DxcShaderCompiler::compile(std::string_view text, const std::wstring& entryPoint,
                                const std::wstring& targetProfile, grael::RenderShaderFormat format,
                                std::unique_ptr<DxcBlob>& output) {
    if (!compiler_ || !utils_) return;
    std::unique_ptr<DxcBlob> source;
    // The blob borrows the text, which is enough because source is gone when this call returns.
    const DxcResultCode wrapped = api_->createBlobFromPinned(text.data(), text.size(), source);
    if (wrapped < 0 || source == nullptr) {
        printFailure("CreateBlobFromPinned", wrapped);
        return;
    }
    const std::optional<std::vector<std::wstring>> arguments = dxcCompileArguments(format, targetProfile);
    if (!arguments) return;
    std::unique_ptr<DxcOperationResult> result = api_->compile(*source, entryPoint, targetProfile, *arguments);
    if (result == nullptr) throw std::runtime_error("Failed to get shader compiler error");
    checkDxcResult(*result);
    // Reached only after a successful status, so a throw leaves the output as it was.
    output = result->result();
}

void DxcShaderCompiler::wrap(const void* data, size_t size, std::unique_ptr<DxcBlob>& output) {
    if (!utils_) return;
    const DxcResultCode wrapped = api_->createBlobFromPinned(data, size, output);
    if (wrapped < 0) printFailure("CreateBlobFromPinned", wrapped);
}

void DxcShaderCompiler::link(const std::wstring& entryPoint, const std::wstring& targetProfile,
                             const DxcBlob* const* libraries, const std::wstring* libraryNames, uint32_t count,
                             std::unique_ptr<DxcBlob>& output) {
    // Only the library is needed here, not the compiler or utilities flags.
    if (!api_) return;
    std::unique_ptr<DxcLinker> linker;
    const DxcResultCode created = api_->createLinker(linker);
    if (created < 0 || linker == nullptr) {
        printFailure("DxcCreateInstance(DxcLinker)", created);
        return;
    }
    std::vector<std::wstring> names;
    names.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        // Names and libraries are parallel arrays of count entries. One refusal abandons the whole
        // link, and the linker is released on return.
        const DxcResultCode registered = linker->registerLibrary(libraryNames[i], *libraries[i]);
        if (registered < 0) {
            printFailure("RegisterLibrary", registered);
            return;
        }
        names.push_back(libraryNames[i]);
    }
    std::unique_ptr<DxcOperationResult> result = linker->link(entryPoint, targetProfile, names);
    if (result == nullptr) throw std::runtime_error("Failed to get shader compiler error");
    checkDxcResult(*result);
    output = result->result();
}

} // namespace Prismo
