#include "db/streams/staged_write.h"

#include <algorithm>

#include "db/platform/exception.h"

namespace vov {

StagedWrite::StagedWrite(Stream& stream, int64_t start, int64_t guarded_end)
    : stream_(stream),
      start_(start),
      guarded_end_(std::max(start, guarded_end)),
      old_size_(stream.Size()),
      end_(start) {}

StagedWrite::~StagedWrite() {
  if (committed_) return;
  // Only bytes beyond the guarded end were written: cutting them off again cannot harm what
  // was stored, and when it fails they are merely unread bytes behind the value.
  try {
    if (stream_.Size() != old_size_) stream_.SetSize(old_size_);
  } catch (...) {
  }
}

bool StagedWrite::WriteAt(int64_t position, const uint8_t* data, int64_t count, int64_t* put) {
  *put = 0;
  if (stream_.Seek(position, SeekOrigin::Beginning) != position) return false;
  *put = stream_.Write(data, count);
  return *put == count;
}

int64_t StagedWrite::Append(const void* data, int64_t count) {
  if (count <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  int64_t held = std::clamp<int64_t>(guarded_end_ - end_, 0, count);
  held_.insert(held_.end(), bytes, bytes + held);
  end_ += held;
  if (held == count) return count;
  int64_t put;
  WriteAt(end_, bytes + held, count - held, &put);
  end_ += put;
  return held + put;
}

int64_t StagedWrite::Commit() {
  const int64_t n = HeldBack();
  if (n > 0) {
    std::vector<uint8_t> old(held_.size());
    int64_t got =
        stream_.Seek(start_, SeekOrigin::Beginning) == start_ ? stream_.Read(old.data(), n) : 0;
    if (got != n) {
      throw Exception(10086,
                      "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                      "Bytes Read = %d",
                      {start_, stream_.Size(), n, got});
    }
    int64_t put = 0;
    bool ok = false;
    try {
      ok = WriteAt(start_, held_.data(), n, &put);
    } catch (...) {
      int64_t ignored;
      try {
        WriteAt(start_, old.data(), n, &ignored);
      } catch (...) {
      }
      throw;
    }
    if (!ok) {
      // Whatever part of the new bytes landed gives way to the old ones again.
      int64_t ignored;
      try {
        WriteAt(start_, old.data(), n, &ignored);
      } catch (...) {
      }
      return put;
    }
  }
  committed_ = true;
  return n;
}

}  // namespace vov
