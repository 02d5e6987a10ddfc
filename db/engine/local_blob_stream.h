#pragma once
// A BLOB field of a cursor's current record opened as a stream: reads, seeks and writes go to
// the value's temporary stream; closing a writing stream stores the value in the buffer.

#include <cstdint>
#include <memory>

#include "db/engine/blob_value_stream.h"
#include "db/streams/stream.h"

namespace vov {

class LocalCursor;

class LocalBLOBStream : public Stream {
 public:
  // The cursor owns the stream and outlives it.
  LocalBLOBStream(LocalCursor& cursor, int32_t field_no, BLOBOpenMode mode,
                  std::unique_ptr<BLOBValueStream> value);

  int64_t Size() override { return value_->Size(); }
  // 10116 on a stream opened for reading.
  void SetSize(int64_t new_size) override;
  int64_t Read(void* buffer, int64_t count) override;
  // 10116 on a stream opened for reading.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  int32_t FieldNo() const { return field_no_; }  // the table field
  BLOBOpenMode OpenMode() const { return open_mode_; }
  bool Writing() const { return open_mode_ != BLOBOpenMode::Read; }
  BLOBValueStream& Value() { return *value_; }
  LocalCursor& OwnerCursor() { return cursor_; }

 private:
  void RefuseReadOnly() const;

  LocalCursor& cursor_;
  int32_t field_no_;
  BLOBOpenMode open_mode_;
  std::unique_ptr<BLOBValueStream> value_;  // the temporary stream of the value
  int64_t position_ = 0;                    // bytes from the value's start
};

}  // namespace vov
