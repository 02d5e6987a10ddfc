#pragma once
// The engine error code a piece of code raises, for tests that check codes in tables of cases.

#include <cstdint>
#include <functional>

#include "db/platform/exception.h"

namespace vov {

// The `NativeError` of the `Exception` that `f` raises, or 0 when it raises none.
inline int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.NativeError();
  }
  return 0;
}

}  // namespace vov
