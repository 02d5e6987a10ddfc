#pragma once
// Makes chosen writes to a database file fail as a full or failing disk would: the file's write
// fault hook refuses them with a system error before any byte reaches the file, so the file keeps
// what it held and the engine's own error path runs and raises the code of the write that failed.
//
// DatabaseFile tries a refused write once more, on the same handle or on a reopened one. A disk
// that refused a write refuses it again: that retry (the very next write, at the same position
// and of the same size) is refused with the same error and counts as part of the same write.
// (A write repeated because its handle was lost, not refused, is asked about twice and counts
// twice.)
// The hook belongs to the file object, not to its handle, so it stays in place across a reopen.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "db/disk/database_file.h"

namespace vov::testing {

class WriteFailures {
 public:
  // Which writes fail: called for each write with its file position and byte count.
  using Match = std::function<bool(int64_t position, size_t count)>;

  // `file` must outlive this object; the hook is removed on destruction. A refused write reports
  // the system error `error` (ENOSPC for a full disk, EIO for a failing one).
  explicit WriteFailures(DatabaseFile& file, int error = ENOSPC);
  ~WriteFailures();
  WriteFailures(const WriteFailures&) = delete;
  WriteFailures& operator=(const WriteFailures&) = delete;

  // The `nth` write from now (1 for the next) fails, and nothing else.
  void FailNth(int nth);
  // The `nth` write that `match` accepts fails, and `times` - 1 matching writes after it.
  void FailMatching(Match match, int nth = 1, int times = 1);
  void Stop();

  int Writes() const { return writes_; }  // writes the engine asked for, failed ones included
  int Failures() const { return failures_; }

 private:
  // The system error for a write about to be made, or 0 to let it through.
  int Answer(int64_t position, size_t count);

  DatabaseFile& file_;
  const int error_;
  Match match_;
  int skip_ = 0;       // matching writes still to pass before the first failure
  int remaining_ = 0;  // failures still to raise
  int writes_ = 0;
  int failures_ = 0;
  bool retry_due_ = false;    // the last write was refused and the engine will try it again
  int64_t refused_at_ = 0;    // file position of the refused write
  size_t refused_count_ = 0;  // its byte count
};

}  // namespace vov::testing
