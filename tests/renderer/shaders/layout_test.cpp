// The shaders' view of every record shared with C++: member offsets and array
// strides read from the embedded modules' decorations, against offsetof/sizeof.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "prismo/records/draw_call.h"
#include "prismo/records/workload.h"
#include "shaders/gpu_formats.h"
#include "spirv/spirv_patch.h"
#include "prismo/shader_blobs.h"

namespace Prismo {
namespace {

// Checks that structs declared in the embedded SPIR-V modules have the same layout as the C++
// records written for them. A static table pairs a module and a struct name with the C++ size and
// member offsets; layoutsOf finds the module's blob and parses its decorations, and the first test
// compares the two sides row by row. The other two tests cover what the rows cannot show: the
// element stride of array members, and that the structured buffers are present as arrays at all.
// Adding, removing or reordering a member in a shared record means changing its row too.
struct Member {
    const char* name;
    size_t offset;
};

// One struct as one module sees it. The same C++ type may appear in several rows, as FbCommonCB
// does, because each module carries its own decorations.
struct Record {
    const char* module;
    // Struct name in the module (a constant buffer's block takes the buffer's name);
    // empty for the push-constant block.
    const char* record;
    size_t size;        // the C++ sizeof, compared with the array stride when the module has one
    // Lists the whole struct in the shader's declaration order, since the test matches members by
    // index.
    std::vector<Member> members;
};

// Takes the name and the offset from the same token, so a row cannot pair one field's name with
// another's offset. It also means the C++ field must be spelled as in the shader.
#define M(type, field) Member{#field, offsetof(type, field)}

// Returns a reference to a function-local static, so the table is built on the first call and
// stays valid for the callers' loops.
const std::vector<Record>& records() {
    // The four VI pixel shaders share one constant buffer.
    const std::vector<Member> viMembers = {
        M(VideoInterfaceCB, videoResolution), M(VideoInterfaceCB, textureResolution), M(VideoInterfaceCB, gamma),
        M(VideoInterfaceCB, screenFilter),    M(VideoInterfaceCB, sourceResolution),  M(VideoInterfaceCB, bloomStrength)};
    // The strings are the shader's names and need not match the C++ type: FrParams is checked
    // against FrameParams. Mat4's single member is written by hand as rows at offset 0. The rows
    // copy viMembers, so it need not outlive the call.
    static const std::vector<Record> table = {
        {"debugPS", "RDPParams", sizeof(RDPParams),
         {M(RDPParams, primColor), M(RDPParams, primLOD), M(RDPParams, primDepth), M(RDPParams, envColor),
          M(RDPParams, fogColor), M(RDPParams, blendColor), M(RDPParams, keyCenter), M(RDPParams, keyScale),
          M(RDPParams, convertK)}},
        {"debugPS", "RDPTile", sizeof(RDPTile),
         {M(RDPTile, fmt), M(RDPTile, siz), M(RDPTile, stride), M(RDPTile, address), M(RDPTile, palette),
          M(RDPTile, masks), M(RDPTile, maskt), M(RDPTile, shifts), M(RDPTile, shiftt), M(RDPTile, uls),
          M(RDPTile, ult), M(RDPTile, lrs), M(RDPTile, lrt), M(RDPTile, cms), M(RDPTile, cmt),
          M(RDPTile, nativeSampler)}},
        {"debugPS", "GPUTile", sizeof(GPUTile),
         {M(GPUTile, ulScale), M(GPUTile, tcScale), M(GPUTile, texelShift), M(GPUTile, texelMask),
          M(GPUTile, textureIndex), M(GPUTile, textureDimensions), M(GPUTile, flags)}},
        {"debugPS", "RenderIndices", sizeof(RenderIndices),
         {M(RenderIndices, instanceIndex), M(RenderIndices, faceIndicesStart), M(RenderIndices, rdpTileIndex),
          M(RenderIndices, rdpTileCount), M(RenderIndices, highlightColor)}},
        {"debugPS", "FrParams", sizeof(FrameParams),
         {M(FrameParams, frameCount), M(FrameParams, viewUbershaders), M(FrameParams, ditherNoiseStrength)}},
        {"debugPS", "FbParams", sizeof(FramebufferParams),
         {M(FramebufferParams, resolution), M(FramebufferParams, resolutionScale),
          M(FramebufferParams, horizontalMisalignment)}},
        {"rspProcessCS", "RSPViewport", sizeof(RSPViewport), {M(RSPViewport, scale), M(RSPViewport, translate)}},
        {"rspProcessCS", "RSPFog", sizeof(RSPFog), {M(RSPFog, mul), M(RSPFog, offset)}},
        {"rspProcessCS", "RSPLight", sizeof(RSPLight),
         {M(RSPLight, posDir), M(RSPLight, col), M(RSPLight, colc), M(RSPLight, kc), M(RSPLight, kl),
          M(RSPLight, kq)}},
        {"rspProcessCS", "RSPLookAt", sizeof(RSPLookAt), {M(RSPLookAt, x), M(RSPLookAt, y)}},
        {"rspProcessCS", "Mat4", sizeof(Mat4), {Member{"rows", 0}}},
        {"textureCopyPS", "", sizeof(TextureCopyCB), {M(TextureCopyCB, uvScroll), M(TextureCopyCB, uvScale)}},
        {"textureResolve4PS", "", sizeof(TextureCopyCB), {M(TextureCopyCB, uvScroll), M(TextureCopyCB, uvScale)}},
        {"rtCopyColorToDepthPS", "", sizeof(RenderTargetCopyCB), {M(RenderTargetCopyCB, usesHDR)}},
        {"rtCopyColorToDepthMS4PS", "", sizeof(RenderTargetCopyCB), {M(RenderTargetCopyCB, usesHDR)}},
        {"fbChangesDrawColorPS", "", sizeof(FbChangesDrawCommonCB), {M(FbChangesDrawCommonCB, Resolution)}},
        {"fbChangesDrawDepthPS", "", sizeof(FbChangesDrawCommonCB), {M(FbChangesDrawCommonCB, Resolution)}},
        {"fbReadAnyChangesCS", "", sizeof(FbCommonCB),
         {M(FbCommonCB, offset), M(FbCommonCB, resolution), M(FbCommonCB, fmt), M(FbCommonCB, siz),
          M(FbCommonCB, ditherPattern), M(FbCommonCB, ditherRandomSeed), M(FbCommonCB, usesHDR),
          M(FbCommonCB, keepUntouched)}},
        {"fbWriteColorCS", "", sizeof(FbCommonCB),
         {M(FbCommonCB, offset), M(FbCommonCB, resolution), M(FbCommonCB, fmt), M(FbCommonCB, siz),
          M(FbCommonCB, ditherPattern), M(FbCommonCB, ditherRandomSeed), M(FbCommonCB, usesHDR),
          M(FbCommonCB, keepUntouched)}},
        {"fbReinterpretCS", "", sizeof(FbReinterpretCB),
         {M(FbReinterpretCB, resolution), M(FbReinterpretCB, sampleScale), M(FbReinterpretCB, srcSiz),
          M(FbReinterpretCB, srcFmt), M(FbReinterpretCB, dstSiz), M(FbReinterpretCB, dstFmt),
          M(FbReinterpretCB, tlutFormat), M(FbReinterpretCB, ditherPattern), M(FbReinterpretCB, ditherRandomSeed),
          M(FbReinterpretCB, ditherOffset), M(FbReinterpretCB, usesHDR)}},
        {"rspSmoothNormalCS", "", sizeof(RSPSmoothNormalCB),
         {M(RSPSmoothNormalCB, indexStart), M(RSPSmoothNormalCB, indexCount)}},
        {"textureDecodeCS", "", sizeof(TextureDecodeCB),
         {M(TextureDecodeCB, Resolution), M(TextureDecodeCB, fmt), M(TextureDecodeCB, siz),
          M(TextureDecodeCB, address), M(TextureDecodeCB, stride), M(TextureDecodeCB, tlut),
          M(TextureDecodeCB, palette)}},
        {"boxFilterCS", "", sizeof(BoxFilterCB),
         {M(BoxFilterCB, Resolution), M(BoxFilterCB, ResolutionScale), M(BoxFilterCB, Misalignment)}},
        {"bicubicScalingCS", "", sizeof(BicubicCB), {M(BicubicCB, InputResolution), M(BicubicCB, OutputResolution)}},
        {"gaussianFilterRGB3x3CS", "", sizeof(TextureCB), {M(TextureCB, TextureSize), M(TextureCB, TexelSize)}},
        {"histogramAverageCS", "", sizeof(HistogramAverageCB),
         {M(HistogramAverageCB, pixelCount), M(HistogramAverageCB, minLuminance),
          M(HistogramAverageCB, luminanceRange), M(HistogramAverageCB, timeDelta), M(HistogramAverageCB, tau)}},
        {"histogramSetCS", "", sizeof(HistogramSetCB), {M(HistogramSetCB, luminanceValue)}},
        {"luminanceHistogramCS", "", sizeof(LuminanceHistogramCB),
         {M(LuminanceHistogramCB, inputWidth), M(LuminanceHistogramCB, inputHeight),
          M(LuminanceHistogramCB, minLuminance), M(LuminanceHistogramCB, oneOverLuminanceRange)}},
        {"rspProcessCS", "", sizeof(RSPProcessCB),
         {M(RSPProcessCB, vertexStart), M(RSPProcessCB, vertexCount), M(RSPProcessCB, prevFrameWeight),
          M(RSPProcessCB, curFrameWeight)}},
        {"rspModifyCS", "", sizeof(RSPModifyCB), {M(RSPModifyCB, modifyCount)}},
        {"rspVertexTestZCS", "", sizeof(RSPVertexTestZCB),
         {M(RSPVertexTestZCB, resolutionScale), M(RSPVertexTestZCB, vertexIndex), M(RSPVertexTestZCB, srcIndexStart),
          M(RSPVertexTestZCB, dstIndexStart), M(RSPVertexTestZCB, indexCount)}},
        {"rspVertexTestZMSCS", "", sizeof(RSPVertexTestZCB),
         {M(RSPVertexTestZCB, resolutionScale), M(RSPVertexTestZCB, vertexIndex), M(RSPVertexTestZCB, srcIndexStart),
          M(RSPVertexTestZCB, dstIndexStart), M(RSPVertexTestZCB, indexCount)}},
        {"rspWorldCS", "", sizeof(RSPWorldCB),
         {M(RSPWorldCB, vertexStart), M(RSPWorldCB, vertexCount), M(RSPWorldCB, prevFrameWeight),
          M(RSPWorldCB, curFrameWeight)}},
        {"bloomCS", "", sizeof(BloomCB), {M(BloomCB, InputSize), M(BloomCB, OutputSize), M(BloomCB, Mode)}},
        {"videoInterfacePS", "", sizeof(VideoInterfaceCB), viMembers},
        {"videoInterfacePixelPS", "", sizeof(VideoInterfaceCB), viMembers},
        {"videoInterfacePlainPS", "", sizeof(VideoInterfaceCB), viMembers},
        {"videoInterfacePixelPlainPS", "", sizeof(VideoInterfaceCB), viMembers},
    };
    return table;
}

#undef M

// Parses the module afresh on each call; callers keep the result in a local because the struct
// pointers they look up point into it.
spirv::ModuleLayouts layoutsOf(const char* module) {
    const ShaderBlob* blob = findShaderBlob(module);
    // An unknown module gives empty layouts, in which no struct is found. The table test asserts
    // the blob first, so a missing module is told apart from a missing record.
    if (blob == nullptr) return {};
    // The blob's size is in bytes while SPIR-V is a stream of 32-bit words: the 20-byte header
    // alone is 5 words.
    return spirv::readLayouts(std::span<const uint32_t>(blob->spirv, blob->spirvSize / 4));
}

TEST(ShaderLayout, SharedRecordsMatchTheirCppLayouts) {
    for (const Record& r : records()) {
        // Names the row in failure messages, since the assertions below are shared by the whole
        // table.
        SCOPED_TRACE(std::string(r.module) + " " + (r.record[0] ? r.record : "push constants"));
        ASSERT_NE(findShaderBlob(r.module), nullptr);
        const spirv::ModuleLayouts layouts = layoutsOf(r.module);
        // A push-constant block is looked up by its role, so its name in the module plays no part.
        const spirv::StructLayout* s = r.record[0] ? layouts.findStruct(r.record) : layouts.pushConstants();
        // Guards the dereferences below. A failed ASSERT leaves the whole test, so later rows are
        // not checked in that run.
        ASSERT_NE(s, nullptr) << "the module declares no such record";
        // Must hold before the loop, which indexes both lists with one counter. It also catches a
        // member appended on one side only, which moves no other offset.
        ASSERT_EQ(s->memberNames.size(), r.members.size()) << "member count";
        for (size_t i = 0; i < r.members.size(); i++) {
            // Offsets alone would agree if two members of equal size were swapped; comparing names
            // by position catches that.
            EXPECT_EQ(s->memberNames[i], r.members[i].name) << "member " << i;
            // The offset is optional in the parsed layout, so its presence is asserted before it
            // is dereferenced.
            ASSERT_TRUE(s->memberOffsets[i].has_value()) << r.members[i].name << " has no Offset";
            EXPECT_EQ(*s->memberOffsets[i], r.members[i].offset) << r.members[i].name;
        }
        // Arrays of the record (structured buffers) step by the C++ size.
        if (r.record[0] && layouts.structArrayStrides.count(r.record)) {
            // Member offsets cannot reveal a wrong stride: if it were 4 bytes short, element 0
            // would still read correctly and element n would be read 4n bytes too early.
            // Push-constant rows have no array and skip this.
            EXPECT_EQ(layouts.structArrayStrides.at(r.record), r.size) << "array stride";
        }
    }
}

// Every float or int array member of a shared record steps by 4 bytes, as in C++.
TEST(ShaderLayout, ArrayMembersAreTightlyPacked) {
    // Both modules are searched for all six names, and a name that a module does not declare is
    // passed over.
    for (const char* module : {"debugPS", "rspProcessCS"}) {
        const spirv::ModuleLayouts layouts = layoutsOf(module);
        for (const char* name : {"RDPParams", "RDPTile", "GPUTile", "RSPViewport", "RSPLight", "RSPLookAt"}) {
            const spirv::StructLayout* s = layouts.findStruct(name);
            if (s == nullptr) continue;
            for (size_t i = 0; i < s->memberTypes.size(); i++) {
                // Strides are keyed by type, so looking up the member's type also tells arrays
                // from other members: those without an entry are skipped.
                auto stride = layouts.arrayStrides.find(s->memberTypes[i]);
                if (stride != layouts.arrayStrides.end()) {
                    // Constant-buffer rules can round each array element up to 16 bytes, which
                    // would spread four floats over 64 bytes where C++ uses 16.
                    EXPECT_EQ(stride->second, 4u) << name << "." << s->memberNames[i];
                }
            }
        }
    }
}

// A structured buffer whose record the layout table names must actually be in the
// module as an array, or the stride comparison above proves nothing.
TEST(ShaderLayout, StructuredBuffersOfSharedRecordsAreDeclared) {
    const spirv::ModuleLayouts debug = layoutsOf("debugPS");
    // The stride check in the table test is silent when a record has no array entry, so presence
    // is required here. FrParams and FbParams are in the same module but are not expected as
    // arrays.
    for (const char* name : {"RDPParams", "RDPTile", "GPUTile", "RenderIndices"})
        EXPECT_TRUE(debug.structArrayStrides.count(name)) << name;
    const spirv::ModuleLayouts rsp = layoutsOf("rspProcessCS");
    // These are the named rspProcessCS rows of the table; its remaining row is the push-constant
    // block, which has no stride to compare.
    for (const char* name : {"RSPViewport", "RSPFog", "RSPLight", "RSPLookAt", "Mat4"})
        EXPECT_TRUE(rsp.structArrayStrides.count(name)) << name;
}

} // namespace
} // namespace Prismo
