#pragma once
// How a record's key must compare with a search key: the one condition type of key searches,
// shared by the cursor's scans and the index layer's trees. The ordinals are stored.

#include <cstdint>

namespace vov {

enum class SearchCondition : uint8_t { None, Equal, Lower, Greater, LowerEqual, GreaterEqual };

// True when `compare` (record against key: -1, 0, +1) satisfies `condition`; None always holds.
constexpr bool SearchConditionHolds(SearchCondition condition, int compare) {
  switch (condition) {
    case SearchCondition::Equal:
      return compare == 0;
    case SearchCondition::Lower:
      return compare < 0;
    case SearchCondition::Greater:
      return compare > 0;
    case SearchCondition::LowerEqual:
      return compare <= 0;
    case SearchCondition::GreaterEqual:
      return compare >= 0;
    case SearchCondition::None:
      break;
  }
  return true;
}

// One end of an index range: a condition and the record buffer its key is made from.
struct IndexRangeBound {
  SearchCondition condition = SearchCondition::None;
  const uint8_t* key_record_buffer = nullptr;
  int32_t key_field_count = 0;   // leading parts compared; 0 = all
  bool partial_compare = false;  // strings compare as prefixes of the bound's values
};

}  // namespace vov
