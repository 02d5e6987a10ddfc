/*
 * Implements the table's changing operations with linear probing and no deletion markers. Insert
 * keeps the table at most half full, so every probe run ends at an empty slot. Erase fills the gap
 * it leaves by moving later entries back, and shrinks the table when it falls under one eighth
 * full. Resize rebuilds the table by inserting each entry again.
 */
#include "db/disk/page_table.h"

#include "db/disk/page.h"

namespace vov {

PageTable::~PageTable() = default;

bool PageTable::Insert(int32_t page_no, std::unique_ptr<Page>& page) {
  // Grows before the entry that would pass half: with 16 slots the 8th insert gives 16 > 16,
  // false, and the 9th gives 18 > 16, so the table goes to 32.
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(page_no);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (!s.page) {
      s.page_no = page_no;
      s.page = std::move(page);
      ++size_;
      return true;
    }
    if (s.page_no == page_no) return false;
  }
}

std::unique_ptr<Page> PageTable::Erase(int32_t page_no) {
  if (size_ == 0) return nullptr;
  const size_t mask = slots_.size() - 1;
  size_t i = Home(page_no);
  while (true) {
    if (!slots_[i].page) return nullptr;
    if (slots_[i].page_no == page_no) break;
    i = (i + 1) & mask;
  }
  std::unique_ptr<Page> taken = std::move(slots_[i].page);
  --size_;
  // Shift later members of the probe run back so no look-up stops at the hole.
  for (size_t j = (i + 1) & mask; slots_[j].page; j = (j + 1) & mask) {
    size_t home = Home(slots_[j].page_no);
    // An entry may fill the gap at i only if its home slot is not in the wrapped range (i, j]. For
    // example, with i = 14 and j = 1 after wrapping, a home of 13 moves and a home of 15 stays.
    bool movable = (j > i) ? (home <= i || home > j) : (home <= i && home > j);
    if (movable) {
      slots_[i].page_no = slots_[j].page_no;
      slots_[i].page = std::move(slots_[j].page);
      i = j;
    }
  }
  // A table far larger than its content would make every walk over it slow.
  if (slots_.size() > 16 && size_ * 8 < slots_.size()) Resize(slots_.size() / 2);
  return taken;
}

void PageTable::Clear() {
  slots_.clear();
  size_ = 0;
  shift_ = 64;
}

std::vector<std::unique_ptr<Page>> PageTable::TakeAll() {
  std::vector<std::unique_ptr<Page>> all;
  all.reserve(size_);
  for (Slot& s : slots_) {
    if (s.page) all.push_back(std::move(s.page));
  }
  Clear();
  return all;
}

void PageTable::Grow() { Resize(slots_.empty() ? 16 : slots_.size() * 2); }

void PageTable::Resize(size_t count) {
  std::vector<Slot> old = std::move(slots_);
  slots_ = std::vector<Slot>(count);
  shift_ = 64;
  // Leaves shift_ at 64 minus log2(count): 16 slots give 60, so Home keeps the top 4 bits of the
  // product.
  for (size_t c = count; c > 1; c >>= 1) --shift_;
  // Cleared because Insert counts every entry again as it places it.
  size_ = 0;
  for (Slot& s : old) {
    if (s.page) Insert(s.page_no, s.page);
  }
}

}  // namespace vov
