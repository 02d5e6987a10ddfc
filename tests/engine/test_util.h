#pragma once
// Small helpers shared by the engine tests.

#include <functional>
#include <string>

#include "db/platform/exception.h"

namespace vov::testing {

// The code of the engine exception `f` raises, or 0 when it raises none.
inline int32_t ErrorCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.NativeError();
  }
  return 0;
}

inline std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return std::string();
}

}  // namespace vov::testing
