#pragma once
// Several copies of the program share one schedule file. A row another copy changed or deleted
// since this one read it is refused by the engine; the row is then read again rather than
// reported, because the other copy did what this one was about to do.

#include "db/engine/cursor_errors.h"
#include "db/platform/exception.h"

namespace quelmar {

inline bool ChangedByAnotherCopy(const vov::EngineError& e) {
  return e.ErrorCode() == vov::kRecordChanged || e.ErrorCode() == vov::kRecordToUpdateGone;
}

// Another copy holds the row: it is marking it, or a person is changing it there.
inline bool HeldByAnotherCopy(const vov::EngineError& e) {
  return e.ErrorCode() == vov::kRecordLockFailed;
}

}  // namespace quelmar
