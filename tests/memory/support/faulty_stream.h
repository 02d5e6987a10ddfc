#pragma once
// A stream over another that counts the reads and writes of every stream sharing its counter
// and makes the one numbered `fail_at` fail: a failing write puts down half of its bytes (a torn
// write) and reports the short count, a failing read reports half. For error paths of the
// temporary engine's files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/memory/temporary_files.h"
#include "db/streams/stream.h"

namespace vov::testing {

struct FaultPlan {
  int64_t fail_write_at = 0;  // 1-based; 0 = never
  int64_t fail_read_at = 0;
  bool keep_failing = false;  // every transfer after the first failure fails too
  int64_t writes = 0;
  int64_t reads = 0;
  int64_t streams_made = 0;
  std::vector<std::string> file_names;  // of the temporary files made through the plan

  void Reset(int64_t write_at, int64_t read_at = 0) {
    fail_write_at = write_at;
    fail_read_at = read_at;
    writes = reads = 0;
  }
};

class FaultyStream : public Stream {
 public:
  // `plan` must outlive the stream.
  FaultyStream(std::unique_ptr<Stream> inner, FaultPlan& plan)
      : inner_(std::move(inner)), plan_(plan) {}

  int64_t Size() override { return inner_->Size(); }
  void SetSize(int64_t new_size) override { inner_->SetSize(new_size); }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return inner_->Seek(offset, origin); }

  Stream& Inner() { return *inner_; }

 private:
  static bool Fails(int64_t number, int64_t at, bool keep_failing) {
    return at != 0 && (number == at || (keep_failing && number > at));
  }

  std::unique_ptr<Stream> inner_;
  FaultPlan& plan_;
};

// Temporary files that go through `plan` (their names are kept in it).
TemporaryFileFactory FaultyFiles(FaultPlan& plan);
// Memory streams that go through `plan`.
TemporaryFileFactory FaultyMemory(FaultPlan& plan);

}  // namespace vov::testing
