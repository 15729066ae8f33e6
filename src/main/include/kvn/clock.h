#pragma once

// The game application's steady clock in seconds, with a replaceable source
// so that tests can step time.

namespace kvn {

// The performance counter in seconds.
double now_seconds();
// Null restores the performance counter. Tests only.
void set_now_seconds_source(double (*source)());

} // namespace kvn
