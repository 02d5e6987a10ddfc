#pragma once
// The records of a temporary table: appended only, numbered 0, 1, 2, ... in order of insertion.
// The first records live in a memory cache; past its limit they go through a write buffer of a
// few records into a temporary file that deletes itself when closed. A record's place follows
// from its number alone: record r is at r x size in the cache, or at (r - cached limit) x size
// in the file.

#include <cstdint>
#include <memory>

#include "db/engine/base_record_manager.h"
#include "db/memory/temporary_files.h"
#include "db/platform/memory_manager.h"

namespace vov {

class TemporaryRecordManager : public BaseRecordManager {
 public:
  // Record numbers are 48 bits wide: the low 32 in PageNo, the next 16 in PageItemNo.
  static constexpr int64_t kMaxRecordCount = int64_t{1} << 48;

  static PageItemID RecordIDOf(int64_t record_no);
  static int64_t RecordNoOf(PageItemID id);

  // 10124 for a record size of 0. `memory_budget` caps the cache (a tenth of the free memory
  // when negative); with `disable_temp_files` the cache grows without that cap and no file is
  // ever made.
  TemporaryRecordManager(int32_t record_buffer_size, int32_t records_per_page,
                         int32_t alloc_records_by, bool disable_temp_files,
                         int64_t memory_budget = -1);
  ~TemporaryRecordManager() override;

  void Empty(int32_t session_id) override;
  // Raises the failure (30004 when the cache cannot grow, the file's error when a spilled
  // record cannot be written) and changes nothing then.
  bool AddRecord(int32_t session_id, const uint8_t* record, PageItemID* record_id) override;
  // Records are never changed or deleted.
  bool UpdateRecord(int32_t, const uint8_t*, PageItemID) override { return false; }
  bool DeleteRecord(int32_t, PageItemID) override { return false; }
  // Raises the file's error when a spilled record cannot be read.
  void GetRecordBuffer(int32_t session_id, NavigationInfo& info) override;
  int CompareRecordID(PageItemID id1, PageItemID id2) const override;
  int64_t GetApproximateRecNo(int32_t session_id, PageItemID record_id) override;

  // Takes back the record AddRecord just stored (an insert whose index upkeep failed).
  void DropLastRecord();
  // Copies record r into `target`; 10127 for a number not stored.
  void ReadRecord(int64_t record_no, uint8_t* target);

  void SetFileFactory(TemporaryFileFactory factory) { file_factory_ = std::move(factory); }
  int64_t MaxCachedRecordCount() const { return max_cached_record_count_; }
  int64_t CachedRecordCount() const { return cached_record_count_; }
  bool HasFile() const { return temp_page_file_ != nullptr; }

 private:
  // Writes the waiting records to the file; they stay waiting when that fails.
  void WriteOutBuffer();
  void GrowCache();

  int32_t records_per_page_;                // records of the write buffer
  int64_t page_size_;                       // bytes of the write buffer
  int64_t cached_record_count_ = 0;         // records in cache_
  MemoryBlock cache_;                       // allocated_record_count_ records
  int64_t allocated_record_count_ = 0;      // records cache_ has room for
  MemoryBlock temp_page_;                   // the write buffer
  int32_t temp_page_record_count_ = 0;      // records waiting in temp_page_
  std::unique_ptr<Stream> temp_page_file_;  // made on first need
  int64_t max_cached_record_count_;         // records kept in memory at most
  int32_t alloc_records_by_;                // cache growth step, in records
  bool disable_temp_files_;
  TemporaryFileFactory file_factory_ = NewTemporaryFile;
};

}  // namespace vov
