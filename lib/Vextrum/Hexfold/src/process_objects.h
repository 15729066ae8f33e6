#pragma once

// The live translator's process-wide objects, with their lifetimes. Everything else
// belongs to an object its caller owns: a generator, and the module it finishes
// (LiveGenerationResult), whose code lives while holds on it remain.
//
// - The decoder's lookup table (decoder/decoder.cpp, lookup_table()): built on the
//   first decode or by configure_decoder(), read-only from then on, until the process
//   ends. Any thread.
// - The operation tables (translate/operation_tables.cpp): constants.
// - The recycled code mappings (emit/code_block.cpp, g_recycled under
//   g_recycled_mutex): the mappings of destroyed code blocks, at most two of each
//   size, kept read-write for the next block of that size until the process ends.
//   Any thread, under the mutex.
// - The unwinder's registry of frame information (the host's, through
//   __register_frame): each module's UnwindRegistration is in it while the module's
//   code lives.
//
// Per thread, not per process:
// - the assembler's error state (xbyak's), which is why a thread emits into one block
//   at a time (emit/code_block.h);
// - the host's rounding direction, which stands for the float rounding mode of the
//   game thread running on that host thread (emit/fpu_control.h).
