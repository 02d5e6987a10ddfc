#pragma once
// A page manager over page images kept in memory, so B-tree tests run without a database file.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "db/disk/page_manager.h"

namespace vov::testing {

class MemoryPageManager : public PageManager {
 public:
  // `header_size` bytes of every page belong to the page manager (40 like a disk page, or 0).
  explicit MemoryPageManager(uint16_t page_size = 4096, uint16_t header_size = 40);

  void InternalAddPage(Page& page) override;
  void InternalRemovePage(int32_t page_no) override;
  bool InternalReadPage(Page& page) override;
  void InternalWritePage(Page& page) override;

  // The n-th page added from now on (1 = the next) fails as a full store would; 0 never.
  void FailAddAt(int n) { fail_add_at_ = n; }

  // Pages that hold data: allocated and not removed (stored or still being added).
  int32_t LivePageCount() const { return static_cast<int32_t>(allocated_.size()); }
  // The stored image of a page (after ApplyChanges).
  const std::vector<uint8_t>& Image(int32_t page_no) const { return images_.at(page_no); }
  // A stored image to damage; the cached copies are dropped so the next read sees it.
  std::vector<uint8_t>& MutableImage(int32_t page_no) {
    DiscardAllPages();
    return images_.at(page_no);
  }

 private:
  std::map<int32_t, std::vector<uint8_t>> images_;
  std::set<int32_t> allocated_;
  std::set<int32_t> free_;  // numbers given back, reused first
  int32_t next_page_no_ = 0;
  int fail_add_at_ = 0;
};

}  // namespace vov::testing
