#include "db/disk/sorted_page_list.h"

#include <algorithm>

#include "db/platform/exception.h"

namespace vov {

SortedPageList::~SortedPageList() { Clear(); }

Page* SortedPageList::Find(int32_t page_no) const {
  auto it = pages_.find(page_no);
  return it == pages_.end() ? nullptr : it->second.get();
}

Page* SortedPageList::Insert(std::unique_ptr<Page> page) {
  Page* raw = page.get();
  auto [it, inserted] = pages_.try_emplace(raw->PageNo(), std::move(page));
  if (!inserted) {
    throw Exception(20166, "TSortedPageList.Insert - duplicate key = %d",
                    {int64_t{raw->PageNo()}});
  }
  raw->parent_list_ = this;
  LinkAtTail(raw);
  return raw;
}

std::unique_ptr<Page> SortedPageList::Delete(int32_t page_no) {
  if (pages_.empty()) throw Exception(20165, "TSortedPageList.Delete - no elements in array!");
  auto it = pages_.find(page_no);
  if (it == pages_.end()) {
    throw Exception(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                    {int64_t{page_no}, int64_t{ItemCount()}});
  }
  std::unique_ptr<Page> page = std::move(it->second);
  pages_.erase(it);
  Unlink(page.get());
  page->parent_list_ = nullptr;
  return page;
}

void SortedPageList::Clear() {
  pages_.clear();
  lru_head_ = lru_tail_ = nullptr;
}

void SortedPageList::UpdateLRU(Page* page) {
  if (page->parent_list_ != this || Find(page->PageNo()) != page) {
    throw Exception(20167, "Page not found");
  }
  Unlink(page);
  LinkAtTail(page);
}

std::vector<int32_t> SortedPageList::SortedKeys() const {
  std::vector<int32_t> keys;
  keys.reserve(pages_.size());
  for (const auto& entry : pages_) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void SortedPageList::LinkAtTail(Page* page) {
  page->lru_stamp_ = ++lru_count_;
  page->lru_prev_ = lru_tail_;
  page->lru_next_ = nullptr;
  if (lru_tail_) lru_tail_->lru_next_ = page;
  lru_tail_ = page;
  if (!lru_head_) lru_head_ = page;
}

void SortedPageList::Unlink(Page* page) {
  if (page->lru_prev_) page->lru_prev_->lru_next_ = page->lru_next_;
  if (page->lru_next_) page->lru_next_->lru_prev_ = page->lru_prev_;
  if (lru_head_ == page) lru_head_ = page->lru_next_;
  if (lru_tail_ == page) lru_tail_ = page->lru_prev_;
  page->lru_prev_ = page->lru_next_ = nullptr;
}

}  // namespace vov
