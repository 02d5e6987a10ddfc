/*
 * Implements the owning page list with two structures. A PageTable keyed by page number holds each
 * page. A doubly linked chain through each page's lru_prev_ and lru_next_, from oldest_ to
 * newest_, records the order of use. Insert, Delete and MoveTo keep the table, the chain and each
 * page's parent_list_ in step, and TakeAll and Clear reset all three together.
 */
#include "db/disk/sorted_page_list.h"

#include <algorithm>

#include "db/platform/exception.h"

namespace vov {

SortedPageList::~SortedPageList() { Clear(); }

Page* SortedPageList::Insert(std::unique_ptr<Page> page) {
  Page* raw = page.get();
  // A duplicate number raises 20166 before the page is linked or marked as this list's, so the
  // chain stays as it was.
  if (!pages_.Insert(raw->PageNo(), page)) {
    throw Exception(20166, "TSortedPageList.Insert - duplicate key = %d", {int64_t{raw->PageNo()}});
  }
  raw->parent_list_ = this;
  Append(raw);
  return raw;
}

std::unique_ptr<Page> SortedPageList::Delete(int32_t page_no) {
  if (pages_.Size() == 0) throw Exception(20165, "TSortedPageList.Delete - no elements in array!");
  // The table gives up the page first, then the page is cut out of the chain; with parent_list_
  // cleared, UpdateLRU on it raises 20167.
  std::unique_ptr<Page> page = pages_.Erase(page_no);
  if (!page) {
    throw Exception(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                    {int64_t{page_no}, int64_t{ItemCount()}});
  }
  Unlink(page.get());
  page->parent_list_ = nullptr;
  return page;
}

Page* SortedPageList::MoveTo(int32_t page_no, SortedPageList& other) {
  // The target is checked first, so a clash leaves the page here instead of deleting it and then
  // failing the insert there.
  if (other.Find(page_no)) {
    throw Exception(20166, "TSortedPageList.Insert - duplicate key = %d", {int64_t{page_no}});
  }
  return other.Insert(Delete(page_no));
}

std::vector<std::unique_ptr<Page>> SortedPageList::TakeAll() {
  std::vector<std::unique_ptr<Page>> all = pages_.TakeAll();
  for (auto& page : all) {
    page->parent_list_ = nullptr;
    // Links are cleared so that no page handed out still points at another.
    page->lru_prev_ = page->lru_next_ = nullptr;
  }
  oldest_ = newest_ = nullptr;
  return all;
}

void SortedPageList::Clear() {
  pages_.Clear();
  oldest_ = newest_ = nullptr;
}

void SortedPageList::RaisePageNotFound() { throw Exception(20167, "Page not found"); }

std::vector<int32_t> SortedPageList::SortedKeys() const {
  std::vector<int32_t> keys;
  keys.reserve(pages_.Size());
  pages_.ForEach([&](int32_t page_no, Page*) { keys.push_back(page_no); });
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace vov
