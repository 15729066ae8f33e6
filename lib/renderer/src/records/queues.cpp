/*
 * Passes four ring slots from a writer to a reader through three cursors, and lets threads wait
 * until a workload or present id has been reached. The writer calls advanceCursor once a slot is
 * filled; the reader calls acquire, uses the slot, then calls release. Cursors change under
 * cursorMutex and each change wakes the waiters. The stop methods end the waits on both cursors
 * and ids.
 */
#include "prismo/records/queues.h"

namespace Prismo {

void RingCursors::advanceCursor() {
    std::unique_lock<std::mutex> lock(cursorMutex);
    const u32 w = writeCursor.load();
    // One slot stays free so that equal cursors can mean empty: with releaseCursor at 0, a writer
    // at slot 3 waits, because (3 + 1) % 4 is 0.
    cursorChanged.wait(lock, [&] { return (w + 1) % 4 != releaseCursor || !running.load(); });
    writeCursor.store((w + 1) % 4, std::memory_order_release);
    // Without a separate reader the slot counts as read at once, and releaseCursor stays one
    // behind the writer, so the wait above passes next time.
    if (selfConsuming) {
        readCursor = writeCursor.load();
        releaseCursor = (writeCursor.load() + 3) % 4;
    }
    cursorChanged.notify_all();
}

void RingCursors::repeatLast() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    readCursor = (writeCursor.load() + 3) % 4;
    cursorChanged.notify_all();
}

bool RingCursors::acquire(u32& slot) {
    std::unique_lock<std::mutex> lock(cursorMutex);
    cursorChanged.wait(lock, [&] { return readCursor != writeCursor.load() || !running.load(); });
    if (!running.load()) return false;
    slot = readCursor;
    readCursor = (readCursor + 1) % 4;
    return true;
}

bool RingCursors::hasPending() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    return readCursor != writeCursor.load();
}

void RingCursors::release() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    releaseCursor = (releaseCursor + 1) % 4;
    cursorChanged.notify_all();
}

void RingCursors::stop() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    running.store(false);
    cursorChanged.notify_all();
}

WorkloadQueue::WorkloadQueue() {
    for (Workload& w : workloads) w.reset();
}

// Also returns when the queue stops, so a return does not prove that the id was reached.
void WorkloadQueue::waitForWorkloadId(u64 id) {
    std::unique_lock<std::mutex> lock(idMutex);
    idChanged.wait(lock, [&] { return processedWorkloadId >= id || !cursors.isRunning(); });
}

void WorkloadQueue::setProcessedWorkloadId(u64 id) {
    std::lock_guard<std::mutex> lock(idMutex);
    processedWorkloadId = id;
    idChanged.notify_all();
}

// Taking idMutex before notifying keeps a waiter that has just seen isRunning true from falling
// asleep after the wake-up.
void WorkloadQueue::stop() {
    cursors.stop();
    std::lock_guard<std::mutex> lock(idMutex);
    idChanged.notify_all();
}

void PresentQueue::waitForPresentId(u64 id) {
    std::unique_lock<std::mutex> lock(idMutex);
    idChanged.wait(lock, [&] { return presentedId >= id || !cursors.isRunning(); });
}

void PresentQueue::setPresentedId(u64 id) {
    std::lock_guard<std::mutex> lock(idMutex);
    presentedId = id;
    idChanged.notify_all();
}

void PresentQueue::stop() {
    cursors.stop();
    std::lock_guard<std::mutex> lock(idMutex);
    idChanged.notify_all();
}

} // namespace Prismo
