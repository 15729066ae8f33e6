#pragma once

// The console OS's process-wide objects, with their lifetimes. The console's own
// state (threads, queues, timers, events) lives in RDRAM, which the caller owns;
// what is here is the host side that every game thread shares. Nothing here is
// destroyed before the process ends, which it does with _Exit.
//
// Set once at start-up, on the main thread before any game thread or event
// thread runs, then read without a lock by every thread:
// - the callback tables: the RSP's (runtime.cpp, g_rsp_callbacks), the renderer's
//   (renderer.cpp), audio's (audio.cpp), input's (input.cpp) and events' (events.cpp),
//   each g_callbacks, and the thread callbacks (thread_names.cpp, g_thread_callbacks);
// - the clock's origin (clock.cpp, g_program_start), taken during static
//   initialisation; atomic, since tests move it.
//
// Game-side state, touched only by the running game thread (one at a time, handed
// over by the scheduler):
// - the run queue's head (scheduler_state.h, g_run_queue);
// - the audio sample rate (audio.cpp, g_sample_rate) and the number of controller
//   ports (input.cpp, g_port_count, 0 until osContInit);
// - the messages held back for a full ring (external_messages.cpp, held_messages()).
//
// Shared between the game threads and the host threads:
// - the queues, made on first use and never destroyed, since a thread may still
//   post while the process exits: the external messages (external_messages.cpp,
//   external_queue()), the graphics actions and SP tasks (events.cpp,
//   gfx_action_queue() and sp_task_queue()), the timers (timers.cpp, timer_queue())
//   and the finished threads' contexts (thread_cleaner.cpp, cleaner_queue());
// - the count of messages posted and not yet delivered (message_ring.h,
//   g_undelivered_external) and which event types are requeued (external_messages.cpp,
//   g_requeue_mask): atomic;
// - the event slots, the VI states and the VI registers given to the renderer
//   (events.cpp, event_slots(), vi_states(), renderer_vi_registers()): under the
//   events mutex (events_mutex());
// - the graphics configuration (renderer.cpp, config()): under config_mutex().
//
// The event threads (event_threads.cpp): the Gfx, SP Task and VI threads
// (g_gfx_thread, g_task_thread, g_vi_thread), started by init_events on the Game
// Start Thread and joined by join_event_threads; the semaphores they signal when
// set up (g_gfx_ready, g_task_ready), kept for the process since a signaller may
// still be inside signal() when its waiter returns; the renderer's set-up result
// and chosen API (g_renderer_setup_result, g_chosen_graphics_api), atomic, written
// by the Gfx Thread. The Thread Cleaner (thread_cleaner.cpp, g_cleaner_thread):
// started by start_thread_cleaner, joined at shutdown.
//
// Per thread, not per process:
// - the game thread a host thread runs and whether it runs game code
//   (omnivale/threads.h, t_current_thread and t_game_thread);
// - the hand-over hints: the ring used last and the thread woken last
//   (handover_hints.h, t_last_ring_use and t_last_woken);
// - each thread's producer token of each queue (blocking_queue.h, post()), handed
//   back as its thread ends.
