#pragma once
// The one text collation of the engine. Index order is stored in files, so the order must not
// depend on the environment: texts compare character by character, and at the first differing
// character by (letter without diacritics, case-folded character, character); the
// case-insensitive order uses only the first two. Since the first difference decides, a
// difference found within two prefixes is the order of the full texts too; but when one prefix
// merely ends first, the full texts may still order either way (a cut after fewer characters on
// one side), which is why CollateText reports that case apart.

#include <cstdint>
#include <string>
#include <string_view>

namespace vov {

// Lengths are in bytes (UTF-8) or code units (UTF-16); -1 means up to the terminating zero.
// Result: -1, 0 or +1.
int CollateUtf8(const char* a, int64_t length_a, const char* b, int64_t length_b,
                bool case_insensitive);
int CollateUtf16(const char16_t* a, int64_t length_a, const char16_t* b, int64_t length_b,
                 bool case_insensitive);

// How two texts compare, telling an order found at a differing character from one that only
// says which text ran out first.
enum class TextOrder : int8_t {
  Lower,         // a differing character puts the first text first
  Greater,       // ... the second text first
  FirstEnds,     // the first text is a proper prefix of the second
  SecondEnds,    // the second text is a proper prefix of the first
  Equal,         // both end together, before any character limit
  LimitReached,  // both have at least max_chars characters, and those agree
};

// The same collation over stored text: 8-bit text as UTF-8 bytes, wide text as UTF-16LE code
// units at any byte alignment. Lengths in bytes (8-bit) or code units (wide), never -1.
// max_chars: compare at most that many characters of each side; -1 for no limit.
TextOrder CollateText(const uint8_t* a, size_t length_a, const uint8_t* b, size_t length_b,
                      bool wide, bool case_insensitive, int64_t max_chars);

// -1, 0 or +1 for a TextOrder.
int TextOrderSign(TextOrder order);

// Upper-casing of names before they are compared (one code point to one code point).
std::string UpperCaseUtf8(std::string_view text);
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace vov
