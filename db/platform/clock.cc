/*
 * Implements sleeping and the millisecond tick with the standard thread library and the steady
 * clock, which never goes backwards.
 */
#include "db/platform/clock.h"

#include <chrono>
#include <thread>

namespace vov {

void SleepMilliseconds(int32_t milliseconds) {
  // A zero or negative duration returns at once, without sleeping.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int64_t TickCountMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace vov
