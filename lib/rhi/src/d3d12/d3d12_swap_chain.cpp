/*
 * Shows a queue's rendered images in a window through a flip-model DXGI swap chain. The
 * constructor creates the chain and one texture object per back buffer; fetchBackBuffers and
 * releaseBackBuffers attach and detach the real buffers, also around a resize. acquireTexture
 * gives the index of the buffer that the following present shows. When creation fails d3d stays
 * null, and acquireTexture, present and resize return false.
 */
#include "d3d12/d3d12_swap_chain.h"

#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_event.h"
#include "d3d12/d3d12_interface.h"
#include "d3d12/d3d12_queue.h"
#include "d3d12/d3d12_window.h"

namespace grael {

D3D12SwapChain::D3D12SwapChain(D3D12CommandQueue* queue, const RenderSwapChainDesc& swapChainDesc)
    : desc(swapChainDesc), commandQueue(queue) {
    D3D12Interface* iface = queue->device->renderInterface;
    nativeFormat = toDXGI(desc.format);
    clientSize(desc.window, &width, &height);
    // The flag has to be set at creation for SetMaximumFrameLatency and
    // GetFrameLatencyWaitableObject to work below.
    swapChainFlags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
    // Presenting with tearing is allowed only on a chain created with this flag, so it is set
    // whenever supported, whatever the vsync setting.
    if (iface->tearingSupported) swapChainFlags |= DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;

    DXGI_SWAP_CHAIN_DESC1 chainDesc = {};
    chainDesc.Width = width;
    chainDesc.Height = height;
    chainDesc.Format = nativeFormat;
    chainDesc.Stereo = FALSE;
    chainDesc.SampleDesc = {1, 0};
    chainDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    chainDesc.BufferCount = desc.textureCount;
    chainDesc.Scaling = DXGI_SCALING_STRETCH;
    chainDesc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    chainDesc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    chainDesc.Flags = swapChainFlags;
    const HWND window = toNativeWindow(desc.window);
    IDXGISwapChain1* chain = nullptr;
    // Direct3D 12 chains are created on the command queue, not the device, and their presents are
    // ordered on that queue.
    HRESULT res = iface->dxgiFactory->CreateSwapChainForHwnd(queue->d3d, window, &chainDesc, nullptr, nullptr, &chain);
    if (FAILED(res)) {
        reportFailure("CreateSwapChainForHwnd", res);
        return;
    }
    // The program handles Alt+Enter itself.
    res = iface->dxgiFactory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
    if (FAILED(res)) {
        reportFailure("MakeWindowAssociation", res);
        chain->Release();
        return;
    }
    res = chain->QueryInterface(IID_PPV_ARGS(&d3d));
    // A successful query holds its own reference, so the first one is dropped in either case.
    chain->Release();
    if (FAILED(res)) {
        reportFailure("QueryInterface", res);
        d3d = nullptr;
        return;
    }
    d3d->SetMaximumFrameLatency(desc.maxFrameLatency);
    waitableObject = d3d->GetFrameLatencyWaitableObject();

    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.format = desc.format;
    textureDesc.depth = 1;
    textureDesc.mipLevels = 1;
    textureDesc.arraySize = 1;
    textureDesc.flags = RenderTextureFlag::RENDER_TARGET;
    textures.reserve(desc.textureCount);
    // These objects own no image yet; fetchBackBuffers gives them one. Texture i stands for back
    // buffer i, which makes acquireTexture's index valid here.
    for (uint32_t i = 0; i < desc.textureCount; i++) textures.emplace_back(queue->device, textureDesc);
    fetchBackBuffers();
}

D3D12SwapChain::~D3D12SwapChain() {
    // The buffers belong to the chain, so their references go before the chain's own.
    releaseBackBuffers();
    releaseInterface(d3d);
    if (waitableObject != nullptr) closeEvent(waitableObject);
    textures.clear();
}

void D3D12SwapChain::fetchBackBuffers() {
    for (uint32_t i = 0; i < textures.size(); i++) {
        D3D12Texture& texture = textures[i];
        if (FAILED(d3d->GetBuffer(i, IID_PPV_ARGS(&texture.d3d)))) texture.d3d = nullptr;
        texture.desc.width = width;
        texture.desc.height = height;
        // Back buffers start in the present state, and the tracked state has to agree or the first
        // barrier would name a wrong one.
        texture.resourceStates = D3D12_RESOURCE_STATE_PRESENT;
        texture.layout = RenderTextureLayout::PRESENT;
    }
}

void D3D12SwapChain::releaseBackBuffers() {
    for (D3D12Texture& texture : textures) releaseInterface(texture.d3d);
}

// The interval is 1 only with vsync on and present wait off; the other three combinations give 0.
UINT D3D12SwapChain::presentSyncInterval() const { return vsyncEnabled && !desc.presentWaitEnabled ? 1 : 0; }

UINT D3D12SwapChain::presentFlags() const {
    // DXGI accepts the tearing flag only with a sync interval of 0, which holds here because vsync
    // is off.
    return !vsyncEnabled && (swapChainFlags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING) ? DXGI_PRESENT_ALLOW_TEARING : 0;
}

// The present follows the work already submitted to the queue, so the semaphores add nothing.
bool D3D12SwapChain::present(uint32_t, RenderCommandSemaphore* const*, uint32_t) {
    if (d3d == nullptr) return false;
    return SUCCEEDED(d3d->Present(presentSyncInterval(), presentFlags()));
}

void D3D12SwapChain::wait() {
    if (waitableObject != nullptr) waitForEvent(waitableObject);
}

bool D3D12SwapChain::resize() {
    clientSize(desc.window, &width, &height);
    // A minimised window has an empty client area. The zero size is already stored, so isEmpty
    // reports it and needsResize turns true once the window has an area again.
    if (width == 0 || height == 0 || d3d == nullptr) return false;
    // ResizeBuffers fails while references to the back buffers are held. The GPU must also have
    // finished with them before resize is called.
    releaseBackBuffers();
    // Zeros and UNKNOWN keep the buffer count and format and take the size from the window. The
    // flags are passed again because the waitable flag cannot change after creation.
    const HRESULT res = d3d->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, swapChainFlags);
    if (FAILED(res)) {
        reportFailure("ResizeBuffers", res);
        return false;
    }
    fetchBackBuffers();
    return true;
}

bool D3D12SwapChain::needsResize() const {
    uint32_t w = 0, h = 0;
    clientSize(desc.window, &w, &h);
    return d3d == nullptr || w != width || h != height;
}

// The semaphore is not signalled: the queue orders the work after the present anyway.
bool D3D12SwapChain::acquireTexture(RenderCommandSemaphore*, uint32_t* textureIndex) {
    if (d3d == nullptr) return false;
    *textureIndex = d3d->GetCurrentBackBufferIndex();
    return true;
}

bool D3D12SwapChain::isEmpty() const { return d3d == nullptr || width == 0 || height == 0; }

} // namespace grael
