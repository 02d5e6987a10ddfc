#pragma once
// Pages of temporary B-tree indexes (temporary tables, and the temporary indexes of disk
// tables): numbers below the memory limit live in a memory page manager, higher ones in a page
// file at number x 4096 that is made on first need and deletes itself when closed. A number in
// the file is never handed out again; a freed number in memory is.

#include <cstdint>
#include <memory>

#include "db/disk/page_manager.h"
#include "db/engine/bits_array.h"
#include "db/memory/memory_page_manager.h"
#include "db/memory/temporary_files.h"

namespace vov {

class TemporaryPageManager : public PageManager {
 public:
  static constexpr uint16_t kPageSize = MemoryPageManager::kPageSize;

  // `memory_budget`: bytes of pages kept in memory (a tenth of the free memory when negative).
  // With `disable_temp_files` every page stays in memory and no file is ever made.
  explicit TemporaryPageManager(bool disable_temp_files, int64_t memory_budget = -1);
  ~TemporaryPageManager() override;

  // Raises and changes nothing when neither memory nor the file can take the page.
  void InternalAddPage(Page& page) override;
  void InternalRemovePage(int32_t page_no) override;
  // 10396 for a number not in use; 30482 for a file page before the file exists; a short read
  // raises 10148.
  bool InternalReadPage(Page& page) override;
  // 10397 for a number not in use; a short write raises 10149.
  void InternalWritePage(Page& page) override;

  void SetFileFactory(TemporaryFileFactory factory) { file_factory_ = std::move(factory); }
  int32_t MaxMemoryPageCount() const { return max_memory_page_count_; }
  int32_t AllocatedPageCount() const { return allocated_page_count_; }
  bool HasFile() const { return temp_page_file_ != nullptr; }
  bool InMemory(int32_t page_no) const {
    return disable_temp_files_ || page_no < max_memory_page_count_;
  }

 private:
  bool IsAllocated(int32_t page_no) const;
  Stream& File();
  // Makes the map cover `page_no`; changes nothing when that fails.
  void CoverInMap(int32_t page_no);
  int64_t FileOffset(int32_t page_no) const;

  BitsArray allocated_page_map_;            // bit set = page in use
  int32_t allocated_page_count_ = 0;        // one more than the highest number handed out
  std::unique_ptr<Stream> temp_page_file_;  // made on first need
  int32_t max_memory_page_count_;           // numbers below it live in memory
  MemoryPageManager memory_page_manager_;
  bool disable_temp_files_;
  TemporaryFileFactory file_factory_ = NewTemporaryFile;
};

}  // namespace vov
