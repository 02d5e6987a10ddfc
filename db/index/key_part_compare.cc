#include "db/index/key_part_compare.h"

#include <algorithm>
#include <cstring>

#include "db/engine/compare.h"

namespace vov {
namespace {

// Longest character a kept prefix can stop before: UTF-8 up to 4 bytes, UTF-16 a pair.
constexpr int32_t kMaxCharBytes = 4;

struct TextExtent {
  int32_t bytes = 0;
  int32_t chars = 0;
};

bool IsContinuation(const uint8_t* p, bool wide) {
  if (!wide) return (p[0] & 0xC0) == 0x80;
  uint16_t unit = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Bytes and characters of a text up to its zero terminator within max_bytes, or up to the
// end of char_limit characters when that comes first.
TextExtent MeasureText(const uint8_t* p, bool wide, int32_t max_bytes, int32_t char_limit) {
  const int32_t unit = wide ? 2 : 1;
  TextExtent e;
  while (e.bytes + unit <= max_bytes) {
    const uint8_t* u = p + e.bytes;
    if (u[0] == 0 && (!wide || u[1] == 0)) break;
    if (!IsContinuation(u, wide)) {
      if (char_limit >= 0 && e.chars == char_limit) break;
      ++e.chars;
    }
    e.bytes += unit;
  }
  return e;
}

int Sign(const uint8_t* a, const uint8_t* b, BaseFieldType type, bool ci, int32_t length,
         bool null1, bool null2) {
  return CompareFieldValuesSign(CompareFieldValues(a, b, type, type, ci, length, null1, null2));
}

// Copies the first `chars` characters of a text and a terminator.
void CopyChars(const uint8_t* p, bool wide, int32_t chars, uint8_t* out) {
  TextExtent e = MeasureText(p, wide, INT32_MAX, chars);
  std::memcpy(out, p, static_cast<size_t>(e.bytes));
  out[e.bytes] = 0;
  out[e.bytes + 1] = 0;
}

int CompareTexts(KeyPartValue v1, KeyPartValue v2, BaseFieldType type, bool ci, int32_t kept,
                 bool may_be_cut, int32_t char_limit, uint8_t* s1, uint8_t* s2) {
  const bool wide = IsWideStringBaseType(type);
  if (!may_be_cut && char_limit < 0) return Sign(v1.data, v2.data, type, ci, -1, false, false);
  TextExtent e1 = MeasureText(v1.data, wide, kept, -1);
  TextExtent e2 = MeasureText(v2.data, wide, kept, -1);
  // A value whose kept prefix stops less than one character before the end of the kept bytes
  // may go on beyond them.
  bool cut1 = may_be_cut && e1.bytes > kept - kMaxCharBytes;
  bool cut2 = may_be_cut && e2.bytes > kept - kMaxCharBytes;
  if (char_limit >= 0) {
    if (e1.chars >= char_limit) e1.chars = char_limit, cut1 = false;
    if (e2.chars >= char_limit) e2.chars = char_limit, cut2 = false;
  }
  const int32_t common = std::min(e1.chars, e2.chars);
  CopyChars(v1.data, wide, common, s1);
  CopyChars(v2.data, wide, common, s2);
  int c = Sign(s1, s2, type, ci, -1, false, false);
  if (c != 0) return c;
  if (e1.chars == e2.chars) return cut1 || cut2 ? kKeyPartUndecided : 0;
  if (e1.chars < e2.chars) return cut1 ? kKeyPartUndecided : -1;
  return cut2 ? kKeyPartUndecided : 1;
}

}  // namespace

int32_t KeptTextSize(const uint8_t* value, BaseFieldType type, int32_t max_bytes,
                     int32_t slot_bytes) {
  const bool wide = IsWideStringBaseType(type);
  const int32_t unit = wide ? 2 : 1;
  int32_t at = 0;
  while (at + unit <= slot_bytes) {
    const uint8_t* u = value + at;
    if (u[0] == 0 && (!wide || u[1] == 0)) break;
    int32_t end = at + unit;
    while (end + unit <= slot_bytes && IsContinuation(value + end, wide)) end += unit;
    if (end > max_bytes) break;
    at = end;
  }
  return at;
}

int CompareKeyPartValues(KeyPartValue v1, KeyPartValue v2, BaseFieldType type,
                         bool case_insensitive, int32_t kept_size, bool may_be_cut,
                         int32_t char_limit, uint8_t* scratch1, uint8_t* scratch2) {
  if (v1.is_null || v2.is_null) {
    return Sign(v1.data, v2.data, type, case_insensitive, -1, v1.is_null, v2.is_null);
  }
  if (IsStringBaseType(type)) {
    return CompareTexts(v1, v2, type, case_insensitive, kept_size, may_be_cut, char_limit, scratch1,
                        scratch2);
  }
  if (type == BaseFieldType::Bytes || type == BaseFieldType::VarBytes) {
    int c = Sign(v1.data, v2.data, type, case_insensitive, kept_size, false, false);
    return c == 0 && may_be_cut ? kKeyPartUndecided : c;
  }
  return Sign(v1.data, v2.data, type, case_insensitive, -1, false, false);
}

}  // namespace vov
