/*
 * Keeps page images in a map keyed by page number instead of in a file. Adding a page reuses the
 * lowest freed number before taking a new one. Removing a page drops its image and frees its
 * number. Reading a page works only after a write has stored its image. A countdown set by
 * FailAddAt makes one chosen add throw.
 */
#include "tests/index/support/memory_page_manager.h"

#include <algorithm>

#include "db/platform/exception.h"

namespace vov::testing {

MemoryPageManager::MemoryPageManager(uint16_t page_size, uint16_t header_size) {
  SetPageGeometry(page_size, header_size);
}

void MemoryPageManager::InternalAddPage(Page& page) {
  // With n = 1, the next add throws and leaves the count at 0, so the adds after it succeed.
  if (fail_add_at_ > 0 && --fail_add_at_ == 0) {
    throw Exception(10469, "Cannot write to the database file");
  }
  int32_t page_no;
  if (!free_.empty()) {
    // The set is ordered, so the lowest freed number is reused first.
    page_no = *free_.begin();
    free_.erase(free_.begin());
  } else {
    page_no = next_page_no_++;
  }
  allocated_.insert(page_no);
  ++page_count_;
  page.SetPageNo(page_no);
  page.AllocPageBuffer();
}

void MemoryPageManager::InternalRemovePage(int32_t page_no) {
  // Removing a number that is not allocated does nothing, so page_count_ is not decremented twice.
  if (allocated_.erase(page_no) == 0) return;
  images_.erase(page_no);
  free_.insert(page_no);
  --page_count_;
}

bool MemoryPageManager::InternalReadPage(Page& page) {
  auto it = images_.find(page.PageNo());
  // A page that was added but never written has no image, so the read fails.
  if (it == images_.end()) return false;
  page.AllocPageBuffer();
  std::copy(it->second.begin(), it->second.end(), page.Buffer());
  return true;
}

void MemoryPageManager::InternalWritePage(Page& page) {
  images_[page.PageNo()].assign(page.Buffer(), page.Buffer() + PageSize());
}

}  // namespace vov::testing
