#pragma once
// An open BLOB value of a record: its stored (block-compressed) bytes in a temporary stream
// and the compressed stream that reads and writes the value through them. Writes mark the
// value modified, so closing a stream that only read stores nothing.

#include <cstdint>
#include <memory>

#include "db/streams/compressed_blob_stream.h"
#include "db/streams/stream.h"

namespace vov {

enum class BLOBOpenMode : uint8_t { Read = 0, ReadWrite = 1, Write = 2 };

class BLOBValueStream : public Stream {
 public:
  // An empty value (`stored` null) or the stored bytes of one, described by `descriptor`.
  BLOBValueStream(int32_t field_no, BLOBOpenMode mode, const BLOBDescriptor& descriptor,
                  std::unique_ptr<TemporaryStream> stored, bool to_create);

  int64_t Size() override { return value_->Size(); }
  void SetSize(int64_t new_size) override;
  int64_t Read(void* buffer, int64_t count) override { return value_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return value_->Seek(offset, origin); }

  int32_t FieldNo() const { return field_no_; }
  BLOBOpenMode OpenMode() const { return mode_; }
  // The stored form: block headers and blocks, or raw bytes.
  Stream& Stored() { return *stored_; }
  const BLOBDescriptor& Descriptor() const { return value_->Descriptor(); }

 private:
  int32_t field_no_;
  BLOBOpenMode mode_;
  std::unique_ptr<TemporaryStream> stored_;
  std::unique_ptr<CompressedBLOBStream> value_;  // over *stored_
};

}  // namespace vov
