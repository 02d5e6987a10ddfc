/*
 * Implements the depth-by-depth bookkeeping of KeyPath. AddItem and DeleteLastItem move the item
 * count and the next-slot counter together. Compare orders two paths that run through the same
 * pages. The last three methods turn a path into a fraction of the tree, or into one integer and
 * back.
 */
#include "db/index/key_path.h"

#include <cmath>

#include "db/platform/exception.h"

namespace vov {

void KeyPath::AddItem(int32_t page_no, int32_t entry_no, int32_t entry_count) {
  // item_no_ can also be moved by IncLevel, DecLevel or SetItemNo, so both bounds are checked
  // before the array slot is written.
  if (item_no_ < 0 || item_no_ >= kMaxDepth) throw Exception(20051, "Invalid index key path");
  items_[static_cast<size_t>(item_no_)] = {page_no, entry_no, entry_count};
  ++item_no_;
  ++count_;
}

void KeyPath::DeleteLastItem() {
  if (count_ == 0) return;
  --item_no_;
  --count_;
}

bool KeyPath::PageExists(int32_t page_no) const {
  for (int i = 0; i < count_; ++i) {
    if (At(i).page_no == page_no) return true;
  }
  return false;
}

int KeyPath::Compare(const KeyPath& other) const {
  if (count_ != other.count_) throw Exception(20051, "Invalid index key path");
  for (int i = 0; i < count_; ++i) {
    if (At(i).page_no != other.At(i).page_no) throw Exception(20052, "Invalid index key path");
    if (At(i).entry_no != other.At(i).entry_no) {
      return At(i).entry_no < other.At(i).entry_no ? -1 : 1;
    }
  }
  return 0;
}

double KeyPath::GetApproxRecNoInPercents() const {
  // Horner's scheme from the leaf up: f = (e0 + (e1 + (e2 + ...)/c2)/c1)/c0.
  double fraction = 0;
  // Example: the root entry is 1 of 4 and the leaf entry is 2 of 10. The leaf gives (2+0)/10 =
  // 0.2, then the root gives (1+0.2)/4 = 0.3.
  for (int i = count_ - 1; i >= 0; --i) {
    if (At(i).entry_count <= 0) return 0;
    fraction = (At(i).entry_no + fraction) / At(i).entry_count;
  }
  return fraction;
}

int64_t KeyPath::GetBitmapRecNoByIndexPosition(int32_t max_entries_per_page) const {
  // Example with max 3, so base 4: entries (1, 2) give (0*4+2)*4+3 = 11. The +1 keeps every digit
  // above zero, so a leading entry 0 still adds a digit.
  const int64_t base = int64_t{max_entries_per_page} + 1;
  int64_t result = 0;
  for (int i = 0; i < count_; ++i) {
    if (__builtin_mul_overflow(result, base, &result) ||
        __builtin_add_overflow(result, int64_t{At(i).entry_no} + 1, &result)) {
      throw Exception(20051, "Invalid index key path");
    }
  }
  return result;
}

void KeyPath::FillItemsByBitmapRecNo(int64_t record_no, int32_t max_entries_per_page) {
  const int64_t base = int64_t{max_entries_per_page} + 1;
  std::array<int64_t, kMaxDepth> digits{};
  int n = 0;
  // Undoing the example: 11 yields digits 3 and then 2, least significant first. They are replayed
  // root first as entries 1 and 2, with page -1 and count 0 at each depth.
  for (int64_t rest = record_no; rest > 0; rest /= base) {
    if (n == kMaxDepth) throw Exception(20051, "Invalid index key path");
    digits[static_cast<size_t>(n++)] = rest % base;
  }
  Clear();
  for (int i = n - 1; i >= 0; --i) {
    AddItem(-1, static_cast<int32_t>(digits[static_cast<size_t>(i)] - 1), 0);
  }
}

}  // namespace vov
