/*
 * Serves a BLOB field of the cursor's current record as a stream over the value's temporary
 * stream. It keeps its own position, so each read and write first seeks the value there; writes
 * and resizes mark the stream modified and are refused when it was opened for reading.
 */
#include "db/engine/local_blob_stream.h"

#include "db/engine/cursor_errors.h"
#include "db/platform/exception.h"

namespace vov {

LocalBLOBStream::LocalBLOBStream(LocalCursor& cursor, int32_t field_no, BLOBOpenMode mode,
                                 std::unique_ptr<BLOBValueStream> value)
    : cursor_(cursor), field_no_(field_no), open_mode_(mode), value_(std::move(value)) {}

void LocalBLOBStream::RefuseReadOnly() const {
  if (open_mode_ == BLOBOpenMode::Read)
    throw Exception(err::kBlobReadOnly, "Cannot write to read only stream");
}

void LocalBLOBStream::SetSize(int64_t new_size) {
  RefuseReadOnly();
  value_->SetSize(new_size);
  SetModified(true);
  // Shrinking below the position pulls it back to the new end, so the next read starts there.
  if (position_ > new_size) position_ = new_size;
}

int64_t LocalBLOBStream::Read(void* buffer, int64_t count) {
  value_->Seek(position_, SeekOrigin::Beginning);
  const int64_t read = value_->Read(buffer, count);
  position_ += read;
  return read;
}

int64_t LocalBLOBStream::Write(const void* buffer, int64_t count) {
  RefuseReadOnly();
  value_->Seek(position_, SeekOrigin::Beginning);
  const int64_t written = value_->Write(buffer, count);
  position_ += written;
  SetModified(true);
  return written;
}

int64_t LocalBLOBStream::Seek(int64_t offset, SeekOrigin origin) {
  // Seeking first to the kept position makes a relative offset count from this stream's position,
  // not from wherever the value stream last stood.
  position_ = value_->Seek(position_, SeekOrigin::Beginning);
  position_ = value_->Seek(offset, origin);
  return position_;
}

}  // namespace vov
