#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"
#include "d3d12/d3d12_texture.h"

#include <vector>

namespace grael {

class D3D12CommandQueue;

// A flip-model swap chain with a frame-latency waitable object; presents tear when vsync
// is off and the system allows it. Its back buffers are textures without allocations.
class D3D12SwapChain : public RenderSwapChain {
public:
    D3D12SwapChain(D3D12CommandQueue* queue, const RenderSwapChainDesc& desc);
    ~D3D12SwapChain() override;

    bool present(uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
                 uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool enabled) override { vsyncEnabled = enabled; }
    bool isVsyncEnabled() const override { return vsyncEnabled; }
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    RenderTexture* getTexture(uint32_t textureIndex) override { return &textures[textureIndex]; }
    uint32_t getTextureCount() const override { return desc.textureCount; }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return desc.window; }
    bool isEmpty() const override;
    uint32_t getRefreshRate() const override { return 0; }

    // The sync interval and flags of the next present.
    UINT presentSyncInterval() const;
    UINT presentFlags() const;

    RenderSwapChainDesc desc;
    IDXGISwapChain3* d3d = nullptr;
    HANDLE waitableObject = nullptr;
    D3D12CommandQueue* commandQueue = nullptr;
    std::vector<D3D12Texture> textures;
    DXGI_FORMAT nativeFormat = DXGI_FORMAT_UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    bool vsyncEnabled = true;
    UINT swapChainFlags = 0;

private:
    void fetchBackBuffers();
    void releaseBackBuffers();
};

} // namespace grael
