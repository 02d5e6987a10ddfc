#pragma once
// Replaces the bytes of a stream from one position on so that a failure anywhere leaves the
// bytes that must survive as they were. Bytes of the change that fall at or beyond the guarded
// end (where nothing that must survive lies) are written at once, so every failure to grow the
// stream happens while the old bytes are untouched. The bytes before it are held back and
// written over the old ones only by Commit, after everything else has landed.

#include <cstdint>
#include <vector>

#include "db/streams/stream.h"

namespace vov {

class StagedWrite {
 public:
  // `stream` is not owned and must outlive this object. The change starts at `start`; the
  // bytes in [start, guarded_end) must survive a failure. guarded_end <= the stream's size.
  StagedWrite(Stream& stream, int64_t start, int64_t guarded_end);
  // Without a successful Commit the stream gets its old size back.
  ~StagedWrite();
  StagedWrite(const StagedWrite&) = delete;
  StagedWrite& operator=(const StagedWrite&) = delete;

  // Where the next appended byte goes.
  int64_t End() const { return end_; }
  // Adds `count` bytes at End(); returns how many were taken (fewer after a short write).
  int64_t Append(const void* data, int64_t count);
  // Bytes held back for Commit.
  int64_t HeldBack() const { return static_cast<int64_t>(held_.size()); }
  // Writes the held-back bytes over the old ones and returns how many landed. When they did not
  // all land, the old bytes are written back before it returns or raises. Raises 10086 when the
  // old bytes cannot be read first (nothing is written then).
  int64_t Commit();

 private:
  bool WriteAt(int64_t position, const uint8_t* data, int64_t count, int64_t* put);

  Stream& stream_;  // Not owned
  const int64_t start_;
  const int64_t guarded_end_;
  const int64_t old_size_;
  int64_t end_;
  std::vector<uint8_t> held_;  // New bytes of [start_, guarded_end_)
  bool committed_ = false;
};

}  // namespace vov
