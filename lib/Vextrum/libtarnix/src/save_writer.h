#pragma once

// The end of a save writer cycle, apart from the thread: the tests drive the
// flush handshake one step at a time.

namespace tarnix {

// Answers a pending flush request, after writing any write request still
// pending; true when there was a request to answer.
bool end_writer_cycle();
// The two halves of change_save_file's handshake, without waiting.
void post_flush_request();
bool take_flush_ack();

} // namespace tarnix
