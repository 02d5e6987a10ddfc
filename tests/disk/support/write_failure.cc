/*
 * Installs Answer as the file's write fault hook for this object's lifetime, and lets FailNth,
 * FailMatching and Stop set which later writes it refuses.
 */
#include "tests/disk/support/write_failure.h"

#include <utility>

namespace vov::testing {

WriteFailures::WriteFailures(DatabaseFile& file, int error) : file_(file), error_(error) {
  file_.SetWriteFault([this](int64_t position, size_t count) { return Answer(position, count); });
}

WriteFailures::~WriteFailures() { file_.SetWriteFault(nullptr); }

void WriteFailures::FailNth(int nth) {
  FailMatching([](int64_t, size_t) { return true; }, nth, 1);
}

// nth 1 leaves skip_ at 0, so the first matching write fails; nth 3 lets two matching writes pass.
void WriteFailures::FailMatching(Match match, int nth, int times) {
  match_ = std::move(match);
  skip_ = nth - 1;
  remaining_ = times;
  retry_due_ = false;
}

void WriteFailures::Stop() {
  remaining_ = 0;
  retry_due_ = false;
}

int WriteFailures::Answer(int64_t position, size_t count) {
  // The retry of a refused write is refused again without counting as a new write; any other write
  // clears the pending retry and is judged normally.
  if (retry_due_) {
    retry_due_ = false;
    // The disk is no emptier than a moment ago.
    if (position == refused_at_ && count == refused_count_) return error_;
  }
  ++writes_;
  if (remaining_ == 0 || !match_ || !match_(position, count)) return 0;
  if (skip_ > 0) {
    --skip_;
    return 0;
  }
  --remaining_;
  ++failures_;
  retry_due_ = true;
  refused_at_ = position;
  refused_count_ = count;
  return error_;
}

}  // namespace vov::testing
