#pragma once
// Pages kept by number, with least-recently-used stamps: the shared cache and each session's
// changed pages. The list owns its pages.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "db/disk/page.h"

namespace vov {

class SortedPageList {
 public:
  SortedPageList() = default;
  ~SortedPageList();
  SortedPageList(const SortedPageList&) = delete;
  SortedPageList& operator=(const SortedPageList&) = delete;

  Page* Find(int32_t page_no) const;
  // Adds the page, stamped most recently used. A number already present is a caller's fault.
  Page* Insert(std::unique_ptr<Page> page);
  // Takes the page out and hands it back; 20165 on an empty list, 20166 for an absent number.
  std::unique_ptr<Page> Delete(int32_t page_no);
  // Frees every page.
  void Clear();
  // Stamps the page most recently used; 20167 when it is not in this list.
  void UpdateLRU(Page* page);
  // Least recently used first; nullptr at the end.
  Page* FirstByLRU() const { return lru_head_; }
  Page* NextByLRU(const Page* page) const { return page->lru_next_; }

  int32_t ItemCount() const { return static_cast<int32_t>(pages_.size()); }
  // Page numbers in ascending order.
  std::vector<int32_t> SortedKeys() const;

 private:
  void LinkAtTail(Page* page);
  void Unlink(Page* page);

  std::unordered_map<int32_t, std::unique_ptr<Page>> pages_;
  int64_t lru_count_ = 0;
  Page* lru_head_ = nullptr;  // least recently used
  Page* lru_tail_ = nullptr;  // most recently used
};

}  // namespace vov
