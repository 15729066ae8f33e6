#include "app/present_thread.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "prismo/app/application_window.h"
#include "gpu/render_worker.h"
#include "gpu/thread_support.h"

namespace Prismo {

namespace RenderBarrierStage = grael::RenderBarrierStage;
using grael::RenderTextureBarrier;
using grael::RenderTextureLayout;

void stopQueueThreads(WorkloadQueue& workloadQueue, PresentQueue& presentQueue, FrameHandOff& handOff) {
    handOff.stop();
    workloadQueue.stop();
    presentQueue.stop();
}

bool presentAfterWait(grael::RenderSwapChain& swapChain, bool presentWait, u32 index,
                      grael::RenderCommandSemaphore* const* waitSemaphores, u32 waitCount, s64& presentTime) {
    if (presentWait) swapChain.wait();
    presentTime = steadyNanoseconds();
    return swapChain.present(index, waitSemaphores, waitCount);
}

PresentThread::PresentThread(const PresentThreadSetup& setup)
    : in(setup), presentWait(setup.device != nullptr && setup.device->getCapabilities().presentWait) {
    std::promise<void> returning;
    returned = returning.get_future();
    thread = std::thread([this, returning = std::move(returning)]() mutable {
        addCurrentThreadSignalStack();
        run();
        returning.set_value();
    });
}

PresentThread::~PresentThread() {
    if (!returnSeen) stopQueueThreads(*in.workloadQueue, *in.presentQueue, *in.handOff);
    join();
}

void PresentThread::join() {
    if (thread.joinable()) thread.join();
}

void PresentThread::waitUntilReturned() {
    if (returned.valid()) returned.wait();
    returnSeen = true;
    swapChainFramebuffers.clear();
}

void PresentThread::resizeSwapChain(bool& swapChainValid) {
    // Nothing may still use the old textures.
    { RenderWorkerExecution idle(in.worker); }
    swapChainFramebuffers.clear();
    swapChainValid = in.swapChain->resize();
    if (swapChainValid) {
        in.display->swapChainWidth.store(in.swapChain->getWidth());
        in.display->swapChainHeight.store(in.swapChain->getHeight());
        while (in.semaphores->release.size() < in.swapChain->getTextureCount())
            in.semaphores->release.push_back(in.device->createCommandSemaphore());
    }
}

void PresentThread::run() {
    setCurrentThreadName("Prismo Present");
    if (!in.semaphores->acquire) in.semaphores->acquire = in.device->createCommandSemaphore();
    while (in.semaphores->release.size() < in.swapChain->getTextureCount())
        in.semaphores->release.push_back(in.device->createCommandSemaphore());
    bool swapChainValid = !in.swapChain->needsResize();
    RingCursors& cursors = in.presentQueue->cursors;
    log.openFromEnvironment();

    for (;;) {
        u32 d = 0;
        if (!cursors.acquire(d)) break;
        const bool newerWaiting = cursors.hasPending();
        std::unique_lock<std::mutex> hold(cursors.processingMutex);
        processing = &hold;

        if (in.swapChain->needsResize() || !swapChainValid) resizeSwapChain(swapChainValid);
        if (swapChainValid && !in.swapChain->isEmpty()) {
            if (in.window != nullptr && in.window->windowMoved()) in.window->detectRefreshRate();
        }
        if (in.window != nullptr) {
            const u32 swapRate = in.swapChain->getRefreshRate();
            const u32 windowRate = in.window->getRefreshRate();
            in.display->displayRefreshRate.store(swapRate == 0 ? windowRate : std::min(swapRate, windowRate));
        }

        const PresentRequest& request = in.presentQueue->requests[d];
        const bool skip = newerWaiting || in.swapChain->isEmpty();
        in.workloadQueue->waitForWorkloadId(request.workloadId);
        if (!cursors.isRunning() || in.handOff->isStopped()) break;
        if (skip) {
            skipRequest(request);
        } else {
            presentRequest(request, swapChainValid);
        }
        if (!request.repeat) cursors.release();
        processing = nullptr;
    }

    // Every acquire was followed by a submission that waited on its semaphore, so
    // nothing is left pending for the swap chain. A last acquire here, to leave a
    // texture transitioned, could block for good when the window system holds
    // every image, and shutdown would hang on it.
}

thread_local PresentThread::HookFrame* PresentThread::t_hookFrame = nullptr;

void PresentThread::makeFramebuffers() {
    if (!swapChainFramebuffers.empty()) return;
    for (u32 i = 0; i < in.swapChain->getTextureCount(); i++) {
        const grael::RenderTexture* colors[] = {in.swapChain->getTexture(i)};
        grael::RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        swapChainFramebuffers.push_back(in.device->createFramebuffer(desc));
    }
}

void PresentThread::beginFrame(u32 index) {
    grael::RenderCommandList* list = in.worker->commandList.get();
    list->begin();
    RenderTextureBarrier toColor{in.swapChain->getTexture(index), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setFramebuffer(swapChainFramebuffers[index].get());
    list->clearColor(0, grael::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
}

void PresentThread::submitFrame(u32 index) {
    grael::RenderCommandList* list = in.worker->commandList.get();
    RenderTextureBarrier toPresent{in.swapChain->getTexture(index), RenderTextureLayout::PRESENT};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
    list->end();
    const grael::RenderCommandList* lists[] = {list};
    grael::RenderCommandSemaphore* waits[] = {in.semaphores->acquire.get()};
    grael::RenderCommandSemaphore* signals[] = {in.semaphores->release[index].get()};
    in.worker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, in.worker->commandFence.get());
    in.worker->wait();
}

void PresentThread::presentUIFrames(HookFrame& frame, const std::function<bool()>& waiting) {
    // Frames of the hook alone, at most this often: nothing paces them but the
    // swap chain, which may present at once.
    constexpr s64 uiFrameInterval = 1'000'000'000 / 60;
    bool& swapChainValid = *frame.swapChainValid;
    u32 index = frame.index;
    bool acquired = true;
    frame.ended = true;
    // First the frame the hook was called for, the hook's drawing over what the
    // painter put there; then the hook alone over black.
    for (;;) {
        if (acquired) {
            in.hooks->draw(in.worker->commandList.get(), swapChainFramebuffers[index].get());
            submitFrame(index);
            // As in presentRequest: after the stop nothing is presented.
            if (!in.handOff->isStopped()) {
                grael::RenderCommandSemaphore* signals[] = {in.semaphores->release[index].get()};
                swapChainValid = presentAfterWait(*in.swapChain, presentWait, index, signals, 1, lastPresentTime);
                presents.fetch_add(1);
            }
        }
        // Whoever waits for the present thread to be idle (a settings change, the
        // renderer's end) goes on; the ring fills up, and the game waits for its
        // presents.
        if (processing != nullptr && processing->owns_lock()) processing->unlock();
        if (!waiting()) break;
        const s64 rest = lastPresentTime + uiFrameInterval - steadyNanoseconds();
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<s64>(rest, 1'000'000)));
        acquired = false;
        // Nothing is acquired after the stop: the acquire can wait for the window
        // system to give an image back.
        if (in.handOff->isStopped()) continue;
        if (in.swapChain->needsResize() || !swapChainValid) resizeSwapChain(swapChainValid);
        if (!swapChainValid || in.swapChain->isEmpty()) continue;
        makeFramebuffers();
        swapChainValid = in.swapChain->acquireTexture(in.semaphores->acquire.get(), &index);
        acquired = swapChainValid;
        if (acquired) beginFrame(index);
    }
    if (processing != nullptr && !processing->owns_lock()) processing->lock();
}

bool presentUIWhile(const std::function<bool()>& waiting) {
    PresentThread::HookFrame* frame = PresentThread::t_hookFrame;
    if (frame == nullptr || frame->ended) return false;
    frame->thread->presentUIFrames(*frame, waiting);
    return true;
}

void PresentThread::skipRequest(const PresentRequest& request) {
    in.handOff->presentAll(in.handOff->currentIndex());
    in.presentQueue->setPresentedId(request.presentId);
}

void PresentThread::presentRequest(const PresentRequest& request, bool& swapChainValid) {
    const u32 countersIndex = in.handOff->currentIndex();
    const InterpolationCounters counters = in.handOff->record(countersIndex);
    u32 n = std::max(1u, in.painter != nullptr ? in.painter->frameCount(request, counters) : 1u);
    u32 presented = counters.presented;
    const u32 samples = in.sampleCount ? in.sampleCount() : 1;

    if (swapChainValid) makeFramebuffers();

    for (u32 p = 0; p < n; p++) {
        u32 newPresented = 0;
        if (n >= 2 && (p != 0 || samples >= 2)) {
            // Display frame p shows extra frame p - 1 of the workload thread; a
            // multisampled one shows frame p, which was resolved for it.
            const u32 t = samples >= 2 ? p : p - 1;
            const RenderedWait wait = in.handOff->waitForRendered(countersIndex, t);
            if (wait == RenderedWait::Stopped) return;
            if (wait == RenderedWait::Cut) {
                n = std::min(p + 1, t);
                newPresented = counters.total;
            } else {
                newPresented = ++presented;
            }
        } else {
            newPresented = n == 1 ? counters.total : 0;
        }

        bool acquired = false;
        u32 index = 0;
        // Nothing is acquired after the stop: the acquire can wait for the window
        // system to give an image back.
        if (in.handOff->isStopped()) {
            if (in.painter != nullptr) in.painter->frameFinished(request, p);
            return;
        }
        if (p < n && swapChainValid) {
            swapChainValid = in.swapChain->acquireTexture(in.semaphores->acquire.get(), &index);
            acquired = swapChainValid;
        }
        if (acquired && in.handOff->isStopped()) {
            // Stopped while acquiring: the image is not drawn. An empty submission
            // waits on the acquire's semaphore, so that no signal is left pending on it.
            grael::RenderCommandSemaphore* waits[] = {in.semaphores->acquire.get()};
            in.worker->commandQueue->executeCommandLists(nullptr, 0, waits, 1, nullptr, 0,
                                                         in.worker->commandFence.get());
            in.worker->wait();
            if (in.painter != nullptr) in.painter->frameFinished(request, p);
            return;
        }
        if (acquired) {
            grael::RenderFramebuffer* framebuffer = swapChainFramebuffers[index].get();
            grael::RenderCommandList* list = in.worker->commandList.get();
            beginFrame(index);
            if (in.painter != nullptr) in.painter->draw(list, framebuffer, request, p, n);
            if (in.hooks != nullptr && in.hooks->draw) {
                HookFrame frame{this, index, &swapChainValid};
                HookFrame* outer = std::exchange(t_hookFrame, &frame);
                in.hooks->draw(list, framebuffer);
                t_hookFrame = outer;
                // Presented, and the hook's caller ends the process: nothing
                // more of this request is drawn.
                if (frame.ended) {
                    if (in.painter != nullptr) in.painter->frameFinished(request, p);
                    if (p == 0) in.presentQueue->setPresentedId(request.presentId);
                    return;
                }
            }
            submitFrame(index);
        }
        if (in.painter != nullptr) in.painter->frameFinished(request, p);

        if (newPresented != 0) in.handOff->setPresented(countersIndex, newPresented);
        if (p == 0) in.presentQueue->setPresentedId(request.presentId);

        // A frame finished after the stop is neither paced nor shown: the present
        // waits for the window system, and nothing looks at the window again.
        if (acquired && in.handOff->isStopped()) return;
        if (acquired) {
            const s64 deadline =
                presentDeadline(lastPresentTime, in.display->targetRate.load(), in.display->gameRate.load());
            if (deadline != 0) preciseSleepUntil(deadline);
            grael::RenderCommandSemaphore* signals[] = {in.semaphores->release[index].get()};
            swapChainValid = presentAfterWait(*in.swapChain, presentWait, index, signals, 1, lastPresentTime);
            in.presentQueue->presentTimer.logAndRestart();
            presents.fetch_add(1);
            log.write(lastPresentTime, steadyNanoseconds(), p, n, presentWait);
        }
    }
}

} // namespace Prismo
