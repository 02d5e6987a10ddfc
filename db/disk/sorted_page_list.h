#pragma once
// Pages kept by number and in their order of use: the shared cache and each session's changed
// pages. The list owns its pages. The order of use is a chain through the pages themselves, so
// marking a use and finding the least recently used pages cost no scan of the cache.

#include <cstdint>
#include <memory>
#include <vector>

#include "db/disk/page.h"
#include "db/disk/page_table.h"

namespace vov {

class SortedPageList {
 public:
  SortedPageList() = default;
  ~SortedPageList();
  SortedPageList(const SortedPageList&) = delete;
  SortedPageList& operator=(const SortedPageList&) = delete;

  Page* Find(int32_t page_no) const { return pages_.Find(page_no); }
  // Adds the page as the most recently used. A number already present is a caller's fault.
  Page* Insert(std::unique_ptr<Page> page);
  // Takes the page out and hands it back; 20165 on an empty list, 20166 for an absent number.
  std::unique_ptr<Page> Delete(int32_t page_no);
  // Moves the page into `other` without reallocating its entry; it becomes most recently used
  // there.
  Page* MoveTo(int32_t page_no, SortedPageList& other);
  // Frees every page.
  void Clear();
  // Takes every page out, in no particular order.
  std::vector<std::unique_ptr<Page>> TakeAll();
  // Makes the page the most recently used; 20167 when it is not in this list.
  void UpdateLRU(Page* page) {
    if (page->parent_list_ != this) RaisePageNotFound();
    if (page == newest_) return;
    Unlink(page);
    Append(page);
  }
  // Least recently used first; nullptr at the end.
  Page* FirstByLRU() const { return oldest_; }
  Page* NextByLRU(const Page* page) const { return page->lru_next_; }
  template <typename F>
  void ForEach(F f) const {
    pages_.ForEach([&](int32_t, Page* page) { f(page); });
  }

  int32_t ItemCount() const { return static_cast<int32_t>(pages_.Size()); }
  // Page numbers in ascending order.
  std::vector<int32_t> SortedKeys() const;

 private:
  [[noreturn]] static void RaisePageNotFound();
  void Append(Page* page) {
    page->lru_prev_ = newest_;
    page->lru_next_ = nullptr;
    (newest_ ? newest_->lru_next_ : oldest_) = page;
    newest_ = page;
  }
  void Unlink(Page* page) {
    (page->lru_prev_ ? page->lru_prev_->lru_next_ : oldest_) = page->lru_next_;
    (page->lru_next_ ? page->lru_next_->lru_prev_ : newest_) = page->lru_prev_;
    page->lru_prev_ = page->lru_next_ = nullptr;
  }

  PageTable pages_;
  Page* oldest_ = nullptr;
  Page* newest_ = nullptr;
};

}  // namespace vov
