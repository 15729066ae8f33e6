/*
 * Submits one command list to one queue and waits on one fence. A RenderWorkerExecution wraps a
 * recording, so the list is finished on the GPU and may be begun again once its scope is left.
 */
#include "gpu/render_worker.h"

namespace Prismo {

RenderWorker::RenderWorker(grael::RenderDevice* device, const std::string& name, grael::RenderCommandListType type)
    : device(device), name(name) {
    commandQueue = device->createCommandQueue(type);
    commandList = commandQueue->createCommandList();
    commandFence = device->createCommandFence();
}

RenderWorker::~RenderWorker() {
    commandFence.reset();
    commandList.reset();
    commandQueue.reset();
}

// The list must already be ended, and wait() must follow before it is recorded again.
void RenderWorker::execute() {
    const grael::RenderCommandList* lists[] = {commandList.get()};
    commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void RenderWorker::wait() { commandQueue->waitForCommandFence(commandFence.get()); }

RenderWorkerExecution::RenderWorkerExecution(RenderWorker* worker) : worker(worker) { worker->commandList->begin(); }

RenderWorkerExecution::~RenderWorkerExecution() noexcept {
    // The list has to be closed before it can be submitted.
    worker->commandList->end();
    worker->execute();
    worker->wait();
}

} // namespace Prismo
