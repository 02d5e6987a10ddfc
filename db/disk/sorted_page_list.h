#pragma once
// Pages kept by number, with least-recently-used stamps: the shared cache and each session's
// changed pages. The list owns its pages.

#include <algorithm>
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
  // Adds the page, stamped most recently used. A number already present is a caller's fault.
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
  // Stamps the page most recently used; 20167 when it is not in this list.
  void UpdateLRU(Page* page) {
    if (page->parent_list_ != this) RaisePageNotFound();
    page->lru_stamp_ = ++lru_count_;
  }
  // Least recently used first; nullptr at the end. Each step scans the list: for inspection, not
  // for hot paths.
  Page* FirstByLRU() const;
  Page* NextByLRU(const Page* page) const;
  // Up to `count` pages that `eligible` accepts, least recently used first.
  template <typename Predicate>
  std::vector<Page*> LeastRecentlyUsed(size_t count, Predicate eligible) const;
  template <typename F>
  void ForEach(F f) const {
    pages_.ForEach([&](int32_t, Page* page) { f(page); });
  }

  int32_t ItemCount() const { return static_cast<int32_t>(pages_.Size()); }
  // Page numbers in ascending order.
  std::vector<int32_t> SortedKeys() const;

 private:
  [[noreturn]] static void RaisePageNotFound();
  static int64_t StampOf(const Page* page) { return page->lru_stamp_; }

  PageTable pages_;
  int64_t lru_count_ = 0;  // the last stamp handed out
};

template <typename Predicate>
std::vector<Page*> SortedPageList::LeastRecentlyUsed(size_t count, Predicate eligible) const {
  std::vector<Page*> found;
  pages_.ForEach([&](int32_t, Page* page) {
    if (eligible(page)) found.push_back(page);
  });
  auto older = [](const Page* a, const Page* b) { return StampOf(a) < StampOf(b); };
  if (found.size() > count) {
    std::nth_element(found.begin(), found.begin() + static_cast<long>(count), found.end(), older);
    found.resize(count);
  }
  std::sort(found.begin(), found.end(), older);
  return found;
}

}  // namespace vov
