#include "db/engine/key_compare.h"

#include <cstring>

#include "db/engine/compare.h"
#include "db/platform/text_utf8.h"

namespace vov {

KeyOrder CompareShortKeyParts(const uint8_t* key1, const uint8_t* key2,
                              std::span<const KeyPart> parts, const int32_t* compare_lengths) {
  for (size_t i = 0; i < parts.size(); ++i) {
    const KeyPart& p = parts[i];
    const uint8_t* a = key1 + p.offset_in_short_key;
    const uint8_t* b = key2 + p.offset_in_short_key;
    int32_t length = p.KeptSize();
    if (compare_lengths && compare_lengths[i] >= 0 && compare_lengths[i] < length) length = compare_lengths[i];
    int r = CompareFieldValuesSign(CompareFieldValues(a + 1, b + 1, p.data_type, p.data_type,
                                                      p.case_insensitive, length, a[0] == 1, b[0] == 1));
    if (r == 0 && p.Truncated()) return KeyOrder::Undecided;
    if (p.descending) r = -r;
    if (r != 0) return r < 0 ? KeyOrder::Lower : KeyOrder::Greater;
  }
  return KeyOrder::Equal;
}

int CompareFullKeyParts(const uint8_t* key1, const uint8_t* key2, std::span<const KeyPart> parts,
                        const int32_t* compare_lengths) {
  for (size_t i = 0; i < parts.size(); ++i) {
    const KeyPart& p = parts[i];
    const uint8_t* a = key1 + p.offset_in_full_key;
    const uint8_t* b = key2 + p.offset_in_full_key;
    int32_t length = compare_lengths ? compare_lengths[i] : -1;
    if (!IsStringBaseType(p.data_type)) length = p.full_size - 1;
    int r = CompareFieldValuesSign(CompareFieldValues(a + 1, b + 1, p.data_type, p.data_type,
                                                      p.case_insensitive, length, a[0] == 1, b[0] == 1));
    if (p.descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

void StoreShortKeyPart(const KeyPart& part, const uint8_t* value, bool is_null, uint8_t* key) {
  uint8_t* out = key + part.offset_in_short_key;
  std::memset(out, 0, static_cast<size_t>(part.short_size));
  out[0] = is_null ? 1 : 0;
  if (is_null) return;
  size_t n = static_cast<size_t>(part.KeptSize());
  if (IsStringBaseType(part.data_type) && !IsWideStringBaseType(part.data_type)) {
    const char* text = reinterpret_cast<const char*>(value);
    n = Utf8CutLength(std::string_view(text, strnlen(text, n + 1)), n);
  }
  std::memcpy(out + 1, value, n);
}

void StoreFullKeyPart(const KeyPart& part, const uint8_t* value, bool is_null, uint8_t* key) {
  uint8_t* out = key + part.offset_in_full_key;
  std::memset(out, 0, static_cast<size_t>(part.full_size));
  out[0] = is_null ? 1 : 0;
  if (!is_null) std::memcpy(out + 1, value, static_cast<size_t>(part.full_size - 1));
}

}  // namespace vov
