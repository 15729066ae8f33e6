// The Direct3D 12 back end's translations and rules, without a device.
#include "d3d12/d3d12_command_list.h"
#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_query_pool.h"
#include "d3d12/d3d12_raytracing.h"
#include "d3d12/d3d12_text.h"

#include <gtest/gtest.h>

namespace grael {
namespace {

using F = RenderFormat;

// Every value of the interface's format table and the DXGI format it stands for.
TEST(D3D12Formats, EveryValueOfTheTable) {
    // Rows follow the numeric order of RenderFormat, because the loop below takes the row index as
    // the expected enum value.
    const struct {
        F format;
        DXGI_FORMAT dxgi;
    } table[] = {
        {F::UNKNOWN, DXGI_FORMAT_UNKNOWN},
        {F::R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_TYPELESS}, {F::R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT},
        {F::R32G32B32A32_UINT, DXGI_FORMAT_R32G32B32A32_UINT}, {F::R32G32B32A32_SINT, DXGI_FORMAT_R32G32B32A32_SINT},
        {F::R32G32B32_TYPELESS, DXGI_FORMAT_R32G32B32_TYPELESS}, {F::R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32_FLOAT},
        {F::R32G32B32_UINT, DXGI_FORMAT_R32G32B32_UINT}, {F::R32G32B32_SINT, DXGI_FORMAT_R32G32B32_SINT},
        {F::R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_TYPELESS}, {F::R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
        {F::R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM}, {F::R16G16B16A16_UINT, DXGI_FORMAT_R16G16B16A16_UINT},
        {F::R16G16B16A16_SNORM, DXGI_FORMAT_R16G16B16A16_SNORM}, {F::R16G16B16A16_SINT, DXGI_FORMAT_R16G16B16A16_SINT},
        {F::R32G32_TYPELESS, DXGI_FORMAT_R32G32_TYPELESS}, {F::R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT},
        {F::R32G32_UINT, DXGI_FORMAT_R32G32_UINT}, {F::R32G32_SINT, DXGI_FORMAT_R32G32_SINT},
        {F::R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_TYPELESS}, {F::R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
        {F::R8G8B8A8_UINT, DXGI_FORMAT_R8G8B8A8_UINT}, {F::R8G8B8A8_SNORM, DXGI_FORMAT_R8G8B8A8_SNORM},
        {F::R8G8B8A8_SINT, DXGI_FORMAT_R8G8B8A8_SINT}, {F::B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
        {F::R16G16_TYPELESS, DXGI_FORMAT_R16G16_TYPELESS}, {F::R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT},
        {F::R16G16_UNORM, DXGI_FORMAT_R16G16_UNORM}, {F::R16G16_UINT, DXGI_FORMAT_R16G16_UINT},
        {F::R16G16_SNORM, DXGI_FORMAT_R16G16_SNORM}, {F::R16G16_SINT, DXGI_FORMAT_R16G16_SINT},
        {F::R32_TYPELESS, DXGI_FORMAT_R32_TYPELESS}, {F::D32_FLOAT, DXGI_FORMAT_D32_FLOAT},
        // Typeless, so that one resource takes depth-stencil and shader views.
        {F::D32_FLOAT_S8_UINT, DXGI_FORMAT_R32G8X24_TYPELESS},
        {F::R32_FLOAT, DXGI_FORMAT_R32_FLOAT}, {F::R32_UINT, DXGI_FORMAT_R32_UINT}, {F::R32_SINT, DXGI_FORMAT_R32_SINT},
        {F::R8G8_TYPELESS, DXGI_FORMAT_R8G8_TYPELESS}, {F::R8G8_UNORM, DXGI_FORMAT_R8G8_UNORM},
        {F::R8G8_UINT, DXGI_FORMAT_R8G8_UINT}, {F::R8G8_SNORM, DXGI_FORMAT_R8G8_SNORM}, {F::R8G8_SINT, DXGI_FORMAT_R8G8_SINT},
        {F::R16_TYPELESS, DXGI_FORMAT_R16_TYPELESS}, {F::R16_FLOAT, DXGI_FORMAT_R16_FLOAT}, {F::D16_UNORM, DXGI_FORMAT_D16_UNORM},
        {F::R16_UNORM, DXGI_FORMAT_R16_UNORM}, {F::R16_UINT, DXGI_FORMAT_R16_UINT}, {F::R16_SNORM, DXGI_FORMAT_R16_SNORM},
        {F::R16_SINT, DXGI_FORMAT_R16_SINT}, {F::R8_TYPELESS, DXGI_FORMAT_R8_TYPELESS}, {F::R8_UNORM, DXGI_FORMAT_R8_UNORM},
        {F::R8_UINT, DXGI_FORMAT_R8_UINT}, {F::R8_SNORM, DXGI_FORMAT_R8_SNORM}, {F::R8_SINT, DXGI_FORMAT_R8_SINT},
        {F::BC1_TYPELESS, DXGI_FORMAT_BC1_TYPELESS}, {F::BC1_UNORM, DXGI_FORMAT_BC1_UNORM},
        {F::BC1_UNORM_SRGB, DXGI_FORMAT_BC1_UNORM_SRGB}, {F::BC2_TYPELESS, DXGI_FORMAT_BC2_TYPELESS},
        {F::BC2_UNORM, DXGI_FORMAT_BC2_UNORM}, {F::BC2_UNORM_SRGB, DXGI_FORMAT_BC2_UNORM_SRGB},
        {F::BC3_TYPELESS, DXGI_FORMAT_BC3_TYPELESS}, {F::BC3_UNORM, DXGI_FORMAT_BC3_UNORM},
        {F::BC3_UNORM_SRGB, DXGI_FORMAT_BC3_UNORM_SRGB}, {F::BC4_TYPELESS, DXGI_FORMAT_BC4_TYPELESS},
        {F::BC4_UNORM, DXGI_FORMAT_BC4_UNORM}, {F::BC4_SNORM, DXGI_FORMAT_BC4_SNORM}, {F::BC5_TYPELESS, DXGI_FORMAT_BC5_TYPELESS},
        {F::BC5_UNORM, DXGI_FORMAT_BC5_UNORM}, {F::BC5_SNORM, DXGI_FORMAT_BC5_SNORM}, {F::BC6H_TYPELESS, DXGI_FORMAT_BC6H_TYPELESS},
        {F::BC6H_UF16, DXGI_FORMAT_BC6H_UF16}, {F::BC6H_SF16, DXGI_FORMAT_BC6H_SF16}, {F::BC7_TYPELESS, DXGI_FORMAT_BC7_TYPELESS},
        {F::BC7_UNORM, DXGI_FORMAT_BC7_UNORM}, {F::BC7_UNORM_SRGB, DXGI_FORMAT_BC7_UNORM_SRGB},
    };
    // 75 rows cover the values 0 to 74. The index check is an ASSERT, so a gap, duplicate or
    // reordering in the enum stops the test at the first row that is off; the conversion check is
    // an EXPECT, so one run lists every wrong mapping.
    ASSERT_EQ(std::size(table), 75u);
    for (uint32_t i = 0; i < std::size(table); i++) {
        ASSERT_EQ(uint32_t(table[i].format), i) << "table row " << i;
        EXPECT_EQ(toDXGI(table[i].format), table[i].dxgi) << "format " << i;
    }
    // 75 is the first value past the table. It and the largest 32-bit value must both give all
    // ones, which differs from the 0 of DXGI_FORMAT_UNKNOWN, so an invalid format stays
    // distinguishable from UNKNOWN.
    EXPECT_EQ(uint32_t(toDXGI(F(75))), 0xFFFFFFFFu);
    EXPECT_EQ(uint32_t(toDXGI(F(0xFFFFFFFFu))), 0xFFFFFFFFu);
}

// Both view functions take the DXGI resource format, so each row goes through toDXGI first.
// D32_FLOAT_S8_UINT becomes R32G8X24_TYPELESS there, and a view then has to say how those bits are
// read: R32_FLOAT_X8X24_TYPELESS for depth in a shader, D32_FLOAT_S8X24_UINT for depth-stencil. A
// colour format such as R8G8B8A8_UNORM passes through both functions unchanged.
TEST(D3D12Formats, DepthFormatsAndTheirViews) {
    const struct {
        F format;
        DXGI_FORMAT shaderView, depthView;
    } table[] = {
        {F::D32_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_D32_FLOAT},
        {F::D32_FLOAT_S8_UINT, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS, DXGI_FORMAT_D32_FLOAT_S8X24_UINT},
        {F::D16_UNORM, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM},
        {F::R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
    };
    for (const auto& row : table) {
        EXPECT_EQ(toShaderViewFormat(toDXGI(row.format)), row.shaderView) << uint32_t(row.format);
        EXPECT_EQ(toDepthViewFormat(toDXGI(row.format)), row.depthView) << uint32_t(row.format);
    }
}

// Three bits per component, r lowest, and the always-set bit 0x1000: 0 to 3 read memory
// components, 4 and 5 force 0 and 1.
TEST(D3D12Convert, ComponentMappings) {
    using S = RenderSwizzle;
    // IDENTITY depends on its position: it encodes 0 in r, 1 in g, 2 in b and 3 in a. For B, G, R,
    // ONE the sum is 0x1000 + 2 + 8 + 0 + 0xA00 = 0x1A0A. The last row holds a swizzle outside the
    // enum, which has to act as IDENTITY and so gives 0x1688 again.
    const struct {
        RenderComponentMapping mapping;
        uint32_t encoded;
    } table[] = {
        {{S::IDENTITY, S::IDENTITY, S::IDENTITY, S::IDENTITY}, 0x1000 | 0 | 1 << 3 | 2 << 6 | 3 << 9},   // 0x1688
        {{S::B, S::G, S::R, S::ONE}, 0x1000 | 2 | 1 << 3 | 0 << 6 | 5 << 9},                             // 0x1A0A
        {{S::ZERO, S::ONE, S::A, S::R}, 0x1000 | 4 | 5 << 3 | 3 << 6 | 0 << 9},
        {{RenderSwizzle(9), S::IDENTITY, S::IDENTITY, S::IDENTITY}, 0x1688},
    };
    // Ties the shift expressions of the table to literal values, so a slip in the table's own
    // arithmetic can't go unnoticed.
    EXPECT_EQ(table[0].encoded, 0x1688u);
    EXPECT_EQ(table[1].encoded, 0x1A0Au);
    for (const auto& row : table) EXPECT_EQ(toShader4ComponentMapping(row.mapping), row.encoded);
}

TEST(D3D12Convert, BufferBarrierStates) {
    using namespace RenderBarrierStage;
    constexpr uint32_t R = RenderBufferAccess::READ, W = RenderBufferAccess::WRITE;
    // The rows fix which input wins. The acceleration structure flag decides even for a plain
    // graphics read. Copy states need COPY as the sole stage: COPY | GRAPHICS gives COMMON. A
    // compute write reaches UNORDERED_ACCESS only with the matching flag. For reads by graphics
    // alone the usage flags decide, and CONSTANT goes before INDEX when both are set. Graphics and
    // compute together give both shader-read bits, 0x40 | 0x80 = 0xC0.
    const struct {
        uint32_t stages, access, flags;
        D3D12_RESOURCE_STATES state;
    } table[] = {
        {GRAPHICS, R, RenderBufferFlag::ACCELERATION_STRUCTURE, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE},
        {COPY, W, 0, D3D12_RESOURCE_STATE_COPY_DEST},
        {COPY, R, RenderBufferFlag::UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE},
        {COMPUTE, R | W, RenderBufferFlag::UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
        {COMPUTE, R | W, 0, D3D12_RESOURCE_STATE_COMMON},
        {GRAPHICS | COMPUTE, R, 0, D3D12_RESOURCE_STATES(0x40 | 0x80)},
        {GRAPHICS, R, RenderBufferFlag::VERTEX, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER},
        {GRAPHICS, R, RenderBufferFlag::CONSTANT | RenderBufferFlag::INDEX, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER},
        {GRAPHICS, R, RenderBufferFlag::INDEX, D3D12_RESOURCE_STATE_INDEX_BUFFER},
        {GRAPHICS, R, RenderBufferFlag::STORAGE, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE},
        {COMPUTE, R, 0, D3D12_RESOURCE_STATE_COMMON}, // reads by compute alone
        {COPY | GRAPHICS, R, 0, D3D12_RESOURCE_STATE_COMMON},
    };
    for (const auto& row : table) {
        EXPECT_EQ(toBufferState(row.stages, row.access, row.flags), row.state)
            << row.stages << " " << row.access << " " << row.flags;
    }
}

TEST(D3D12Convert, TextureBarrierStates) {
    using L = RenderTextureLayout;
    using namespace RenderBarrierStage;
    // The layout picks the state, and the other columns matter in two cases. GENERAL needs the
    // UNORDERED_ACCESS flag, and STORAGE alone leaves it at COMMON. SHADER_READ narrows to 0x80
    // for graphics or 0x40 for compute; with both stages, or with neither as in the COPY row, it
    // gives 0xC0. DEPTH_READ adds both shader bits to 0x20, so the texture can be depth-tested and
    // sampled at once. PRESENT, UNKNOWN and the out-of-range 42 all end in COMMON.
    const struct {
        L layout;
        uint32_t stages, flags;
        D3D12_RESOURCE_STATES state;
    } table[] = {
        {L::GENERAL, COMPUTE, RenderTextureFlag::UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
        {L::GENERAL, COMPUTE, RenderTextureFlag::STORAGE, D3D12_RESOURCE_STATE_COMMON},
        {L::SHADER_READ, GRAPHICS, 0, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE},
        {L::SHADER_READ, COMPUTE, 0, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE},
        {L::SHADER_READ, GRAPHICS | COMPUTE, 0, D3D12_RESOURCE_STATES(0xC0)},
        {L::SHADER_READ, COPY, 0, D3D12_RESOURCE_STATES(0xC0)},
        {L::COLOR_WRITE, GRAPHICS, 0, D3D12_RESOURCE_STATE_RENDER_TARGET},
        {L::DEPTH_WRITE, GRAPHICS, 0, D3D12_RESOURCE_STATE_DEPTH_WRITE},
        {L::DEPTH_READ, GRAPHICS, 0, D3D12_RESOURCE_STATES(0x20 | 0x40 | 0x80)},
        {L::COPY_SOURCE, COPY, 0, D3D12_RESOURCE_STATE_COPY_SOURCE},
        {L::COPY_DEST, COPY, 0, D3D12_RESOURCE_STATE_COPY_DEST},
        {L::RESOLVE_SOURCE, GRAPHICS, 0, D3D12_RESOURCE_STATE_RESOLVE_SOURCE},
        {L::RESOLVE_DEST, GRAPHICS, 0, D3D12_RESOURCE_STATE_RESOLVE_DEST},
        {L::PRESENT, GRAPHICS, 0, D3D12_RESOURCE_STATE_COMMON},
        {L::UNKNOWN, GRAPHICS, 0, D3D12_RESOURCE_STATE_COMMON},
        {L(42), GRAPHICS, 0, D3D12_RESOURCE_STATE_COMMON},
    };
    for (const auto& row : table) EXPECT_EQ(toTextureState(row.layout, row.stages, row.flags), row.state) << uint32_t(row.layout);
}

TEST(D3D12Convert, Samplers) {
    RenderSamplerDesc d;
    d.minFilter = RenderFilter::LINEAR;
    d.magFilter = RenderFilter::NEAREST;
    d.mipmapMode = RenderMipmapMode::LINEAR;
    d.addressU = RenderTextureAddressMode::MIRROR_ONCE;
    // UNKNOWN and a value outside the enum are two different bad inputs, and both must fall back
    // to WRAP.
    d.addressV = RenderTextureAddressMode::UNKNOWN;
    d.addressW = RenderTextureAddressMode(9);
    // Anisotropy and comparison are given values here while their enable switches are still
    // untouched, so the first conversion shows that the values alone have no effect.
    d.maxAnisotropy = 8;
    d.comparisonFunc = RenderComparisonFunction::GREATER;
    d.borderColor = RenderBorderColor::OPAQUE_BLACK;
    D3D12_SAMPLER_DESC s = toD3D12(d);
    // Linear minification contributes 0x10, point magnification 0 and linear mip selection 0x01.
    EXPECT_EQ(s.Filter, D3D12_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR); // 0x11
    EXPECT_EQ(s.AddressU, D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE);
    EXPECT_EQ(s.AddressV, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    EXPECT_EQ(s.AddressW, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    EXPECT_EQ(s.MaxAnisotropy, 1u); // without anisotropy
    EXPECT_EQ(s.ComparisonFunc, D3D12_COMPARISON_FUNC_NEVER); // without comparison
    EXPECT_EQ(s.BorderColor[3], 1.0f);
    EXPECT_EQ(s.BorderColor[0], 0.0f);
    // With anisotropy on, the separate min, mag and mip choices no longer count: the filter is
    // 0x55, and comparison adds 0x80 to make 0xD5. The values set earlier now come through.
    d.anisotropyEnabled = true;
    d.comparisonEnabled = true;
    s = toD3D12(d);
    EXPECT_EQ(s.Filter, D3D12_FILTER_COMPARISON_ANISOTROPIC); // 0xD5
    EXPECT_EQ(s.MaxAnisotropy, 8u);
    EXPECT_EQ(s.ComparisonFunc, D3D12_COMPARISON_FUNC_GREATER);
}

TEST(D3D12Convert, BlendFactorsAndLogicOps) {
    // D3D12_BLEND has no values 12 and 13, so the rows sit on both sides of that gap, at 11 and
    // 14. A constant offset from RenderBlend would fail on one side. UNKNOWN and the out-of-range
    // 18 become ZERO, which is a valid factor.
    const struct {
        RenderBlend blend;
        D3D12_BLEND d3d;
    } blends[] = {{RenderBlend::ZERO, D3D12_BLEND(1)},           {RenderBlend::SRC_ALPHA_SAT, D3D12_BLEND(11)},
                  {RenderBlend::BLEND_FACTOR, D3D12_BLEND(14)},  {RenderBlend::INV_BLEND_FACTOR, D3D12_BLEND(15)},
                  {RenderBlend::SRC1_COLOR, D3D12_BLEND(16)},    {RenderBlend::INV_SRC1_ALPHA, D3D12_BLEND(19)},
                  {RenderBlend::UNKNOWN, D3D12_BLEND_ZERO},      {RenderBlend(18), D3D12_BLEND_ZERO}};
    for (const auto& row : blends) EXPECT_EQ(toD3D12(row.blend), row.d3d) << uint32_t(row.blend);
    EXPECT_EQ(toD3D12(RenderLogicOperation::CLEAR), D3D12_LOGIC_OP_CLEAR);
    EXPECT_EQ(toD3D12(RenderLogicOperation::NOOP), D3D12_LOGIC_OP_NOOP); // 5 becomes 4
    EXPECT_EQ(toD3D12(RenderLogicOperation::OR_INVERTED), D3D12_LOGIC_OP_OR_INVERTED);
    EXPECT_EQ(toD3D12(RenderLogicOperation(17)), D3D12_LOGIC_OP_CLEAR);
    EXPECT_EQ(toD3D12(RenderBlendOperation::MAX), D3D12_BLEND_OP_MAX);
    EXPECT_EQ(toD3D12(RenderBlendOperation::UNKNOWN), D3D12_BLEND_OP_ADD);
    // Direct3D 12 names the wrapping form plain DECR; the clamping one is DECR_SAT.
    EXPECT_EQ(toD3D12(RenderStencilOp::DECREMENT_AND_WRAP), D3D12_STENCIL_OP_DECR);
    EXPECT_EQ(toD3D12(RenderComparisonFunction::UNKNOWN), D3D12_COMPARISON_FUNC_NEVER);
    // A topology type names only the kind of primitive, so fans and strips collapse into TRIANGLE
    // and LINE.
    EXPECT_EQ(toTopologyType(RenderPrimitiveTopology::TRIANGLE_FAN), D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
    EXPECT_EQ(toTopologyType(RenderPrimitiveTopology::LINE_STRIP), D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);
    EXPECT_EQ(toTopologyType(RenderPrimitiveTopology::UNKNOWN), D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED);
}

// Capabilities from the answers of the three feature queries, each answered both ways.
TEST(D3D12Capabilities, FromFeatureQueryAnswers) {
    // The first seven columns are inputs, the last six the expected capabilities. Row three pairs
    // failed queries with data that would otherwise enable everything, so data from a failed query
    // must be ignored. Row two shows that resolveModes follows the options2 query alone, not the
    // sample position tier. Ray tracing tier 1_0 gives raytracing without state updates, which
    // need 1_1. Memory of 0x20000000 bytes, 512 MiB, does not give preferHDR, but one byte more
    // does.
    const struct {
        bool options2;
        D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER tier;
        bool options5;
        D3D12_RAYTRACING_TIER raytracing;
        bool architecture1, uma;
        uint64_t memory;
        bool sampleLocations, resolveModes, rt, rtUpdate, umaOut, hdr;
    } table[] = {
        {true, D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_1, true, D3D12_RAYTRACING_TIER_1_0, true, true, 0x20000001,
         true, true, true, false, true, true},
        {true, D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_NOT_SUPPORTED, true, D3D12_RAYTRACING_TIER_1_1, true, false,
         0x20000000, false, true, true, true, false, false},
        {false, D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_2, false, D3D12_RAYTRACING_TIER_1_1, false, true, 8ull << 30,
         false, false, false, false, false, true},
        {true, D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_2, true, D3D12_RAYTRACING_TIER_NOT_SUPPORTED, true, false, 0,
         true, true, false, false, false, false},
    };
    for (const auto& row : table) {
        // A fresh object for each row, so no answer carries over from the row before.
        D3D12FeatureAnswers a;
        a.options2 = row.options2;
        a.options2Data.ProgrammableSamplePositionsTier = row.tier;
        a.options5 = row.options5;
        a.options5Data.RaytracingTier = row.raytracing;
        a.architecture1 = row.architecture1;
        a.architecture1Data.UMA = row.uma;
        RenderDeviceCapabilities caps;
        fillCapabilities(a, row.memory, caps);
        EXPECT_EQ(caps.sampleLocations, row.sampleLocations);
        EXPECT_EQ(caps.resolveModes, row.resolveModes);
        EXPECT_EQ(caps.raytracing, row.rt);
        EXPECT_EQ(caps.raytracingStateUpdate, row.rtUpdate);
        EXPECT_EQ(caps.uma, row.umaOut);
        // The upload heap capability has no column of its own, because it is expected to match uma
        // in each row.
        EXPECT_EQ(caps.gpuUploadHeap, row.umaOut);
        EXPECT_EQ(caps.preferHDR, row.hdr);
    }
}

TEST(D3D12Rules, ShaderRecordsFootprintsAndTimestamps) {
    // A record is a 32-byte shader identifier plus 8 bytes for each argument, rounded up to a
    // multiple of 64. Four arguments fill 64 bytes exactly, while a fifth makes 72 and moves the
    // stride to 128.
    EXPECT_EQ(shaderRecordStride(0), 64u);
    EXPECT_EQ(shaderRecordStride(3), 64u);  // 32 + 24
    EXPECT_EQ(shaderRecordStride(4), 64u);  // 32 + 32
    EXPECT_EQ(shaderRecordStride(5), 128u); // 32 + 40
    // A BC1 texture of 6 x 6 texels with rows of 6: two blocks of 8 bytes a row.
    auto bc1 = RenderTextureCopyLocation::PlacedFootprint(nullptr, RenderFormat::BC1_UNORM, 6, 6, 1, 6, 1024);
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp = toPlacedFootprint(bc1);
    // Block-compressed sizes round up to whole 4 x 4 blocks, so 6 texels become 8 in each
    // direction.
    EXPECT_EQ(fp.Footprint.Width, 8u);
    EXPECT_EQ(fp.Footprint.Height, 8u);
    EXPECT_EQ(fp.Footprint.RowPitch, 16u);
    EXPECT_EQ(fp.Offset, 1024u);
    EXPECT_EQ(fp.Footprint.Format, DXGI_FORMAT_BC1_UNORM);
    auto rgba = RenderTextureCopyLocation::PlacedFootprint(nullptr, RenderFormat::R8G8B8A8_UNORM, 37, 19, 1, 64);
    fp = toPlacedFootprint(rgba);
    EXPECT_EQ(fp.Footprint.Width, 37u);
    // The pitch comes from the row width of 64 texels at 4 bytes each, not from the width of 37.
    // Width itself stays unrounded, since this format has no blocks.
    EXPECT_EQ(fp.Footprint.RowPitch, 256u);
    // 25,000,000 ticks at 10 MHz are 2.5 seconds.
    EXPECT_EQ(ticksToNanoseconds(25000000, 10000000), 2500000000u);
    // Catches lost precision: an integer division of 1,000,000,000 by 3 before multiplying by 3
    // would give 999,999,999.
    EXPECT_EQ(ticksToNanoseconds(3, 3), 1000000000u);
}

TEST(D3D12Text, Utf8AndWideStrings) {
    EXPECT_EQ(toWide("abc"), L"abc");
    EXPECT_EQ(toWide(""), L"");
    // A continuation byte with no lead byte is malformed and becomes one replacement character,
    // U+FFFD.
    EXPECT_EQ(toWide("\x80"), std::wstring(1, wchar_t(0xFFFD)));
    // Each of the two bytes is replaced on its own, hence two characters.
    EXPECT_EQ(toWide("\xC0\xAF"), std::wstring(2, wchar_t(0xFFFD))); // an overlong slash
    EXPECT_EQ(toWide("Radeon\xE2\x84\xA2"), std::wstring(L"Radeon") + wchar_t(0x2122));
    // Mixes one-, two- and four-byte sequences. The four-byte one lies above U+FFFF, so where
    // wchar_t has 16 bits it needs a surrogate pair, and the way back must join the halves again.
    const std::string name = "GPU \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE";
    EXPECT_EQ(toUtf8(toWide(name).c_str()), name);
    // The array has no terminator, so reading on past the count would run off its end; the third
    // letter shows whether the count is respected.
    const wchar_t limited[] = {L'a', L'b', L'c'};
    EXPECT_EQ(toUtf8(limited, 2), "ab"); // no terminator needed within the count
}

} // namespace
} // namespace grael
