#pragma once
// The comparison of one part of two keys as stored, where a short key may keep only a prefix
// of a value. Kept prefixes of texts end on character boundaries, so two prefixes that differ
// within their common characters order their values; when one kept prefix is a proper prefix of
// the other (or they are equal) and a value may continue beyond what is kept, only the full
// values can tell.

#include <cstdint>

#include "db/engine/field_types.h"

namespace vov {

inline constexpr int kKeyPartUndecided = 2;

struct KeyPartValue {
  const uint8_t* data;
  bool is_null;
};

// -1, 0, +1 in ascending order, or kKeyPartUndecided. `kept_size`: bytes of the value present
// (the whole slot when nothing is cut); `may_be_cut`: the part is cut in short keys;
// `char_limit`: compare only that many leading characters of texts (-1: whole values).
// `scratch1` and `scratch2` hold kept_size + 2 bytes each; nothing is allocated.
int CompareKeyPartValues(KeyPartValue v1, KeyPartValue v2, BaseFieldType type,
                         bool case_insensitive, int32_t kept_size, bool may_be_cut,
                         int32_t char_limit, uint8_t* scratch1, uint8_t* scratch2);

// Bytes of the text `value` (of `type`, in a slot of slot_bytes, ending at a zero) that hold
// whole characters and fit in max_bytes.
int32_t KeptTextSize(const uint8_t* value, BaseFieldType type, int32_t max_bytes,
                     int32_t slot_bytes);

}  // namespace vov
