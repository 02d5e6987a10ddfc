#pragma once
// Pages by number in an open-addressing hash table: the look-up behind every cached page access,
// so it avoids divisions and node allocations. Owns its pages.

#include <cstdint>
#include <memory>
#include <vector>

namespace vov {

class Page;

class PageTable {
 public:
  PageTable() = default;
  ~PageTable();
  PageTable(const PageTable&) = delete;
  PageTable& operator=(const PageTable&) = delete;

  Page* Find(int32_t page_no) const {
    if (size_ == 0) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Home(page_no);; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.page) return nullptr;
      if (s.page_no == page_no) return s.page.get();
    }
  }
  // False (and the page untouched) when the number is present already.
  bool Insert(int32_t page_no, std::unique_ptr<Page>& page);
  // The page, or nullptr when absent.
  std::unique_ptr<Page> Erase(int32_t page_no);
  void Clear();
  size_t Size() const { return size_; }
  template <typename F>
  void ForEach(F f) const {
    for (const Slot& s : slots_) {
      if (s.page) f(s.page_no, s.page.get());
    }
  }
  std::vector<std::unique_ptr<Page>> TakeAll();

 private:
  struct Slot {
    int32_t page_no = 0;
    std::unique_ptr<Page> page;  // empty slot when null
  };

  size_t Home(int32_t page_no) const {
    // Fibonacci hashing spreads consecutive page numbers over the power-of-two table.
    return static_cast<size_t>((static_cast<uint32_t>(page_no) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void Grow();
  void Resize(size_t slot_count);  // a power of two above twice the size

  std::vector<Slot> slots_;
  size_t size_ = 0;
  int shift_ = 64;  // 64 - log2(slot count)
};

}  // namespace vov
