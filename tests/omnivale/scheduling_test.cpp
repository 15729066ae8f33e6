// Game threads handing the processor to each other: start, preemption,
// priorities, stop, destroy and the cleaner.

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "omnivale/message_queue.h"
#include "omnivale/threads.h"
#include "platform/signal_stack.h"
#include "scenario.h"
#include "thread_queue.h"

namespace {

using namespace ovtest;
using omnivale::mesg_block;
using tarnix::RegisterContext;
using Log = std::vector<std::string>;

// The thread bodies are captureless lambdas, which the unary plus turns into plain function
// pointers. They can't capture a test's locals, so they reach threads, queues and the message word
// through constants.
constexpr std::int32_t A = thread_addr(0), B = thread_addr(1), C = thread_addr(2), D = thread_addr(3);
constexpr std::int32_t msg_word = word_addr(0);

// Reads the word that recv_mesg last stored to. All threads of a scenario receive into this one
// word, so a body must read it before another thread can run and receive.
std::uint32_t received(std::uint8_t* rdram) { return tarnix::read_u32(rdram, guest(msg_word)); }

// A (10) starts B (10) and C (20). Starting B only queues it, while starting C switches to it
// inside the call, so C logs before A's next line. C then blocks on the empty Q0 and A goes on
// until its send wakes C again. B first runs when A blocks on Q1.
TEST(OmnivaleScheduling, HigherPriorityStartsAtOnceEqualPriorityWaits) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            log("A runs");
            create_mesg_queue(Q0, ring_addr(0), 4);
            create_mesg_queue(Q1, ring_addr(1), 4);
            create(
                B,
                +[](std::uint8_t* rdram, RegisterContext*) {
                    log("B (equal) runs");
                    omnivale::send_mesg(rdram, Q1, 2, mesg_block); // A is equal: no preemption
                    log("B sent");
                    // A is ready again after B's send but does not get to run, so "A got 2" is
                    // missing from the expected log.
                    park();
                },
                10);
            create(
                C,
                +[](std::uint8_t* rdram, RegisterContext*) {
                    log("C (higher) runs");
                    omnivale::recv_mesg(rdram, Q0, msg_word, mesg_block);
                    log("C got " + std::to_string(received(rdram)));
                },
                20);
            omnivale::start_thread(rdram, B);
            log("A after starting B");
            omnivale::start_thread(rdram, C);
            log("A after starting C");
            omnivale::send_mesg(rdram, Q0, 1, mesg_block); // wakes C, which preempts
            log("A after send");
            omnivale::recv_mesg(rdram, Q1, msg_word, mesg_block); // blocks: B runs
            log("A got " + std::to_string(received(rdram)));
        },
        10);
    Log expected = {"A runs", "A after starting B", "C (higher) runs", "A after starting C", "C got 1",
                    // C ended; A was queued ahead of its equal B when C preempted it
                    "A after send", "B (equal) runs", "B sent"};
    EXPECT_EQ(s.finish(), expected);
}

// As on the console, a start only takes a thread that is in no queue: one
// that is ready, blocked on a message or running is left as it is.
TEST(OmnivaleScheduling, StartingAQueuedOrRunningThreadIsIgnored) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            // Q0 is where A waits for B, and Q1 is where C waits for A. Both start empty, so each
            // first receive blocks.
            create_mesg_queue(Q0, ring_addr(0), 4);
            create_mesg_queue(Q1, ring_addr(1), 4);
            create(
                B,
                +[](std::uint8_t* rdram, RegisterContext*) {
                    log("B runs");
                    omnivale::send_mesg(rdram, Q0, 1, mesg_block); // wakes A, which preempts
                    park();
                },
                5);
            create(
                C,
                +[](std::uint8_t* rdram, RegisterContext*) {
                    omnivale::recv_mesg(rdram, Q1, msg_word, mesg_block);
                    log("C got " + std::to_string(received(rdram)));
                },
                20);
            omnivale::start_thread(rdram, B);
            // B is already in the run queue. Inserting it again would damage the list, which the
            // next lines check.
            omnivale::start_thread(rdram, B);
            const std::int32_t head = omnivale::detail::queue_peek(rdram, omnivale::run_queue_name);
            // A is running and so is in no queue itself. With B queued once, B is the head and its
            // next link is 0.
            const std::int32_t next = omnivale::thread_record(rdram, B)->next;
            log("run queue " + std::string(head == B ? "B" : "?") + (next == 0 ? "" : " then more"));
            omnivale::start_thread(rdram, C); // runs at once and blocks on Q1
            // C is now blocked on Q1. If this start took it, C would leave its receive without a
            // message; instead it stays there until the 7 arrives.
            omnivale::start_thread(rdram, C);
            log("A after starting C again");
            omnivale::start_thread(rdram, A);
            log("A after starting itself");
            // C (20) wakes and preempts A inside this call, so "C got 7" is logged before A blocks
            // and B gets its first turn.
            omnivale::send_mesg(rdram, Q1, 7, mesg_block);
            omnivale::recv_mesg(rdram, Q0, msg_word, mesg_block); // blocks: B runs
            log("A got " + std::to_string(received(rdram)));
        },
        10);
    Log expected = {"run queue B", "A after starting C again", "A after starting itself", "C got 7", "B runs",
                    "A got 1"};
    EXPECT_EQ(s.finish(), expected);
}

// Each send wakes a thread of higher priority, so a message travels the whole chain before the
// sender's call returns. For 1: M gets 1 and sends 10, H gets 10 and blocks again, M logs "M sent
// 10" and blocks, and only then does L log "L sends 2". In the second round H parks inside M's
// send, so neither "M sent 20" nor "L done" appears.
TEST(OmnivaleScheduling, ThreeThreadsAtDifferentPrioritiesExchangeMessages) {
    // L (5) feeds M (10) through Q0; M passes each message on to H (15) through Q1.
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            create_mesg_queue(Q0, ring_addr(0), 2);
            create_mesg_queue(Q1, ring_addr(1), 2);
            create(
                B,
                +[](std::uint8_t* rdram, RegisterContext*) { // M
                    for (int i = 0; i < 2; i++) {
                        omnivale::recv_mesg(rdram, Q0, msg_word, mesg_block);
                        // Copied before the send, because H preempts M inside it and overwrites
                        // the shared message word with m * 10. Reading the word again afterwards
                        // would log 100 instead of 10 in the first round.
                        std::uint32_t m = received(rdram);
                        log("M got " + std::to_string(m));
                        omnivale::send_mesg(rdram, Q1, m * 10, mesg_block);
                        log("M sent " + std::to_string(m * 10));
                    }
                    omnivale::recv_mesg(rdram, Q0, msg_word, mesg_block);
                },
                10);
            create(
                C,
                +[](std::uint8_t* rdram, RegisterContext*) { // H
                    for (int i = 0; i < 2; i++) {
                        omnivale::recv_mesg(rdram, Q1, msg_word, mesg_block);
                        log("H got " + std::to_string(received(rdram)));
                    }
                    park();
                },
                15);
            omnivale::start_thread(rdram, B); // M blocks on Q0
            omnivale::start_thread(rdram, C); // H blocks on Q1
            log("L sends 1");
            omnivale::send_mesg(rdram, Q0, 1, mesg_block);
            log("L sends 2");
            omnivale::send_mesg(rdram, Q0, 2, mesg_block);
            log("L done");
        },
        5);
    Log expected = {"L sends 1", "M got 1", "H got 10", "M sent 10", "L sends 2", "M got 2", "H got 20"};
    EXPECT_EQ(s.finish(), expected);
}

// B (5) can't run while A (10) fills the queue, so all three messages are in the ring before the
// first receive. The sends leave 1, 2 and the jam puts 3 in front, which gives 3, 1, 2.
TEST(OmnivaleScheduling, JamPutsTheMessageFirst) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            create_mesg_queue(Q0, ring_addr(0), 4);
            create(
                B,
                +[](std::uint8_t* rdram, RegisterContext*) {
                    for (int i = 0; i < 3; i++) {
                        omnivale::recv_mesg(rdram, Q0, msg_word, mesg_block);
                        log("got " + std::to_string(received(rdram)));
                    }
                    park();
                },
                5);
            omnivale::send_mesg(rdram, Q0, 1, mesg_block);
            omnivale::send_mesg(rdram, Q0, 2, mesg_block);
            omnivale::jam_mesg(rdram, Q0, 3, mesg_block);
            omnivale::start_thread(rdram, B);
            log("A stops");
            // Thread 0 means the calling thread. A gives up the processor here and B runs; A is
            // not started again, and finish() destroys it.
            omnivale::stop_thread(rdram, 0);
        },
        10);
    EXPECT_EQ(s.finish(), (Log{"A stops", "got 3", "got 1", "got 2"}));
}

// A is the sender S (10) and B the receiver R (5), on a queue with a single slot. R is ready from
// the start but gets to run only when S blocks, so the results of the non-blocking sends do not
// depend on it.
TEST(OmnivaleScheduling, FullQueueBlocksTheSenderOrFailsWithoutBlocking) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            create_mesg_queue(Q0, ring_addr(0), 1);
            create(
                B,
                +[](std::uint8_t* rdram, RegisterContext*) {
                    log("R runs");
                    omnivale::recv_mesg(rdram, Q0, msg_word, mesg_block); // frees the slot: S preempts
                    log("R got " + std::to_string(received(rdram)));
                    park();
                },
                5);
            omnivale::start_thread(rdram, B);
            log("send 1: " + std::to_string(omnivale::send_mesg(rdram, Q0, 1, 0)));
            // The slot still holds 1. Without mesg_block a send to a full queue returns -1 and
            // leaves the ring as it was, which the next line logs as one message with value 1.
            log("send 2: " + std::to_string(omnivale::send_mesg(rdram, Q0, 2, 0)));
            log("ring " + std::to_string(ring_messages(Q0).size()) + " " + std::to_string(ring_messages(Q0)[0]));
            // The ring is full, so S blocks and R runs. R takes the 1, which frees the slot and
            // wakes S; S stores 3 and logs before R gets back from its receive.
            omnivale::send_mesg(rdram, Q0, 3, mesg_block);
            log("S sent 3, ring holds " + std::to_string(ring_messages(Q0)[0]));
            // Takes the 3 with no destination, so the shared message word keeps the 1 that R has
            // received but not yet logged. Receiving into msg_word here would make R log 3.
            omnivale::recv_mesg(rdram, Q0, 0, mesg_block);
            log("S emptied the ring, receive without blocking: " +
                std::to_string(omnivale::recv_mesg(rdram, Q0, msg_word, 0)));
            // The ring is empty, so S blocks and R can go on to log its message and park.
            omnivale::recv_mesg(rdram, Q0, msg_word, mesg_block);
        },
        10);
    Log expected = {"send 1: 0",
                    "send 2: -1",
                    "ring 1 1",
                    "R runs",
                    "S sent 3, ring holds 3",
                    "S emptied the ring, receive without blocking: -1",
                    "R got 1"};
    EXPECT_EQ(s.finish(), expected);
}

// A runs at 1, so both receivers (10) run as soon as they are started and block on Q0. The later
// one goes ahead of its equal in the blocked list: the first send wakes C, which takes 7 and
// stops, and the second wakes B, which takes 8.
TEST(OmnivaleScheduling, EqualBlockedReceiversWakeLastBlockedFirst) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            create_mesg_queue(Q0, ring_addr(0), 4);
            // One body serves both threads; the last argument of create() arrives in r4 and tells
            // them apart.
            auto receiver = +[](std::uint8_t* rdram, RegisterContext* ctx) {
                omnivale::recv_mesg(rdram, Q0, msg_word, mesg_block);
                log("receiver " + std::to_string(ctx->r4) + " got " + std::to_string(received(rdram)));
                omnivale::stop_thread(rdram, 0);
            };
            create(B, receiver, 10, 1);
            create(C, receiver, 10, 2);
            omnivale::start_thread(rdram, B); // each runs at its start and blocks: C ahead of B
            omnivale::start_thread(rdram, C);
            log("A sends");
            omnivale::send_mesg(rdram, Q0, 7, mesg_block);
            omnivale::send_mesg(rdram, Q0, 8, mesg_block);
            park();
        },
        1);
    EXPECT_EQ(s.finish(), (Log{"A sends", "receiver 2 got 7", "receiver 1 got 8"}));
}

TEST(OmnivaleScheduling, DestroyingABlockedThreadUnlinksItAndTheCleanerReclaimsIt) {
    // Static because the captureless body writes it. The test thread reads it only after
    // wait_parked(), when A has long set it.
    static std::string destroyed_name;
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            create_mesg_queue(Q0, ring_addr(0), 4);
            auto receiver = +[](std::uint8_t* rdram, RegisterContext* ctx) {
                omnivale::recv_mesg(rdram, Q0, msg_word, mesg_block);
                log("receiver " + std::to_string(ctx->r4) + " got " + std::to_string(received(rdram)));
                park();
            };
            create(B, receiver, 10, 1);
            create(C, receiver, 10, 2);
            omnivale::start_thread(rdram, B);
            omnivale::start_thread(rdram, C); // blocked list: C, then B
            // Read before the destroy, which clears the context in C's record.
            destroyed_name = omnivale::threads::get_game_thread_name(*omnivale::thread_record(rdram, C));
            // C is at the head of Q0's blocked list. Were it left there, the send below would pick
            // a thread that no longer exists instead of B.
            omnivale::destroy_thread(rdram, C);
            log(std::string("C unlinked: ") + (omnivale::thread_queue_peek(rdram, Q0) == B ? "yes" : "no"));
            omnivale::send_mesg(rdram, Q0, 5, mesg_block);
        },
        1);
    EXPECT_EQ(s.wait_parked(), (Log{"C unlinked: yes", "receiver 1 got 5"}));
    // C's host thread is gone while the scenario is still parked: the cleaner joined it.
    EXPECT_TRUE(wait_until_thread_gone(destroyed_name));
    // The scenario has already parked, so this goes straight to the teardown. C's context is null
    // by now, so finish() skips it.
    s.finish();
    EXPECT_EQ(omnivale::thread_record(rdram(), C)->context, nullptr);
}

// B and C run at 20 above A's 10, so each start switches at once and A logs again only when that
// thread is gone. Returning from the routine and destroying oneself must both hand the processor
// back to A and clear the record's context.
TEST(OmnivaleScheduling, AThreadThatReturnsOrDestroysItselfHandsOver) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            create(
                B, +[](std::uint8_t*, RegisterContext*) { log("B returns"); }, 20);
            create(
                C,
                +[](std::uint8_t* rdram, RegisterContext*) {
                    log("C destroys itself");
                    // Thread 0 is the caller, so this call does not return and the next log line
                    // is not reached.
                    omnivale::destroy_thread(rdram, 0);
                    log("C after destroy (never)");
                },
                20);
            omnivale::start_thread(rdram, B);
            log("A after B");
            omnivale::start_thread(rdram, C);
            log("A after C");
            log(std::string("records cleared: ") + (omnivale::thread_record(rdram, B)->context == nullptr &&
                                                            omnivale::thread_record(rdram, C)->context == nullptr
                                                        ? "yes"
                                                        : "no"));
            park();
        },
        10);
    EXPECT_EQ(s.finish(), (Log{"B returns", "A after B", "C destroys itself", "A after C", "records cleared: yes"}));
}

// A thread whose routine returned, or that was destroyed while stopped, has no
// host thread left to run it: the console ignores a start of it.
TEST(OmnivaleScheduling, StartingAFinishedOrDestroyedThreadIsIgnored) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            // Argument 1 returns at once, argument 2 stops for good.
            auto body = +[](std::uint8_t* rdram, RegisterContext* ctx) {
                log(ctx->r4 == 1 ? "B returns" : "C stops");
                if (ctx->r4 == 2) {
                    omnivale::stop_thread(rdram, 0);
                }
            };
            create(B, body, 20, 1);
            create(C, body, 20, 2);
            omnivale::start_thread(rdram, B); // runs at once and returns
            // B's routine has returned. If this start queued B again, A would hand over to a
            // thread that cannot run and the scenario would not park.
            omnivale::start_thread(rdram, B);
            log("A after starting the finished B");
            omnivale::start_thread(rdram, C); // runs at once and stops
            omnivale::destroy_thread(rdram, C);
            omnivale::start_thread(rdram, C);
            log("A after starting the destroyed C");
            // A is running and therefore not in the run queue, so the queue is empty exactly when
            // neither ignored start has added a record to it.
            const bool idle = omnivale::thread_queue_empty(rdram, omnivale::run_queue_name);
            log(std::string("run queue empty: ") + (idle ? "yes" : "no"));
            park();
        },
        10);
    EXPECT_EQ(s.finish(), (Log{"B returns", "A after starting the finished B", "C stops",
                               "A after starting the destroyed C", "run queue empty: yes"}));
}

// A stack overflow on a game thread must still reach the crash handler, which
// runs on the thread's own signal stack.
TEST(OmnivaleScheduling, GameThreadsHaveSignalStacksOfTheirOwn) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t*, RegisterContext*) {
            // With a null first argument sigaltstack() changes nothing and only reports the
            // calling thread's current stack.
            stack_t stack{};
            ::sigaltstack(nullptr, &stack);
            // SS_DISABLE is set for a thread without an alternate stack. On Linux a new thread
            // does not inherit one from its creator, so each game thread's host thread has to
            // install its own.
            const bool own = (stack.ss_flags & SS_DISABLE) == 0 && stack.ss_size >= platform::signal_stack_size;
            log(std::string("signal stack: ") + (own ? "own" : "none"));
            park();
        },
        10);
    EXPECT_EQ(s.finish(), (Log{"signal stack: own"}));
}

TEST(OmnivaleScheduling, ANewThreadStartsWithItsArgumentAndItsStackBelowTheGivenOne) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            create(
                B,
                +[](std::uint8_t* rdram, RegisterContext* ctx) {
                    char text[64];
                    // The casts keep the low 32 bits, so a sign-extended register still prints as
                    // eight digits. The stack pointer starts 16 bytes below the one given:
                    // 0x80300000 - 0x10 = 0x802FFFF0. B reads its own record while it runs and
                    // finds state 1.
                    std::snprintf(text, sizeof(text), "a0 %08X sp %08X state %u", static_cast<std::uint32_t>(ctx->r4),
                                  static_cast<std::uint32_t>(ctx->r29), omnivale::thread_record(rdram, B)->state);
                    log(text);
                    park();
                },
                20, 0x1234ABCD); // created with the stack pointer 0x80300000
            omnivale::OSThread* b = omnivale::thread_record(rdram, B);
            // Ids go on counting from one test to the next, so the log holds the difference from
            // the expected id, which is 0 whatever ran before. State is 0 until the thread is
            // started.
            log("created: state " + std::to_string(b->state) + " id " + std::to_string(b->id - id_of(B)));
            omnivale::start_thread(rdram, B);
        },
        10);
    EXPECT_EQ(s.finish(), (Log{"created: state 0 id 0", "a0 1234ABCD sp 802FFFF0 state 1"}));
}

// A starts at 10 and changes its own priority and those of threads that are queued nowhere. Each
// helper logs its argument and stops itself, which hands the processor back to A, so the log shows
// at which call a switch took place.
TEST(OmnivaleScheduling, PriorityChanges) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            auto other = +[](std::uint8_t* rdram, RegisterContext* ctx) {
                log("thread " + std::to_string(ctx->r4) + " runs");
                omnivale::stop_thread(rdram, 0);
            };
            create(B, other, 10, 1);
            create(C, other, 15, 2);
            create(D, other, 5, 3);
            omnivale::start_thread(rdram, B);            // equal: waits
            omnivale::stop_thread(rdram, D);             // another thread: nothing happens
            omnivale::set_thread_priority(rdram, D, 30); // never started: nothing to re-sort
            log("A lowers itself to 8");
            // B has been waiting as A's equal. At 8 A falls below it, so the switch happens inside
            // this call and "thread 1 runs" comes before "A back".
            omnivale::set_thread_priority(rdram, 0, 8); // B (10) runs at once, then stops
            log("A back, priority " + std::to_string(omnivale::get_thread_priority(rdram, 0)));
            omnivale::start_thread(rdram, C); // 15 > 8: runs and stops
            // C is stopped (in no queue): changing its priority must not touch any queue.
            omnivale::set_thread_priority(rdram, C, 40);
            log("C priority " + std::to_string(omnivale::get_thread_priority(rdram, C)));
            park();
        },
        10);
    Log expected = {"A lowers itself to 8", "thread 1 runs", "A back, priority 8", "thread 2 runs", "C priority 40"};
    EXPECT_EQ(s.finish(), expected);
}

// B is queued at 5 under the running A at 10. Raising it to 50 has to re-sort the run queue and
// switch at once, inside the call. B then parks, so A's last line is not logged.
TEST(OmnivaleScheduling, RaisingAQueuedThreadsPrioritySwitchesToIt) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            create(
                B,
                +[](std::uint8_t* rdram, RegisterContext*) {
                    log("B runs at " + std::to_string(omnivale::get_thread_priority(rdram, 0)));
                    park();
                },
                5);
            omnivale::start_thread(rdram, B);
            log("B queued");
            omnivale::set_thread_priority(rdram, B, 50);
            log("never");
        },
        10);
    EXPECT_EQ(s.finish(), (Log{"B queued", "B runs at 50"}));
}

// Set by A's host thread and polled by the test thread. These two really run side by side, so
// unlike the log this has to be atomic.
std::atomic<bool> idling{false};

// A (1) starts B (10), which blocks on Q0, and then enters the idle loop. The loop has to pick up
// a message sent from outside, which makes B ready, and then give way to B because its priority is
// higher.
TEST(OmnivaleScheduling, IdleLoopDeliversExternalMessagesAndYieldsToHigherThreads) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            create_mesg_queue(Q0, ring_addr(0), 4);
            create(
                B,
                +[](std::uint8_t* rdram, RegisterContext*) {
                    omnivale::recv_mesg(rdram, Q0, msg_word, mesg_block);
                    log("B got " + std::to_string(received(rdram)) + " from outside");
                    park();
                },
                10);
            omnivale::start_thread(rdram, B); // B blocks; A idles
            log("A idles");
            idling.store(true);
            omnivale::idle_loop(rdram);
        },
        1);
    // A host thread that is no game thread sends: an external message that the
    // idle loop delivers (it waits in the queue if A has not reached its wait yet).
    while (!idling.load()) {
        std::this_thread::yield();
    }
    // Joined at once, so the send has returned before finish() starts to wait for B to park.
    std::thread([] { omnivale::send_mesg(rdram(), Q0, 42, mesg_block); }).join();
    EXPECT_EQ(s.finish(), (Log{"A idles", "B got 42 from outside"}));
}

using OmnivaleSchedulingDeathTest = ::testing::Test;

TEST_F(OmnivaleSchedulingDeathTest, TheLastThreadEndingIsFatal) {
    // The threadsafe style runs the test program anew for each death test. A plain fork would copy
    // only the calling thread, and these statements depend on several.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The thread's routine returns at once and nothing else is ready, so the process must end with
    // the message. The death comes from another host thread, and the sleep keeps the child alive
    // long enough for it. If nothing ends the process, the statement completes and the check
    // fails.
    EXPECT_DEATH(
        {
            on_game_start_thread([] {
                create(
                    A, +[](std::uint8_t*, RegisterContext*) {}, 10);
                omnivale::start_thread(rdram(), A);
            });
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        "No threads left to run!");
    // The same end reached the other way: the only thread destroys itself instead of returning.
    EXPECT_DEATH(
        {
            on_game_start_thread([] {
                create(
                    A, +[](std::uint8_t* rdram, RegisterContext*) { omnivale::destroy_thread(rdram, 0); }, 10);
                omnivale::start_thread(rdram(), A);
            });
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        "No threads left to run!");
}

} // namespace
