#pragma once
// A named GPU worker: one command queue, one command list and one fence, used
// synchronously (record, execute, wait). Parallelism comes from several
// workers on several threads; one worker is used by one thread at a time.
#include <memory>
#include <string>

#include <grael/render_interface.h>

namespace Prismo {

struct RenderWorker {
    RenderWorker(grael::RenderDevice* device, const std::string& name, grael::RenderCommandListType type);
    // Fence, list, queue: each is made from the one after it.
    ~RenderWorker();
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // Submits the command list, signalling the fence.
    void execute();
    // Blocks until the last execution finished.
    void wait();

    grael::RenderDevice* device = nullptr;
    std::string name;
    std::unique_ptr<grael::RenderCommandQueue> commandQueue;
    std::unique_ptr<grael::RenderCommandList> commandList;
    std::unique_ptr<grael::RenderCommandFence> commandFence;
};

// One recording on a worker: begins its list, and on leaving the scope ends,
// executes and waits for it.
class RenderWorkerExecution {
public:
    explicit RenderWorkerExecution(RenderWorker* worker);
    ~RenderWorkerExecution() noexcept;
    RenderWorkerExecution(const RenderWorkerExecution&) = delete;
    RenderWorkerExecution& operator=(const RenderWorkerExecution&) = delete;

    RenderWorker* worker = nullptr;
};

} // namespace Prismo
