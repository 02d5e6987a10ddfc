/*
 * Routes every read, write, size change and seek through the compressed stream over the stored
 * bytes, and marks the value modified after each successful write or size change.
 */
#include "db/engine/blob_value_stream.h"

namespace vov {

BLOBValueStream::BLOBValueStream(int32_t field_no, BLOBOpenMode mode,
                                 const BLOBDescriptor& descriptor,
                                 std::unique_ptr<TemporaryStream> stored, bool to_create)
    : field_no_(field_no), mode_(mode), stored_(std::move(stored)) {
  // A null `stored` gets a fresh temporary stream, so `value_` always has bytes to sit on.
  if (!stored_) stored_ = std::make_unique<TemporaryStream>(true);
  value_ = std::make_unique<CompressedBLOBStream>(*stored_, descriptor, to_create);
}

void BLOBValueStream::SetSize(int64_t new_size) {
  value_->SetSize(new_size);
  SetModified(true);
}

int64_t BLOBValueStream::Write(const void* buffer, int64_t count) {
  const int64_t written = value_->Write(buffer, count);
  SetModified(true);
  return written;
}

}  // namespace vov
