#include "db/engine/key_compare.h"

#include <cstring>
#include <string_view>

#include "db/engine/compare.h"
#include "db/platform/byte_io.h"
#include "db/platform/collation.h"
#include "db/platform/text_utf8.h"

namespace vov {

namespace {

using B = BaseFieldType;

KeyOrder FromSign(int s) {
  return s < 0 ? KeyOrder::Lower : (s > 0 ? KeyOrder::Greater : KeyOrder::Equal);
}

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }

size_t WideUnits(const uint8_t* p, size_t limit) {
  size_t n = 0;
  while (n < limit && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  return n;
}

// The part of a kept text prefix that is certainly the start of the value, and whether the value
// may go on beyond it.
struct KeptText {
  size_t length;  // bytes (8-bit) or code units (wide)
  bool maybe_cut;
};

// A value cut on a character boundary leaves at most three kept bytes unused (the character that
// did not fit takes at most four), so only a shorter text is known to be whole. A plain byte copy
// may have cut inside the last character: its incomplete start is not trusted.
KeptText KeptUtf8(const uint8_t* p, size_t kept) {
  size_t n = strnlen(reinterpret_cast<const char*>(p), kept);
  if (n + 3 < kept) return {n, false};
  size_t continuation = 0;
  while (continuation < 3 && continuation < n && (p[n - 1 - continuation] & 0xC0) == 0x80)
    ++continuation;
  if (continuation < n) {
    const uint8_t lead = p[n - 1 - continuation];
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (need > continuation + 1) n -= continuation + 1;
  }
  return {n, true};
}

// Wide text: a cut leaves at most one unit unused (a surrogate pair that did not fit), and a byte
// copy may end on the first half of a pair.
KeptText KeptUtf16(const uint8_t* p, size_t kept) {
  const size_t units = kept / 2;
  size_t n = WideUnits(p, units);
  if (n + 1 < units) return {n, false};
  if (n > 0 && IsHighSurrogate(LoadLE<uint16_t>(p + 2 * (n - 1)))) --n;
  return {n, true};
}

KeyOrder CompareTexts(const uint8_t* a, const uint8_t* b, KeptText ta, KeptText tb, bool wide,
                      const KeyPart& part, int32_t chars) {
  switch (CollateText(a, ta.length, b, tb.length, wide, part.case_insensitive, chars)) {
    case TextOrder::Lower:
      return KeyOrder::Lower;
    case TextOrder::Greater:
      return KeyOrder::Greater;
    case TextOrder::LimitReached:
      return KeyOrder::Equal;
    case TextOrder::FirstEnds:
      return ta.maybe_cut ? KeyOrder::Undecided : KeyOrder::Lower;
    case TextOrder::SecondEnds:
      return tb.maybe_cut ? KeyOrder::Undecided : KeyOrder::Greater;
    case TextOrder::Equal:
      break;
  }
  return ta.maybe_cut || tb.maybe_cut ? KeyOrder::Undecided : KeyOrder::Equal;
}

// A whole value in `size` bytes; a damaged key without a terminator ends at its part's end.
KeptText WholeText(const uint8_t* p, size_t size, bool wide) {
  if (wide) return {WideUnits(p, size / 2), false};
  return {strnlen(reinterpret_cast<const char*>(p), size), false};
}

// Two texts of a key: a differing character decides; a prefix that merely ends first decides
// only when it is the whole value.
KeyOrder CompareKeyTexts(const uint8_t* a, const uint8_t* b, const KeyPart& part, int32_t chars,
                         bool short_key) {
  const bool wide = IsWideStringBaseType(part.data_type);
  if (short_key && part.Truncated()) {
    const size_t kept = static_cast<size_t>(part.KeptSize());
    return CompareTexts(a, b, wide ? KeptUtf16(a, kept) : KeptUtf8(a, kept),
                        wide ? KeptUtf16(b, kept) : KeptUtf8(b, kept), wide, part, chars);
  }
  const size_t size = static_cast<size_t>((short_key ? part.short_size : part.full_size) - 1);
  return CompareTexts(a, b, WholeText(a, size, wide), WholeText(b, size, wide), wide, part, chars);
}

// One part, ascending; a and b point at the flag bytes.
KeyOrder ComparePart(const uint8_t* a, const uint8_t* b, const KeyPart& part, int32_t chars,
                     bool short_key) {
  const bool null_a = a[0] == 1, null_b = b[0] == 1;
  if (null_a || null_b)
    return null_a == null_b ? KeyOrder::Equal : (null_a ? KeyOrder::Lower : KeyOrder::Greater);
  ++a, ++b;
  const B type = part.data_type;
  if (IsStringBaseType(type)) return CompareKeyTexts(a, b, part, chars, short_key);
  const bool is_bytes = type == B::Bytes || type == B::VarBytes;
  if (short_key && part.Truncated()) {
    // Raw bytes order by their first difference; a prefix of a number tells nothing.
    const size_t kept = static_cast<size_t>(part.KeptSize());
    if (is_bytes && std::memcmp(a, b, kept) != 0) return FromSign(std::memcmp(a, b, kept));
    return KeyOrder::Undecided;
  }
  if (type == B::SignedInt32) {
    // Most keys are Integer: ordered here without the general comparison's dispatch.
    const auto x = LoadLE<int32_t>(a), y = LoadLE<int32_t>(b);
    return x < y ? KeyOrder::Lower : (x > y ? KeyOrder::Greater : KeyOrder::Equal);
  }
  const int32_t length = is_bytes ? (short_key ? part.short_size : part.full_size) - 1 : -1;
  return FromSign(CompareFieldValuesSign(
      CompareFieldValues(a, b, type, type, part.case_insensitive, length, false, false)));
}

KeyOrder CompareParts(const uint8_t* key1, const uint8_t* key2, std::span<const KeyPart> parts,
                      const int32_t* compare_lengths, bool short_key) {
  for (size_t i = 0; i < parts.size(); ++i) {
    const KeyPart& p = parts[i];
    const int32_t offset = short_key ? p.offset_in_short_key : p.offset_in_full_key;
    const uint8_t* a = key1 + offset;
    const uint8_t* b = key2 + offset;
    KeyOrder r;
    if (p.data_type == B::SignedInt32 && (a[0] | b[0]) == 0 && !(short_key && p.Truncated())) {
      // Two Integer values, the commonest key part: ordered in the loop, without a call.
      const auto x = LoadLE<int32_t>(a + 1), y = LoadLE<int32_t>(b + 1);
      r = x < y ? KeyOrder::Lower : (x > y ? KeyOrder::Greater : KeyOrder::Equal);
    } else {
      r = ComparePart(a, b, p, compare_lengths ? compare_lengths[i] : -1, short_key);
      if (r == KeyOrder::Undecided) return r;
    }
    if (p.descending)
      r = r == KeyOrder::Lower ? KeyOrder::Greater : r == KeyOrder::Greater ? KeyOrder::Lower : r;
    if (r != KeyOrder::Equal) return r;
  }
  return KeyOrder::Equal;
}

// Bytes of the value a short part keeps: a text is cut on a character boundary, so the kept
// bytes are always a whole number of characters.
size_t KeptBytes(const KeyPart& part, const uint8_t* value) {
  const size_t kept = static_cast<size_t>(part.KeptSize());
  if (!part.Truncated() || !IsStringBaseType(part.data_type)) return kept;
  // The value's slot is longer than the kept bytes, so the unit just after them can be read.
  if (IsWideStringBaseType(part.data_type)) {
    const size_t units = kept / 2;
    size_t n = WideUnits(value, units + 1);
    if (n > units) {
      n = units;
      if (n > 0 && IsHighSurrogate(LoadLE<uint16_t>(value + 2 * (n - 1)))) --n;
    }
    return 2 * n;
  }
  const char* text = reinterpret_cast<const char*>(value);
  return Utf8CutLength(std::string_view(text, strnlen(text, kept + 1)), kept);
}

}  // namespace

KeyOrder CompareShortKeyParts(const uint8_t* key1, const uint8_t* key2,
                              std::span<const KeyPart> parts, const int32_t* compare_lengths) {
  return CompareParts(key1, key2, parts, compare_lengths, true);
}

int CompareFullKeyParts(const uint8_t* key1, const uint8_t* key2, std::span<const KeyPart> parts,
                        const int32_t* compare_lengths) {
  return static_cast<int>(CompareParts(key1, key2, parts, compare_lengths, false));
}

void StoreShortKeyPart(const KeyPart& part, const uint8_t* value, bool is_null, uint8_t* key) {
  uint8_t* out = key + part.offset_in_short_key;
  std::memset(out, 0, static_cast<size_t>(part.short_size));
  out[0] = is_null ? 1 : 0;
  if (!is_null) std::memcpy(out + 1, value, KeptBytes(part, value));
}

void StoreFullKeyPart(const KeyPart& part, const uint8_t* value, bool is_null, uint8_t* key) {
  uint8_t* out = key + part.offset_in_full_key;
  std::memset(out, 0, static_cast<size_t>(part.full_size));
  out[0] = is_null ? 1 : 0;
  if (!is_null) std::memcpy(out + 1, value, static_cast<size_t>(part.full_size - 1));
}

}  // namespace vov
