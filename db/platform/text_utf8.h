#pragma once
// UTF-8 and UTF-16 helpers for the engine's 8-bit text (UTF-8) and wide text (UTF-16LE).
// Malformed input is never rejected: each byte of a bad sequence decodes to its own code point
// above the Unicode range, so every byte string has one deterministic reading.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vov {

// Code points given to the bytes of malformed UTF-8: kInvalidByteBase + byte.
inline constexpr uint32_t kInvalidByteBase = 0x110000;

// Decodes one code point at s[*pos] (s holds n bytes) and advances *pos.
uint32_t DecodeUtf8(const char* s, size_t n, size_t* pos);
// Decodes one code point of UTF-16 at s[*pos]; an unpaired surrogate stands for itself.
uint32_t DecodeUtf16(const char16_t* s, size_t n, size_t* pos);

// The largest byte count <= max_bytes that does not split a character of s.
size_t Utf8CutLength(std::string_view s, size_t max_bytes);
// Number of characters.
size_t Utf8CharCount(std::string_view s);

// Conversions; unpaired surrogates and malformed bytes become U+FFFD. `exact` (optional) is
// cleared when anything had to be replaced.
std::u16string Utf8ToUtf16(std::string_view s, bool* exact = nullptr);
std::string Utf16ToUtf8(std::u16string_view s, bool* exact = nullptr);

void AppendUtf8(uint32_t cp, std::string* out);

}  // namespace vov
