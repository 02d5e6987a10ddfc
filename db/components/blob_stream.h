#pragma once
// A BLOB field of a dataset's current record as a stream. It holds one engine stream of the
// cursor, made for this stream alone; destroying it closes that stream and no other, stores a
// written value in the record buffer and tells the dataset the field changed.

#include <cstdint>

#include "db/components/data_set.h"
#include "db/streams/stream.h"

namespace vov {

class LocalBLOBStream;

class BLOBStream : public Stream {
 public:
  // The dataset and the field must outlive the stream. Writing needs insert or edit state
  // (10111) and a dataset that is not read-only (10106).
  BLOBStream(DataSet& data_set, framework::Field& field, BlobStreamMode mode);
  ~BLOBStream() override;

  // 0 without an engine stream (the record could not be read).
  int64_t Size() override;
  void SetSize(int64_t new_size) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  bool HasEngineStream() const { return engine_ != nullptr; }

 private:
  DataSet& data_set_;
  framework::Field& field_;
  BlobStreamMode mode_;
  LocalBLOBStream* engine_ = nullptr;  // owned by the cursor, closed by this stream
  bool modified_ = false;
};

}  // namespace vov
