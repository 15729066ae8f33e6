#pragma once
// The inspector's overlay on a Direct3D 12 device: ImGui's Direct3D 12 back end on the
// device's shader-visible heap, drawing into the back end's own command lists.
#include <grael/render_interface.h>

#include <memory>

struct ImDrawData;

namespace Prismo {

class InspectorD3D12 {
public:
    // Null when the device or swap chain is not of the Direct3D 12 back end or ImGui's back
    // end does not come up.
    static std::unique_ptr<InspectorD3D12> create(grael::RenderDevice* device, grael::RenderSwapChain* swapChain);
    ~InspectorD3D12();
    InspectorD3D12(const InspectorD3D12&) = delete;
    InspectorD3D12& operator=(const InspectorD3D12&) = delete;

    void newFrame();
    // list is recording with the swap-chain texture as its framebuffer.
    void draw(ImDrawData* data, grael::RenderCommandList* list);

private:
    struct Handles;
    InspectorD3D12(grael::RenderDevice* device, std::unique_ptr<Handles> handles);

    grael::RenderDevice* device;
    std::unique_ptr<Handles> handles;
};

} // namespace Prismo
