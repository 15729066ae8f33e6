#include "backend_fixture.h"

#include <cstring>

namespace grael::test {

// GoogleTest accepts only letters, digits and underscores in these name suffixes, hence no spaces.
std::string backendName(const ::testing::TestParamInfo<RhiBackend>& info) {
    return info.param == RhiBackend::VULKAN ? "Vulkan" : "D3D12";
}

StandinDevice::StandinDevice(standin::PlatformConfig config)
    : platform(std::make_unique<standin::Platform>(std::move(config))) {
    const D3D12EntryPoints entryPoints = platform->entryPoints();
    D3D12InterfaceOptions options;
    options.debugLayer = true;
    renderInterface = CreateD3D12Interface(options, &entryPoints);
    // The constructor reports no failure: without an interface, device simply stays null.
    if (renderInterface) device = renderInterface->createDevice("");
}

// The device goes before the interface that made it; platform, a member, outlives both.
StandinDevice::~StandinDevice() {
    device.reset();
    renderInterface.reset();
}

void RhiBackendTest::SetUp() {
    if (backend() == RhiBackend::VULKAN) {
        RhiSharedDevice& shared = RhiSharedDevice::get();
        // A skip returns before device is set, and TearDown still runs, which is why it tests
        // device for null.
        if (!shared.renderInterface) GTEST_SKIP() << "no Vulkan loader or instance";
        if (!shared.device) GTEST_SKIP() << "no Vulkan device";
        renderInterface = shared.renderInterface.get();
        device = shared.device.get();
    } else {
        standin = std::make_unique<standin::Platform>();
        const D3D12EntryPoints entryPoints = standin->entryPoints();
        D3D12InterfaceOptions options;
        options.debugLayer = true;
        ownInterface = CreateD3D12Interface(options, &entryPoints);
        ASSERT_NE(ownInterface, nullptr);
        ownDevice = ownInterface->createDevice("");
        ASSERT_NE(ownDevice, nullptr);
        renderInterface = ownInterface.get();
        device = ownDevice.get();
    }
    queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    list = queue->createCommandList();
    fence = device->createCommandFence();
}

void RhiBackendTest::TearDown() {
    fence.reset();
    list.reset();
    queue.reset();
    if (backend() == RhiBackend::VULKAN) {
        if (device != nullptr) {
            for (const auto& m : RhiSharedDevice::get().takeMessages()) ADD_FAILURE() << "Vulkan validation " << m;
        }
        return;
    }
    // Released before the reports are read, so that anything reported during destruction still
    // counts against this case.
    ownDevice.reset();
    ownInterface.reset();
    if (standin) {
        for (const auto& r : standin->takeReports()) ADD_FAILURE() << "Direct3D 12 stand-in: " << r;
        standin.reset();
    }
}

std::vector<std::string> RhiBackendTest::takeStandinReports() {
    return standin ? standin->takeReports() : std::vector<std::string>{};
}

uint32_t RhiBackendTest::alignedRowWidth(uint32_t width, RenderFormat format) {
    const uint32_t bytes = RenderFormatSize(format);
    // Width 100 at 4 bytes a texel: perRow is 64, and (100 + 63) / 64 * 64 gives 128 texels, or
    // 512 bytes. The texel size must divide 256.
    const uint32_t perRow = 256 / bytes; // texels in 256 bytes, for the formats of these tests
    return (width + perRow - 1) / perRow * perRow;
}

void RhiBackendTest::uploadTexture(RenderTexture* texture, uint32_t w, uint32_t h, RenderFormat format,
                                   const void* texels) {
    const uint32_t pixel = RenderFormatSize(format);
    const uint32_t rowWidth = alignedRowWidth(w, format);
    auto upload = makeBuffer(uint64_t(rowWidth) * h * pixel, RenderHeapType::UPLOAD);
    auto* mapped = static_cast<uint8_t*>(upload->map());
    // A failure here ends only this helper; the calling test goes on with the texture unfilled.
    ASSERT_NE(mapped, nullptr);
    for (uint32_t y = 0; y < h; y++) {
        std::memcpy(mapped + uint64_t(y) * rowWidth * pixel, static_cast<const uint8_t*>(texels) + uint64_t(y) * w * pixel,
                    uint64_t(w) * pixel);
    }
    upload->unmap();
    // upload is freed when this method returns, so the copy has to be complete once run comes
    // back.
    run([&](RenderCommandList& cl) {
        RenderTextureBarrier toCopy{texture, RenderTextureLayout::COPY_DEST};
        cl.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        cl.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                             RenderTextureCopyLocation::PlacedFootprint(upload.get(), format, w, h, 1, rowWidth));
    });
}

std::vector<uint8_t> RhiBackendTest::readTexture(RenderTexture* texture, uint32_t w, uint32_t h, RenderFormat format) {
    const uint32_t pixel = RenderFormatSize(format);
    const uint32_t rowWidth = alignedRowWidth(w, format);
    auto readback = makeBuffer(uint64_t(rowWidth) * h * pixel, RenderHeapType::READBACK);
    run([&](RenderCommandList& cl) {
        RenderTextureBarrier toCopy{texture, RenderTextureLayout::COPY_SOURCE};
        cl.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        cl.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, w, h, 1, rowWidth),
                             RenderTextureCopyLocation::Subresource(texture));
        RenderBufferBarrier toHost{readback.get(), RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
    });
    std::vector<uint8_t> bytes(uint64_t(w) * h * pixel);
    const auto* mapped = static_cast<const uint8_t*>(readback->map());
    if (mapped == nullptr) {
        // ASSERT macros need a void function, so the failure is recorded and zeros of the expected
        // size are returned.
        ADD_FAILURE() << "readback buffer does not map";
        return bytes;
    }
    for (uint32_t y = 0; y < h; y++) {
        std::memcpy(bytes.data() + uint64_t(y) * w * pixel, mapped + uint64_t(y) * rowWidth * pixel, uint64_t(w) * pixel);
    }
    readback->unmap();
    return bytes;
}

} // namespace grael::test
