#pragma once
// Cases that run on both back ends, from one table: Vulkan on the machine's device (with
// the validation layer and its synchronisation checks), Direct3D 12 on the software
// stand-in of the platform. A Vulkan case skips without a device; any validation message
// or stand-in state report fails the case.

#include "d3d12/standin.h"
#include "vulkan_fixture.h"

#include <grael/d3d12_interface.h>

namespace grael::test {

enum class RhiBackend { VULKAN, D3D12 };

std::string backendName(const ::testing::TestParamInfo<RhiBackend>& info);

class RhiBackendTest : public ::testing::TestWithParam<RhiBackend> {
protected:
    void SetUp() override;
    void TearDown() override;

    RhiBackend backend() const { return GetParam(); }
    bool onD3D12() const { return backend() == RhiBackend::D3D12; }
    // The stand-in's reports since the last call (D3D12 only).
    std::vector<std::string> takeStandinReports();

    template <typename Record>
    void run(Record&& record) {
        submitAndWait(*queue, *list, *fence, record);
    }

    std::unique_ptr<RenderBuffer> makeBuffer(uint64_t size, RenderHeapType heap, uint32_t flags = 0) {
        return device->createBuffer({size, heap, flags, false});
    }
    std::unique_ptr<RenderTexture> makeTexture2D(uint32_t w, uint32_t h, RenderFormat format, uint32_t flags = 0) {
        return device->createTexture(texture2DDesc(w, h, format, flags));
    }

    // Row widths in texels that meet Direct3D 12's pitch alignment of 256 bytes.
    static uint32_t alignedRowWidth(uint32_t width, RenderFormat format);

    // Fills a 2D texture from tightly packed texels through a staging buffer with aligned
    // rows; the texture is left in the copy-destination layout.
    void uploadTexture(RenderTexture* texture, uint32_t w, uint32_t h, RenderFormat format, const void* texels);
    // The texture's texels, tightly packed; the texture is left in the copy-source layout.
    std::vector<uint8_t> readTexture(RenderTexture* texture, uint32_t w, uint32_t h, RenderFormat format);

    std::unique_ptr<standin::Platform> standin; // D3D12 only
    std::unique_ptr<RenderInterface> ownInterface;
    std::unique_ptr<RenderDevice> ownDevice;
    RenderInterface* renderInterface = nullptr;
    RenderDevice* device = nullptr;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
};

// The stand-in with one adapter, its interface and device: for the Direct3D 12 tests.
struct StandinDevice {
    explicit StandinDevice(standin::PlatformConfig config = {});
    ~StandinDevice();
    std::unique_ptr<standin::Platform> platform;
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
};

} // namespace grael::test
