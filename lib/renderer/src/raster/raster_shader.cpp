/*
 * Turns a shader description into a graphics pipeline by one of two routes. For SPIR-V the
 * constructor chooses a pair of prebuilt modules and applies the description's five words as
 * constants, through the specialiser or the driver; for DXIL, buildDxil compiles generated text
 * and links it with prebuilt libraries. Both routes then decode the fixed-function state with
 * rasterPipelineSwitches, add the device, layout and shaders, and end in createPipeline. An early
 * return on either route leaves the pipeline null, which isValid reports as false.
 */
#include "raster/raster_shader.h"

#include <vector>

#include "platform/log.h"
#include "shaders/dxc_shader_compiler.h"
#include "prismo/shader_blobs.h"

namespace Prismo {

namespace {

using grael::RenderFormat;

// The count must stay below 32, since shifting a 32-bit one by 32 is undefined. With v =
// 0x00200000, first = 20 and count = 2 the result is 2, the copy cycle.
u32 bitsOf(u32 v, u32 first, u32 count) { return (v >> first) & ((1u << count) - 1u); }
bool bitOf(u32 v, u32 b) { return ((v >> b) & 1u) != 0; }

// An unknown name or a blob without SPIR-V gives an empty span, which makes the RasterShader
// constructor stop before it creates anything. The division turns the blob's byte size into words.
std::span<const u32> blobWords(const char* name) {
    const ShaderBlob* blob = findShaderBlob(name);
    if (blob == nullptr || blob->spirv == nullptr) return {};
    return {blob->spirv, blob->spirvSize / 4};
}

// Every raster pipeline reads position, texture coordinate and colour from three slots.
const grael::RenderInputSlot kInputSlots[] = {
    {0, 16, grael::RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, grael::RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, grael::RenderInputSlotClassification::PER_VERTEX_DATA},
};
// Each element starts at offset 0 of its own slot, so the strides above equal the format sizes:
// 16, 8 and 16 bytes. Both arrays are static because the pipeline description keeps bare pointers
// to them.
const grael::RenderInputElement kInputElements[] = {
    {"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, RenderFormat::R32G32B32A32_FLOAT, 2, 0},
};

} // namespace

bool readsMemoryColor(u32 omL, u32 omH) {
    const u32 cycle = bitsOf(omH, 20, 2);
    const bool forceBlend = bitOf(omL, 14);
    const u32 p0 = bitsOf(omL, 30, 2), a0 = bitsOf(omL, 26, 2), m0 = bitsOf(omL, 22, 2), b0 = bitsOf(omL, 18, 2);
    const u32 p1 = bitsOf(omL, 28, 2), a1 = bitsOf(omL, 24, 2), m1 = bitsOf(omL, 20, 2), b1 = bitsOf(omL, 16, 2);
    // In each blender cycle p and m select the two colours, a and b their weights. Selector 1 is
    // the framebuffer colour and weight selector 3 is zero, so a framebuffer colour weighted by 3
    // does not count as a read.
    const bool full0 = (p0 == 1 && a0 != 3) || (m0 == 1 && b0 != 3);
    const bool full1 = (p1 == 1 && a1 != 3) || (m1 == 1 && b1 != 3);
    // Without force blend only the p colour matters. For omL = 0x00404000, m0 is 1, b0 is 0 and
    // bit 14 is set, so the answer is true; with bit 14 clear, p0 = 0 makes it false.
    if (cycle == 0) return forceBlend ? full0 : p0 == 1;
    // Force blend decides only how the second cycle is judged; the first is judged by its full
    // formula either way.
    if (cycle == 1) return (forceBlend ? full1 : p1 == 1) || full0;
    return false; // copy and fill never blend
}

RasterPipelineSetup rasterPipelineSwitches(const ShaderDescription& d, const grael::RenderMultisampling& multisampling) {
    RasterPipelineSetup s;
    const u32 cycle = bitsOf(d.omH, 20, 2);
    // Copy draws skip this block, so blending, culling, depth test and depth write keep their
    // false defaults. Fill draws enter it and lose only the blending.
    if (cycle != kCycleCopy) {
        s.blendsWithMemory = cycle != kCycleFill && readsMemoryColor(d.omL, d.omH);
        s.cullFront = bitOf(d.flags, 2);
        // The depth mode is bits 10 and 11. With omL = 0x30 (mode 0) a draw tests and writes, with
        // 0x830 (mode 2) it only tests, and with 0xC30 (mode 3) it does neither here.
        s.depthTest = bitOf(d.omL, 4) && bitsOf(d.omL, 10, 2) != 3;
        // Transparent (depth mode 2) and decal (3) surfaces never write depth; a
        // decal draw also runs in a pass whose depth is bound read-only.
        s.depthWrite = bitOf(d.omL, 5) && bitsOf(d.omL, 10, 2) < 2;
    }
    s.noDepthClip = bitOf(d.flags, 1);
    s.coverageAccumulate = bitOf(d.omL, 8);
    // Selects the render target format in rasterPipelineDesc, so it has to agree with the colour
    // target the pipeline draws into.
    s.highColor = bitOf(d.flags, 29);
    s.multisampling = multisampling;
    return s;
}

RasterModules RasterModules::embedded() {
    RasterModules m;
    m.vertexSmooth = blobWords("rasterVSSmooth");
    m.vertexFlat = blobWords("rasterVSFlat");
    m.pixelSmooth = blobWords("rasterPSSmooth");
    m.pixelSmoothMS = blobWords("rasterPSSmoothMS");
    m.pixelFlat = blobWords("rasterPSFlat");
    m.pixelFlatMS = blobWords("rasterPSFlatMS");
    return m;
}

std::pair<std::span<const u32>, std::span<const u32>> RasterModules::choose(const ShaderDescription& d,
                                                                            u32 sampleCount) const {
    // Only the pixel stage has multisample variants. Flags of 8 with 4 samples give vertexSmooth
    // and pixelSmoothMS; flags of 0 with 1 sample give vertexFlat and pixelFlat.
    const bool smooth = bitOf(d.flags, 3), ms = sampleCount >= 2;
    if (smooth) return {vertexSmooth, ms ? pixelSmoothMS : pixelSmooth};
    return {vertexFlat, ms ? pixelFlatMS : pixelFlat};
}

// The result borrows the shaders, the layout and the specialisation constants from the setup, so
// their storage must last until the device has created the pipeline.
grael::RenderGraphicsPipelineDesc rasterPipelineDesc(const RasterPipelineSetup& s) {
    grael::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = s.pipelineLayout;
    desc.vertexShader = s.vertexShader;
    desc.pixelShader = s.pixelShader;
    desc.depthFunction =
        s.depthTest ? grael::RenderComparisonFunction::LESS : grael::RenderComparisonFunction::ALWAYS;
    // Graphics APIs write depth only while the depth stage is enabled, so a draw that writes
    // without testing enables it too and passes every fragment with ALWAYS.
    desc.depthEnabled = s.depthTest || s.depthWrite;
    desc.depthWriteEnabled = s.depthWrite;
    desc.depthClipEnabled = !s.noDepthClip;
    desc.stencilEnabled = false;
    desc.multisampling = s.multisampling;
    desc.alphaToCoverageEnabled = false;
    desc.primitiveTopology = grael::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = s.cullFront ? grael::RenderCullMode::FRONT : grael::RenderCullMode::NONE;
    desc.frontFace = grael::RenderFrontFace::CLOCKWISE;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = s.highColor ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
    grael::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    if (s.blendsWithMemory) {
        // colour x blend alpha + destination x (1 - blend alpha), the alpha from output 1
        blend.blendEnabled = true;
        // These factors need dual-source blending: the pixel shader has to write a second colour
        // output, whose alpha is the weight.
        blend.srcBlend = grael::RenderBlend::SRC1_ALPHA;
        blend.dstBlend = grael::RenderBlend::INV_SRC1_ALPHA;
        blend.blendOp = grael::RenderBlendOperation::ADD;
    }
    // The destination alpha factor has no effect unless blending is on, so this enables it even
    // for draws that do not blend with memory. The colour factors stay as they were left above.
    if (s.coverageAccumulate) {
        blend.blendEnabled = true;
        blend.dstBlendAlpha = grael::RenderBlend::ONE;
    }
    desc.logicOpEnabled = false;
    desc.logicOp = grael::RenderLogicOperation::NOOP;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    desc.inputSlots = kInputSlots;
    desc.inputSlotsCount = 3;
    desc.inputElements = kInputElements;
    desc.inputElementsCount = 3;
    desc.specConstants = s.specConstants.data();
    desc.specConstantsCount = u32(s.specConstants.size());
    return desc;
}

std::unique_ptr<grael::RenderPipeline> RasterShader::createPipeline(const RasterPipelineSetup& setup) {
    return setup.device->createGraphicsPipeline(rasterPipelineDesc(setup));
}

RasterShader::RasterShader(grael::RenderDevice* d, const ShaderDescription& desc,
                           const grael::RenderPipelineLayout* pipelineLayout, grael::RenderShaderFormat shaderFormat,
                           const grael::RenderMultisampling& multisampling, const RasterSpecializer* specializer,
                           const RasterModules& modules, bool optimise, DxcShaderCompiler* dxcCompiler)
    : description(desc), device(d) {
    // This route bakes the constants into the text, so the specialiser, the modules and the
    // optimise switch go unused. Without a compiler there is no pipeline.
    if (shaderFormat == grael::RenderShaderFormat::DXIL) {
        if (dxcCompiler != nullptr) buildDxil(*dxcCompiler, pipelineLayout, multisampling);
        return;
    }
    if (shaderFormat != grael::RenderShaderFormat::SPIRV) return;

    // Reused for every build on a compile thread.
    thread_local RasterSpecConstant constants[5];
    thread_local std::vector<u32> vertexWords, pixelWords;
    constants[0] = {kSpecOtherModeL, desc.omL};
    constants[1] = {kSpecOtherModeH, desc.omH};
    constants[2] = {kSpecColorCombinerL, desc.ccL};
    constants[3] = {kSpecColorCombinerH, desc.ccH};
    constants[4] = {kSpecFlags, desc.flags};
    // Lives on the stack of the constructor; the setup only holds a span of it, which is enough
    // because createPipeline runs before the constructor returns.
    grael::RenderSpecConstant driverConstants[5];

    const auto [vertexModule, pixelModule] = modules.choose(desc, multisampling.sampleCount);
    std::span<const u32> vertexUsed = vertexModule, pixelUsed = pixelModule;
    std::span<const grael::RenderSpecConstant> pipelineConstants;
    if (vertexModule.empty() || pixelModule.empty()) return;
    if (specializer != nullptr) {
        std::string error;
        // Both stages get the same five constants. A failing vertex module skips the pixel module,
        // and one failure abandons the whole pipeline.
        if (!specializer->specialize(vertexModule, constants, optimise, vertexWords, error) ||
            !specializer->specialize(pixelModule, constants, optimise, pixelWords, error)) {
            KVN_LOG_ERROR_ONCE("[Prismo] A raster shader failed to specialise (%s); its draws stay on the ubershader.",
                               error.c_str());
            return;
        }
        // These spans view the thread's own vectors, so they hold good only until the next build
        // on the same thread.
        vertexUsed = vertexWords;
        pixelUsed = pixelWords;
    } else {
        // Only this branch fills pipelineConstants. After specialisation the span stays empty,
        // because the values are already in the modules.
        for (u32 i = 0; i < 5; i++) driverConstants[i] = {constants[i].id, constants[i].value};
        pipelineConstants = driverConstants;
    }

    // The size is passed in bytes while the span counts words: 100 words are passed as 400.
    auto vertexShader = device->createShader(vertexUsed.data(), vertexUsed.size_bytes(), "VSMain", shaderFormat);
    auto pixelShader = device->createShader(pixelUsed.data(), pixelUsed.size_bytes(), "PSMain", shaderFormat);
    if (!vertexShader || !pixelShader) return;
    RasterPipelineSetup setup = rasterPipelineSwitches(desc, multisampling);
    setup.device = device;
    setup.pipelineLayout = pipelineLayout;
    setup.vertexShader = vertexShader.get();
    setup.pixelShader = pixelShader.get();
    setup.specConstants = pipelineConstants;
    pipeline = createPipeline(setup);
}

// The description's text, compiled into a DXIL library per stage and linked with the
// prebuilt raster library of that stage. Compile and link errors leave through the caller.
void RasterShader::buildDxil(DxcShaderCompiler& dxc, const grael::RenderPipelineLayout* pipelineLayout,
                             const grael::RenderMultisampling& multisampling) {
    const auto [vertexText, pixelText] = generateShaderText(description);
    const std::span<const uint8_t> vertexLibrary = prebuiltDxil("rasterVSLibrary");
    const std::span<const uint8_t> pixelLibrary =
        prebuiltDxil(multisampling.sampleCount >= 2 ? "rasterPSLibraryMS" : "rasterPSLibrary");
    // Checked before compiling, so a missing library costs no compile work.
    if (vertexLibrary.empty() || pixelLibrary.empty()) return;
    std::unique_ptr<DxcBlob> vertexEntry, pixelEntry, vertexLib, pixelLib, vertexLinked, pixelLinked;
    // The generated text only declares RasterVS and RasterPS, so it is compiled to a library
    // target, which may leave them unresolved until the link below supplies their bodies.
    dxc.compile(vertexText, L"VSMain", L"lib_6_3", grael::RenderShaderFormat::DXIL, vertexEntry);
    dxc.compile(pixelText, L"PSMain", L"lib_6_3", grael::RenderShaderFormat::DXIL, pixelEntry);
    dxc.wrap(vertexLibrary.data(), vertexLibrary.size(), vertexLib);
    dxc.wrap(pixelLibrary.data(), pixelLibrary.size(), pixelLib);
    if (!vertexEntry || !pixelEntry || !vertexLib || !pixelLib) return;
    const DxcBlob* vertexParts[] = {vertexEntry.get(), vertexLib.get()};
    // The names pair up with the parts by position, so both arrays must keep the same order.
    const std::wstring vertexNames[] = {L"RasterVSEntry", L"RasterVSLibrary"};
    dxc.link(L"VSMain", L"vs_6_3", vertexParts, vertexNames, 2, vertexLinked);
    const DxcBlob* pixelParts[] = {pixelEntry.get(), pixelLib.get()};
    const std::wstring pixelNames[] = {L"RasterPSEntry", L"RasterPSLibrary"};
    dxc.link(L"PSMain", L"ps_6_3", pixelParts, pixelNames, 2, pixelLinked);
    if (!vertexLinked || !pixelLinked) return;
    const auto format = grael::RenderShaderFormat::DXIL;
    auto vertexShader = device->createShader(vertexLinked->data(), vertexLinked->size(), "VSMain", format);
    auto pixelShader = device->createShader(pixelLinked->data(), pixelLinked->size(), "PSMain", format);
    // No specialisation constants are set, since the description's words are literals in the
    // compiled text.
    RasterPipelineSetup setup = rasterPipelineSwitches(description, multisampling);
    setup.device = device;
    setup.pipelineLayout = pipelineLayout;
    setup.vertexShader = vertexShader.get();
    setup.pixelShader = pixelShader.get();
    pipeline = createPipeline(setup);
}

RasterShader::~RasterShader() = default;

} // namespace Prismo
