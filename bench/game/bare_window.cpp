// The start-up benchmark's baseline: the least a program must do to show a
// frame the way the program does (SDL window, Vulkan device, swap chain), then
// one cleared frame presented. It stays up until it is killed.

#include <grael/vulkan_interface.h>

#include <SDL.h>

#include <cstdio>

// Opens a window on X11, sets up a device with its queue, list, sync objects and swap chain, then
// acquires one image, clears it and presents it. Two semaphores order the frame: acquiring feeds
// the submission, and the submission feeds the present. A failed set-up step that is checked ends
// the program with 1; otherwise it idles in an event loop that never returns.
int main() {
    // Has to come before SDL_Init, which picks the video driver.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL video: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("bare window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                          SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
    std::unique_ptr<grael::RenderInterface> render_interface = grael::CreateVulkanInterface({});
    // A null interface gives a null device, so the one check below covers both.
    std::unique_ptr<grael::RenderDevice> device = render_interface ? render_interface->createDevice("") : nullptr;
    if (window == nullptr || device == nullptr) {
        std::fprintf(stderr, "no window or device\n");
        return 1;
    }
    auto queue = device->createCommandQueue(grael::RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    auto acquired = device->createCommandSemaphore();
    auto rendered = device->createCommandSemaphore();
    auto chain = queue->createSwapChain({window, grael::RenderFormat::B8G8R8A8_UNORM, 2, false, 1});
    std::uint32_t index = 0;
    // The image index is known only after the acquire, so the texture and framebuffer are set up
    // after this line.
    if (!chain->resize() || !chain->acquireTexture(acquired.get(), &index)) return 1;
    grael::RenderTexture* texture = chain->getTexture(index);
    const grael::RenderTexture* colors[] = {texture};
    grael::RenderFramebufferDesc fb;
    fb.colorAttachments = colors;
    fb.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(fb);
    list->begin();
    grael::RenderTextureBarrier to_color{texture, grael::RenderTextureLayout::COLOR_WRITE};
    list->barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_color, 1);
    list->setFramebuffer(framebuffer.get());
    // In 8 bits this is about (0, 128, 255), the colour the start-up benchmark looks for at the
    // window's centre; change both together.
    list->clearColor(0, {0.0f, 0.5f, 1.0f, 1.0f});
    grael::RenderTextureBarrier to_present{texture, grael::RenderTextureLayout::PRESENT};
    list->barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_present, 1);
    list->end();
    const grael::RenderCommandList* lists[] = {list.get()};
    grael::RenderCommandSemaphore* waits[] = {acquired.get()};
    grael::RenderCommandSemaphore* signals[] = {rendered.get()};
    queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
    chain->present(index, signals, 1);
    // Covers the submitted commands, not the present, which waits on the semaphore instead.
    queue->waitForCommandFence(fence.get());
    for (;;) {
        SDL_PumpEvents();
        SDL_Delay(10);
    }
}
