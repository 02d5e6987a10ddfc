#pragma once
// The one text collation of the engine. Index order is stored in files, so the order must not
// depend on the environment: texts compare character by character, and at the first differing
// character by (letter without diacritics, case-folded character, character); the
// case-insensitive order uses only the first two. Since the first difference decides, two
// prefixes never order against their full texts, which truncated index keys rely on.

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

// Upper-casing of names before they are compared (one code point to one code point).
std::string UpperCaseUtf8(std::string_view text);
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace vov
