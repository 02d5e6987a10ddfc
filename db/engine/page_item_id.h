#pragma once
// The address of one record: its page (or, in the memory engine, its slot) and its item on the
// page. Six bytes when stored in bookmarks, index leaves and BLOB references.

#include <cstdint>

#include "db/platform/byte_io.h"

namespace vov {

struct PageItemID {
  static constexpr int kStoredSize = 6;

  int32_t page_no = -1;
  uint16_t page_item_no = 0;

  friend bool operator==(const PageItemID&, const PageItemID&) = default;

  void Store(uint8_t* out) const {
    StoreLE<int32_t>(out, page_no);
    StoreLE<uint16_t>(out + 4, page_item_no);
  }
  static PageItemID Load(const uint8_t* in) {
    return PageItemID{LoadLE<int32_t>(in), LoadLE<uint16_t>(in + 4)};
  }
};

}  // namespace vov
