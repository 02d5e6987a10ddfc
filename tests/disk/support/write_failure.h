#pragma once
// Makes chosen writes to a database file fail as a full or failing disk would: the bytes of a
// failed write do not stay in the file and the write raises. The file's own observer hook sees a
// write only after it reached the file, so the bytes it replaced are kept in a shadow copy and
// put back. (A shrink and regrowth between two writes is not seen: a failed write into pages
// regrown that way gets back their bytes from before the shrink.)

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/disk/database_file.h"

namespace vov::testing {

class WriteFailures {
 public:
  // Which writes fail: called for each write with its file position and byte count.
  using Match = std::function<bool(int64_t position, size_t count)>;

  // `file` must stay open and outlive this object; the hook is removed on destruction.
  explicit WriteFailures(DatabaseFile& file);
  ~WriteFailures();
  WriteFailures(const WriteFailures&) = delete;
  WriteFailures& operator=(const WriteFailures&) = delete;

  // The `nth` write from now (1 for the next) fails, and nothing else.
  void FailNth(int nth);
  // The `nth` write that `match` accepts fails, and `times` - 1 matching writes after it.
  void FailMatching(Match match, int nth = 1, int times = 1);
  void Stop() { remaining_ = 0; }

  int Writes() const { return writes_; }  // writes seen, failed ones included
  int Failures() const { return failures_; }

  // The native error of the exception a failed write raises.
  static constexpr int32_t kErrorCode = 99028;

 private:
  void OnWrite(const void* data, int64_t position, size_t count);
  void FitShadowToFile();
  void PutBack(int64_t position, size_t count);

  DatabaseFile& file_;
  std::string path_;
  std::vector<uint8_t> shadow_;  // the file as the last completed write left it
  Match match_;
  int skip_ = 0;       // matching writes still to pass before the first failure
  int remaining_ = 0;  // failures still to raise
  int writes_ = 0;
  int failures_ = 0;
};

}  // namespace vov::testing
