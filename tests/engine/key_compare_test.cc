// Short index keys keep only the first bytes of long values. Where the kept prefixes cannot tell
// two values apart the comparison must say "undecided", never an order the full values
// contradict: a B-tree trusts every order it is given.

#include "db/engine/key_compare.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/engine/compare.h"
#include "db/platform/byte_io.h"

namespace vov {
namespace {

using B = BaseFieldType;

// The parts an index builds for its columns: `memory_size` is the field's data size in a record,
// `max_indexed_size` the column's short key limit.
struct Column {
  B type;
  int32_t memory_size;
  int32_t max_indexed_size = 20;
  bool descending = false;
  bool case_insensitive = false;
};

std::vector<KeyPart> PartsOf(const std::vector<Column>& columns) {
  std::vector<KeyPart> parts;
  int32_t short_offset = 0, full_offset = 0, record_offset = 0;
  for (const Column& c : columns) {
    KeyPart p;
    p.offset_in_short_key = short_offset;
    p.offset_in_full_key = full_offset;
    p.offset_in_record = record_offset;
    p.field_no = static_cast<int32_t>(parts.size());
    if (c.max_indexed_size < c.memory_size) {
      p.added_size = 2;
      p.short_size = c.max_indexed_size + 3;
    } else {
      p.short_size = c.memory_size + 1;
    }
    p.full_size = c.memory_size + 1;
    p.data_type = c.type;
    p.descending = c.descending;
    p.case_insensitive = c.case_insensitive;
    short_offset += p.short_size;
    full_offset += p.full_size;
    record_offset += c.memory_size;
    parts.push_back(p);
  }
  return parts;
}

int32_t ShortKeySize(const std::vector<KeyPart>& parts) {
  return parts.back().offset_in_short_key + parts.back().short_size;
}
int32_t FullKeySize(const std::vector<KeyPart>& parts) {
  return parts.back().offset_in_full_key + parts.back().full_size;
}

// A field slot holding `text` as 8-bit (UTF-8) or wide (UTF-16LE) text, zero after it.
std::vector<uint8_t> Slot(const std::u32string& text, B type, int32_t memory_size) {
  std::vector<uint8_t> slot(static_cast<size_t>(memory_size), 0);
  size_t n = 0;
  auto put = [&](uint32_t byte_or_unit, size_t width) {
    if (width == 1)
      slot.at(n++) = static_cast<uint8_t>(byte_or_unit);
    else
      StoreLE<uint16_t>(&slot.at(n), static_cast<uint16_t>(byte_or_unit)), n += 2;
  };
  for (char32_t c : text) {
    const uint32_t cp = c;
    if (IsWideStringBaseType(type)) {
      if (cp >= 0x10000) {
        put(0xD800 + ((cp - 0x10000) >> 10), 2);
        put(0xDC00 + ((cp - 0x10000) & 0x3FF), 2);
      } else {
        put(cp, 2);
      }
    } else if (cp < 0x80) {
      put(cp, 1);
    } else if (cp < 0x800) {
      put(0xC0 | (cp >> 6), 1), put(0x80 | (cp & 0x3F), 1);
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12), 1), put(0x80 | ((cp >> 6) & 0x3F), 1), put(0x80 | (cp & 0x3F), 1);
    } else {
      put(0xF0 | (cp >> 18), 1), put(0x80 | ((cp >> 12) & 0x3F), 1);
      put(0x80 | ((cp >> 6) & 0x3F), 1), put(0x80 | (cp & 0x3F), 1);
    }
  }
  return slot;
}

struct Keys {
  std::vector<uint8_t> short_key, full_key;
};

// Keys of a one-column index. `cut_bytes`: the kept bytes are copied as they are, even when the
// cut falls inside a character, as a plain byte copy of the value would store them.
Keys KeysOf(const std::vector<KeyPart>& parts, const std::vector<uint8_t>& value, bool is_null,
            bool cut_bytes = false) {
  Keys k{std::vector<uint8_t>(static_cast<size_t>(ShortKeySize(parts)), 0),
         std::vector<uint8_t>(static_cast<size_t>(FullKeySize(parts)), 0)};
  StoreShortKeyPart(parts[0], value.data(), is_null, k.short_key.data());
  StoreFullKeyPart(parts[0], value.data(), is_null, k.full_key.data());
  if (cut_bytes && !is_null) {
    std::memcpy(k.short_key.data() + 1, value.data(), static_cast<size_t>(parts[0].KeptSize()));
  }
  return k;
}

int Expected(KeyOrder o) { return static_cast<int>(o); }

// The case a byte-counted cut gets wrong: the kept prefixes hold 20 and 19 characters, and the
// shorter one is a proper prefix of the longer.
TEST(KeyCompareTest, UnequalCutsOfLongTextsAreUndecided) {
  const std::vector<KeyPart> parts = PartsOf({{B::Varchar, 41}});
  const std::u32string common(19, U'a');
  const auto b = Slot(common + U"bzz", B::Varchar, 41);
  const auto o = Slot(common + U"\u0151zz", B::Varchar, 41);  // ő takes two bytes
  const Keys kb = KeysOf(parts, b, false), ko = KeysOf(parts, o, false);
  ASSERT_EQ(CompareFullKeyParts(kb.full_key.data(), ko.full_key.data(), parts), -1);
  EXPECT_EQ(CompareShortKeyParts(kb.short_key.data(), ko.short_key.data(), parts),
            KeyOrder::Undecided);
  EXPECT_EQ(CompareShortKeyParts(ko.short_key.data(), kb.short_key.data(), parts),
            KeyOrder::Undecided);
}

// Whatever the short keys decide, the full values agree with; short values are always decided.
TEST(KeyCompareTest, RandomShortKeysNeverContradictTheFullOrder) {
  const std::u32string alphabet = U"aAbBoOsz\u00e1\u00c1\u00f1\u0151\u017f\u00df\u20ac\U0001F600";
  std::mt19937 rng(20261213);
  int decided = 0, undecided = 0;
  for (int round = 0; round < 20000; ++round) {
    const B type = round % 2 ? B::WideVarchar : B::Varchar;
    const int32_t chars = 12;
    const int32_t memory_size = IsWideStringBaseType(type) ? 2 * (2 * chars + 1) : 4 * chars + 1;
    Column column{type, memory_size};
    column.max_indexed_size = 3 + static_cast<int32_t>(rng() % 20);
    column.case_insensitive = rng() % 3 == 0;
    column.descending = rng() % 4 == 0;
    const std::vector<KeyPart> parts = PartsOf({column});
    // Values that share a random prefix, so the interesting decisions fall near the cut.
    std::u32string stem;
    for (size_t n = rng() % chars; stem.size() < n;) stem += alphabet[rng() % alphabet.size()];
    auto make = [&] {
      std::u32string s = stem;
      for (size_t n = stem.size() + rng() % (chars - stem.size() + 1); s.size() < n;)
        s += alphabet[rng() % alphabet.size()];
      return s;
    };
    const std::u32string s1 = make(), s2 = make();
    const bool null1 = rng() % 16 == 0, null2 = rng() % 16 == 0;
    const bool cut_bytes = rng() % 2 == 0;
    const auto v1 = Slot(s1, type, memory_size), v2 = Slot(s2, type, memory_size);
    const Keys k1 = KeysOf(parts, v1, null1, cut_bytes), k2 = KeysOf(parts, v2, null2, cut_bytes);
    int32_t partial = -1;
    if (rng() % 3 == 0) partial = static_cast<int32_t>(rng() % (chars + 2));

    const int full = CompareFullKeyParts(k1.full_key.data(), k2.full_key.data(), parts, &partial);
    int reference = null1 || null2 ? (null1 == null2 ? 0 : (null1 ? -1 : 1))
                                   : CompareFieldValuesSign(CompareFieldValues(
                                         v1.data(), v2.data(), type, type, column.case_insensitive,
                                         partial, false, false));
    if (column.descending) reference = -reference;
    ASSERT_EQ(full, reference) << "round " << round;

    const KeyOrder order =
        CompareShortKeyParts(k1.short_key.data(), k2.short_key.data(), parts, &partial);
    const KeyOrder mirrored =
        CompareShortKeyParts(k2.short_key.data(), k1.short_key.data(), parts, &partial);
    if (order == KeyOrder::Undecided) {
      ++undecided;
      ASSERT_EQ(mirrored, KeyOrder::Undecided) << "round " << round;
      // Values well inside the kept bytes are never left open.
      const auto length = [&](const std::vector<uint8_t>& v) {
        size_t n = 0, unit = IsWideStringBaseType(type) ? 2 : 1;
        while (v[n] != 0 || (unit == 2 && v[n + 1] != 0)) n += unit;
        return static_cast<int32_t>(n);
      };
      const int32_t safe = column.max_indexed_size - 4;
      ASSERT_FALSE(!null1 && !null2 && length(v1) < safe && length(v2) < safe) << "round " << round;
    } else {
      ++decided;
      ASSERT_EQ(Expected(order), full) << "round " << round << " kept " << column.max_indexed_size;
      ASSERT_EQ(Expected(mirrored), -full) << "round " << round;
    }
  }
  // Both answers occur often enough for the check to mean something.
  EXPECT_GT(decided, 5000);
  EXPECT_GT(undecided, 1000);
}

// A partial key compares the first N characters of both sides, also in a short key.
TEST(KeyCompareTest, PartialKeysCompareCharacters) {
  const std::vector<KeyPart> parts = PartsOf({{B::Varchar, 41, 20, false, true}});
  struct Case {
    std::u32string value, key;
    KeyOrder expect;
  };
  const Case cases[] = {
      {U"a\u00f1o", U"ao", KeyOrder::Lower},
      {U"a\u00e9", U"af", KeyOrder::Lower},
      {U"\u017fx", U"SX", KeyOrder::Equal},
      {U"\u00e1\u00e1\u00e1\u00e1\u00e1\u00e1\u00e1\u00e1\u00e1\u00e1", U"\u00c1\u00c1\u00c1",
       KeyOrder::Equal},
      // The key reaches past the kept bytes of the value: only the full values can tell.
      {std::u32string(12, U'\u00e1'), std::u32string(11, U'\u00c1') + U"x", KeyOrder::Undecided},
  };
  for (const Case& c : cases) {
    const Keys value = KeysOf(parts, Slot(c.value, B::Varchar, 41), false);
    const Keys key = KeysOf(parts, Slot(c.key, B::Varchar, 41), false);
    const int32_t length = CharacterCountOf(Slot(c.key, B::Varchar, 41).data(), B::Varchar);
    EXPECT_EQ(CompareShortKeyParts(value.short_key.data(), key.short_key.data(), parts, &length),
              c.expect);
  }
}

// Parts are compared in order; an undecided part ends the comparison, nulls come first in an
// ascending part and last in a descending one, and raw bytes and numbers keep their own order.
TEST(KeyCompareTest, MultiPartKeys) {
  const std::vector<KeyPart> parts =
      PartsOf({{B::SignedInt32, 4, 20, true}, {B::Bytes, 30, 8}, {B::Varchar, 41, 20}});
  struct Row {
    bool null_int;
    int32_t number;
    std::vector<uint8_t> bytes;
    std::u32string text;
  };
  auto keys = [&](const Row& r) {
    std::vector<uint8_t> k(static_cast<size_t>(ShortKeySize(parts)), 0);
    uint8_t n[4];
    StoreLE<int32_t>(n, r.number);
    std::vector<uint8_t> bytes = r.bytes;
    bytes.resize(30, 0);
    StoreShortKeyPart(parts[0], n, r.null_int, k.data());
    StoreShortKeyPart(parts[1], bytes.data(), false, k.data());
    StoreShortKeyPart(parts[2], Slot(r.text, B::Varchar, 41).data(), false, k.data());
    return k;
  };
  const std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> nine = eight;
  nine.push_back(9);
  struct Case {
    Row a, b;
    KeyOrder expect;
  };
  const Case cases[] = {
      {{false, 5, eight, U"x"}, {false, 7, eight, U"a"}, KeyOrder::Greater},  // descending number
      {{true, 0, eight, U"x"},
       {false, 7, eight, U"a"},
       KeyOrder::Greater},  // null last when descending
      {{true, 0, eight, U"a"}, {true, 0, eight, U"b"}, KeyOrder::Undecided},  // bytes cut at 8
      {{false, 1, {1, 2, 3}, U"b"}, {false, 1, {1, 2, 4}, U"a"}, KeyOrder::Lower},
      {{false, 1, eight, U"b"}, {false, 1, nine, U"a"}, KeyOrder::Undecided},
      {{false, 1, {1}, U"b"}, {false, 1, {1}, U"a"}, KeyOrder::Undecided},  // zeros may follow
  };
  for (const Case& c : cases) {
    const auto a = keys(c.a), b = keys(c.b);
    EXPECT_EQ(CompareShortKeyParts(a.data(), b.data(), parts), c.expect);
  }
  // Leading parts only: the third column does not take part.
  const auto a = keys({false, 1, {1, 2, 3}, U"b"}), b = keys({false, 1, {1, 2, 3}, U"a"});
  const std::vector<KeyPart> leading(parts.begin(), parts.begin() + 1);
  EXPECT_EQ(CompareShortKeyParts(a.data(), b.data(), leading), KeyOrder::Equal);
}

// A short part of a number too small to hold it says nothing about the order.
TEST(KeyCompareTest, TruncatedNumbersAreUndecided) {
  const std::vector<KeyPart> parts = PartsOf({{B::SignedInt32, 4, 2}});
  uint8_t one[4], big[4];
  StoreLE<int32_t>(one, 0x00010001);
  StoreLE<int32_t>(big, 0x00020000);
  std::vector<uint8_t> k1(static_cast<size_t>(ShortKeySize(parts))), k2(k1.size());
  StoreShortKeyPart(parts[0], one, false, k1.data());
  StoreShortKeyPart(parts[0], big, false, k2.data());
  EXPECT_EQ(CompareShortKeyParts(k1.data(), k2.data(), parts), KeyOrder::Undecided);
}

}  // namespace
}  // namespace vov

namespace vov {
namespace {

// Keys read from a damaged page may lack a text's terminator: the comparison stays inside each
// part (the sanitizer build reports any read beyond the key).
TEST(KeyCompareTest, TextsWithoutTerminatorStayInsideTheirPart) {
  for (const B type : {B::Varchar, B::WideVarchar}) {
    for (const int32_t max_indexed : {4, 20}) {
      const std::vector<KeyPart> parts = PartsOf({{type, 6, max_indexed}});
      std::vector<uint8_t> k1(static_cast<size_t>(ShortKeySize(parts)), 'x');
      std::vector<uint8_t> k2 = k1;
      k1[0] = k2[0] = 0;
      k2.back() = 'y';
      const KeyOrder order = CompareShortKeyParts(k1.data(), k2.data(), parts);
      EXPECT_NE(order, KeyOrder::Greater) << BaseFieldTypeName(type) << " " << max_indexed;
      std::vector<uint8_t> f1(static_cast<size_t>(FullKeySize(parts)), 'x'), f2 = f1;
      f1[0] = f2[0] = 0;
      f2.back() = 'y';
      EXPECT_EQ(CompareFullKeyParts(f1.data(), f2.data(), parts), -1) << BaseFieldTypeName(type);
    }
  }
}

}  // namespace
}  // namespace vov
