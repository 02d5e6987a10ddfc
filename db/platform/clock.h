#pragma once
// Sleeping and a monotonic millisecond tick, the engine's only notions of passing time.

#include <cstdint>

namespace vov {

void SleepMilliseconds(int32_t milliseconds);
// Milliseconds since an arbitrary fixed moment; never goes backwards.
int64_t TickCountMilliseconds();

}  // namespace vov
