// The DXC compiler's argument lists and its handling of DXC's results, against a
// fake platform library that records the calls (there is no DXC here).
#include "shaders/dxc_shader_compiler.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Prismo {
namespace {

using grael::RenderShaderFormat;

// One row: a format and target, with the exact argument list expected, order included.
struct ArgumentCase {
    RenderShaderFormat format;
    const wchar_t* target;
    std::vector<std::wstring> expected;
};

// The rows pin down what each choice depends on. DXIL gets the same two arguments for a library
// and a vertex shader, while SPIR-V varies with the target: vs adds the Y inversion, lib adds the
// ray tracing environment and extension, and ps adds neither.
TEST(DxcArguments, FollowTheFormatAndTarget) {
    const std::vector<ArgumentCase> cases = {
        {RenderShaderFormat::DXIL, L"lib_6_3", {L"-Qstrip_debug", L"-Qstrip_reflect"}},
        {RenderShaderFormat::DXIL, L"vs_6_3", {L"-Qstrip_debug", L"-Qstrip_reflect"}},
        {RenderShaderFormat::SPIRV, L"vs_6_3", {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}},
        {RenderShaderFormat::SPIRV,
         L"lib_6_3",
         {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fspv-target-env=vulkan1.1spirv1.4",
          L"-fspv-extension=SPV_KHR_ray_tracing"}},
        {RenderShaderFormat::SPIRV, L"ps_6_3", {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}},
    };
    for (const ArgumentCase& c : cases) {
        const auto arguments = dxcCompileArguments(c.format, c.target);
        // Must be an ASSERT, because dereferencing an empty optional on the next line would be
        // undefined.
        ASSERT_TRUE(arguments.has_value());
        EXPECT_EQ(*arguments, c.expected);
    }
    // An unknown format yields no list at all, which callers can tell apart from an empty list.
    EXPECT_FALSE(dxcCompileArguments(RenderShaderFormat::UNKNOWN, L"ps_6_3").has_value());
}

// A blob that owns its text. The fakes and tests create no other kind of blob, which is what makes
// their static_cast to Bytes valid.
class Bytes : public DxcBlob {
public:
    explicit Bytes(std::string text) : text_(std::move(text)) {}
    const void* data() const override { return text_.data(); }
    size_t size() const override { return text_.size(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// One payload serves as both the output and the error text; the status says which of the two it
// is.
class FakeResult : public DxcOperationResult {
public:
    FakeResult(DxcResultCode status, std::string payload, bool errorBufferFails = false)
        : status_(status), payload_(std::move(payload)), errorBufferFails_(errorBufferFails) {}
    DxcResultCode status() const override { return status_; }
    DxcResultCode errorBuffer(std::unique_ptr<DxcBlob>& buffer) const override {
        // With its top bit set, the code becomes negative as a DxcResultCode, which the `< 0`
        // checks take as failure. The buffer is left untouched.
        if (errorBufferFails_) return DxcResultCode(0x80004005u);
        buffer = std::make_unique<Bytes>(payload_);
        return 0;
    }
    std::unique_ptr<DxcBlob> result() override { return std::make_unique<Bytes>(payload_); }

private:
    DxcResultCode status_;
    std::string payload_;
    bool errorBufferFails_;
};

// What the fakes were asked to do. It lives outside them because the compiler under test takes
// ownership of the FakeDxc; the fakes hold references, so a Calls must outlive the compiler.
struct Calls {
    std::vector<std::string> log;
    std::vector<std::wstring> arguments;
    std::map<std::wstring, std::string> registered;
};

class FakeLinker : public DxcLinker {
public:
    FakeLinker(Calls& calls, DxcResultCode registerCode) : calls_(calls), registerCode_(registerCode) {}
    DxcResultCode registerLibrary(const std::wstring& name, const DxcBlob& library) override {
        calls_.log.push_back("register");
        // The call is logged before it fails, so the log shows the attempt although nothing is
        // registered.
        if (registerCode_ < 0) return registerCode_;
        calls_.registered[name] = static_cast<const Bytes&>(library).text();
        return 0;
    }
    std::unique_ptr<DxcOperationResult> link(const std::wstring& entryPoint, const std::wstring&,
                                             const std::vector<std::wstring>& names) override {
        calls_.log.push_back("link");
        // The explicit length of 22 (17 characters, the zero byte, then 4 more) keeps the text
        // behind the zero in the payload, so a reader that ignores the zero would show it.
        if (entryPoint == L"Missing")
            return std::make_unique<FakeResult>(DxcResultCode(0x80004005u), std::string("undefined library\0junk", 22));
        std::string linked;
        // Joins the texts in the order of `names`; at() throws for a name that was not registered,
        // so a skipped registration cannot pass unnoticed.
        for (const std::wstring& name : names) linked += calls_.registered.at(name);
        return std::make_unique<FakeResult>(0, linked);
    }

private:
    Calls& calls_;
    DxcResultCode registerCode_;
};

// Fails where told; compiles text "ok" into "DXIL:ok" and anything else into an error.
class FakeDxc : public DxcApi {
public:
    explicit FakeDxc(Calls& calls) : calls_(calls) {}
    // Zero means success and negative values mean failure. The members are public so that a test
    // can change them between calls.
    DxcResultCode compilerCode = 0;
    DxcResultCode utilsCode = 0;
    DxcResultCode pinCode = 0;
    DxcResultCode registerCode = 0;
    bool errorBufferFails = false;

    DxcResultCode createCompiler() override {
        calls_.log.push_back("compiler");
        return compilerCode;
    }
    DxcResultCode createUtils() override {
        calls_.log.push_back("utils");
        return utilsCode;
    }
    DxcResultCode createLinker(std::unique_ptr<DxcLinker>& linker) override {
        calls_.log.push_back("linker");
        // The linker copies registerCode when it is created, so a change affects the next linker,
        // not an existing one.
        linker = std::make_unique<FakeLinker>(calls_, registerCode);
        return 0;
    }
    DxcResultCode createBlobFromPinned(const void* data, size_t size, std::unique_ptr<DxcBlob>& blob) override {
        calls_.log.push_back("pin");
        if (pinCode < 0) return pinCode;
        blob = std::make_unique<Bytes>(std::string(static_cast<const char*>(data), size));
        return 0;
    }
    std::unique_ptr<DxcOperationResult> compile(const DxcBlob& source, const std::wstring&, const std::wstring&,
                                                const std::vector<std::wstring>& arguments) override {
        calls_.log.push_back("compile");
        calls_.arguments = arguments;
        const std::string& text = static_cast<const Bytes&>(source).text();
        if (text == "ok") return std::make_unique<FakeResult>(0, "DXIL:ok");
        // 16 is 11 characters of message, the zero byte and 4 more that must not reach the caller.
        return std::make_unique<FakeResult>(DxcResultCode(0x80004005u), std::string("line 1: bad\0tail", 16),
                                            errorBufferFails);
    }

private:
    Calls& calls_;
};

// The "(none)" text makes a null blob show up as a failed comparison instead of a null
// dereference.
std::string blobText(const std::unique_ptr<DxcBlob>& blob) {
    return blob ? static_cast<const Bytes&>(*blob).text() : std::string("(none)");
}

// Without DXC, compile and link are silent no-ops: nothing is printed or thrown, and the output
// stays null.
TEST(DxcShaderCompiler, WithoutDxcNothingIsCreatedOrCompiled) {
    EXPECT_EQ(loadPlatformDxc(), nullptr);
    testing::internal::CaptureStderr();
    DxcShaderCompiler compiler;
    std::unique_ptr<DxcBlob> output;
    compiler.compile("ok", L"PSMain", L"lib_6_3", RenderShaderFormat::DXIL, output);
    compiler.link(L"PSMain", L"ps_6_3", nullptr, nullptr, 0, output);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(compiler.hasCompiler());
    EXPECT_FALSE(compiler.hasUtils());
    EXPECT_EQ(output, nullptr);
}

TEST(DxcShaderCompiler, InstanceFailuresArePrinted) {
    Calls calls;
    auto dxc = std::make_unique<FakeDxc>(calls);
    // Set before the move, because the constructor creates the instances at once; the stderr
    // capture has to start before it for the same reason.
    dxc->compilerCode = DxcResultCode(0x80070002u);
    testing::internal::CaptureStderr();
    DxcShaderCompiler failedCompiler(std::move(dxc));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DxcCreateInstance(DxcCompiler) failed with error code 0x80070002.\n");
    // The utilities are not attempted after the compiler failed.
    EXPECT_EQ(calls.log, std::vector<std::string>{"compiler"});
    EXPECT_FALSE(failedCompiler.hasCompiler());

    Calls utilsCalls;
    auto utilsDxc = std::make_unique<FakeDxc>(utilsCalls);
    utilsDxc->utilsCode = DxcResultCode(0x8000FFFFu);
    testing::internal::CaptureStderr();
    DxcShaderCompiler failedUtils(std::move(utilsDxc));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DxcCreateInstance(DxcUtils) failed with error code 0x8000FFFF.\n");
    EXPECT_TRUE(failedUtils.hasCompiler());
    EXPECT_FALSE(failedUtils.hasUtils());
    std::unique_ptr<DxcBlob> output;
    // A compiler without the utilities is not enough: the call returns without an exception and
    // leaves the output null.
    failedUtils.compile("ok", L"PSMain", L"lib_6_3", RenderShaderFormat::DXIL, output);
    EXPECT_EQ(output, nullptr);
}

TEST(DxcShaderCompiler, CompileStoresTheBlobOrThrowsDxcMessage) {
    Calls calls;
    auto owned = std::make_unique<FakeDxc>(calls);
    // Kept so the test can change the failure codes after ownership has moved; usable only while
    // `compiler` lives.
    FakeDxc* dxc = owned.get();
    DxcShaderCompiler compiler(std::move(owned));
    std::unique_ptr<DxcBlob> output;
    compiler.compile("ok", L"PSMain", L"lib_6_3", RenderShaderFormat::DXIL, output);
    EXPECT_EQ(blobText(output), "DXIL:ok");
    EXPECT_EQ(calls.arguments, (std::vector<std::wstring>{L"-Qstrip_debug", L"-Qstrip_reflect"}));

    // DXC's message ends at its first zero byte.
    std::unique_ptr<DxcBlob> failed;
    try {
        compiler.compile("broken", L"PSMain", L"lib_6_3", RenderShaderFormat::DXIL, failed);
        // ADD_FAILURE records the failure without throwing, so it marks the case where compile
        // returned normally.
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Shader compilation error: line 1: bad");
    }
    EXPECT_EQ(failed, nullptr);

    // DXC's own message can no longer be fetched, so a fixed text is thrown in its place.
    dxc->errorBufferFails = true;
    try {
        compiler.compile("broken", L"PSMain", L"lib_6_3", RenderShaderFormat::DXIL, failed);
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to get shader compiler error");
    }

    // An unknown format compiles nothing; a text that cannot be wrapped is printed.
    calls.log.clear();
    compiler.compile("ok", L"PSMain", L"lib_6_3", RenderShaderFormat::UNKNOWN, failed);
    // The text is wrapped before the format is examined, hence a "pin" entry with no "compile"
    // after it.
    EXPECT_EQ(calls.log, std::vector<std::string>{"pin"});
    dxc->pinCode = DxcResultCode(0x8007000Eu);
    testing::internal::CaptureStderr();
    // A wrapping failure is printed and not thrown, unlike an error in the shader text; the output
    // stays null in both cases.
    compiler.compile("ok", L"PSMain", L"lib_6_3", RenderShaderFormat::DXIL, failed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CreateBlobFromPinned failed with error code 0x8007000E.\n");
    EXPECT_EQ(failed, nullptr);
}

TEST(DxcShaderCompiler, LinkRegistersEveryLibrary) {
    Calls calls;
    auto owned = std::make_unique<FakeDxc>(calls);
    FakeDxc* dxc = owned.get();
    DxcShaderCompiler compiler(std::move(owned));
    const Bytes entry("entry;");
    const Bytes library("library;");
    // Parallel arrays: libraries[i] is registered under names[i], and the count passed to link
    // covers both.
    const DxcBlob* libraries[] = {&entry, &library};
    const std::wstring names[] = {L"RasterPSEntry", L"RasterPSLibrary"};
    std::unique_ptr<DxcBlob> output;
    compiler.link(L"PSMain", L"ps_6_3", libraries, names, 2, output);
    // Both texts appear, in array order, so each library was registered under its own name and
    // each name was passed on to the linker.
    EXPECT_EQ(blobText(output), "entry;library;");

    // A link that fails inside DXC (here: an entry point no library exports) raises
    // DXC's message, up to its first zero byte.
    std::unique_ptr<DxcBlob> failed;
    try {
        compiler.link(L"Missing", L"ps_6_3", libraries, names, 2, failed);
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Shader compilation error: undefined library");
    }
    EXPECT_EQ(failed, nullptr);

    dxc->registerCode = DxcResultCode(0x80004005u);
    calls.log.clear();
    testing::internal::CaptureStderr();
    compiler.link(L"PSMain", L"ps_6_3", libraries, names, 2, failed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RegisterLibrary failed with error code 0x80004005.\n");
    // The first failed registration ends the work: the second library is not tried and no "link"
    // follows. This failure is printed, while one from the link step itself is thrown.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"linker", "register"}));
}

} // namespace
} // namespace Prismo
