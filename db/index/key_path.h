#pragma once
// A position in a B-tree: for each depth from the root, the page visited, the entry chosen on it
// and the page's entry count at that time. It holds page numbers only, so it stays meaningful
// only while the tree is unchanged.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vov {

enum class KeyPathPosition : uint8_t { Unknown, OnKey, BeforeKey, AfterKey, BOF, EOF_ };

class KeyPath {
 public:
  static constexpr int kMaxDepth = 32;

  struct Item {
    int32_t page_no = -1;
    int32_t entry_no = 0;
    int32_t entry_count = 0;
  };

  void Clear() { count_ = item_no_ = 0; }
  void Assign(const KeyPath& other) { *this = other; }
  // Raises 20051 beyond kMaxDepth levels.
  void AddItem(int32_t page_no, int32_t entry_no, int32_t entry_count);
  void DeleteLastItem();
  void IncLevel() { ++item_no_; }
  void DecLevel() { --item_no_; }
  int32_t GetCurrentPageNo() const { return items_[static_cast<size_t>(item_no_)].page_no; }
  void SetCurrentPageNo(int32_t page_no) {
    items_[static_cast<size_t>(item_no_)].page_no = page_no;
  }
  bool PageExists(int32_t page_no) const;
  // -1, 0 or +1 by entry numbers depth by depth; raises 20051 (different depths) or 20052
  // (different pages at one depth).
  int Compare(const KeyPath& other) const;

  // The position as a fraction of the whole tree, in [0, 1).
  double GetApproxRecNoInPercents() const;
  // Entry numbers as digits of base MaxEntriesPerPage + 1, the leaf's least significant.
  int64_t GetBitmapRecNoByIndexPosition(int32_t max_entries_per_page) const;
  void FillItemsByBitmapRecNo(int64_t record_no, int32_t max_entries_per_page);

  int Count() const { return count_; }
  int ItemNo() const { return item_no_; }
  void SetItemNo(int item_no) { item_no_ = item_no; }
  Item& At(int depth) { return items_[static_cast<size_t>(depth)]; }
  const Item& At(int depth) const { return items_[static_cast<size_t>(depth)]; }
  const Item& Last() const { return items_[static_cast<size_t>(count_ - 1)]; }
  Item& Last() { return items_[static_cast<size_t>(count_ - 1)]; }
  KeyPathPosition PositionType() const { return position_type_; }
  void SetPositionType(KeyPathPosition t) { position_type_ = t; }
  int32_t IndexState() const { return index_state_; }
  void SetIndexState(int32_t s) { index_state_ = s; }

 private:
  std::array<Item, kMaxDepth> items_{};
  int count_ = 0;
  int item_no_ = 0;  // the slot the next AddItem fills
  KeyPathPosition position_type_ = KeyPathPosition::Unknown;
  int32_t index_state_ = 0;
};

}  // namespace vov
