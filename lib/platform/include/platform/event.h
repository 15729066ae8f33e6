#pragma once

// Auto-reset events that another library may signal. Each is an eventfd
// descriptor, the form Direct3D 12 on this host takes for event handles: a write
// of a count signals it, and a wait takes every signal given so far.

namespace platform {

// A descriptor of 1 or more (0 would read as a null handle), or -1 on failure.
int create_event();

// Blocks until the event is signalled and resets it, through interruptions by
// signals. A negative descriptor returns at once.
void wait_for_event(int event);

// Signals the event: its waiter wakes, or the next wait returns at once.
void signal_event(int event);

// False when the system refuses; a negative descriptor closes nothing and succeeds.
bool close_event(int event);

} // namespace platform
