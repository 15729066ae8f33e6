#include "test_rdram.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "omnivale/message_queue.h"
#include "omnivale/threads.h"

namespace ovtest {

std::uint8_t* rdram() {
    // Never released: the detached timer thread may still read it while the
    // program exits.
    static tarnix::Rdram* ram = new tarnix::Rdram(tarnix::Rdram::allocate());
    if (!*ram) {
        std::abort();
    }
    return ram->base();
}

// Thread records are left alone: a host thread that a teardown destroyed may
// still read its record's context on its way out (create_thread rewrites them).
void clear_test_area() { std::memset(tarnix::host_address(rdram(), guest(queue_addr(0))), 0, 0x30000); }

void create_mesg_queue(std::int32_t mq, std::int32_t ring, std::int32_t count) {
    omnivale::OSMesgQueue* q = omnivale::mesg_queue_record(rdram(), mq);
    *q = {0, 0, 0, 0, count, ring};
}

std::vector<std::uint32_t> ring_messages(std::int32_t mq) {
    omnivale::OSMesgQueue* q = omnivale::mesg_queue_record(rdram(), mq);
    std::vector<std::uint32_t> out;
    for (int i = 0; i < q->validCount; i++) {
        out.push_back(tarnix::read_u32(rdram(), guest(q->msg + 4 * ((q->first + i) % q->msgCount))));
    }
    return out;
}

void on_game_start_thread(const std::function<void()>& fn) {
    std::thread thread([&] {
        omnivale::init_game_thread_context();
        fn();
    });
    thread.join();
}

} // namespace ovtest
