/*
 * Decodes one character at a time from UTF-8 or UTF-16 through a position the caller passes in and
 * the decoder advances, and builds cutting, counting and conversion on that decoder. A malformed
 * UTF-8 byte is consumed alone and comes back as kInvalidByteBase plus the byte, so cutting and
 * counting treat each such byte as one character. The two converters replace those values, and
 * unpaired surrogates from UTF-16, with U+FFFD. They only ever set *exact to false, so a caller
 * must set it true beforehand.
 */
#include "db/platform/text_utf8.h"

namespace vov {

// The first byte is read without a bound check, so callers keep *pos below n. Every failure
// advances by one byte only, so the next call restarts at the byte after the bad lead.
uint32_t DecodeUtf8(const char* s, size_t n, size_t* pos) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  size_t i = *pos;
  uint32_t b0 = u[i];
  if (b0 < 0x80) {
    *pos = i + 1;
    return b0;
  }
  int extra;
  uint32_t cp, min;
  // The lead byte fixes how many continuation bytes follow and the smallest value that length may
  // encode; continuation bytes and bytes from 0xF8 up fall to the else branch.
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    *pos = i + 1;
    return kInvalidByteBase + b0;
  }
  // n - i counts the lead byte too: a three-byte lead with only two bytes left gives 2 <= 2 and is
  // rejected.
  if (n - i <= static_cast<size_t>(extra)) {
    *pos = i + 1;
    return kInvalidByteBase + b0;
  }
  for (int k = 1; k <= extra; ++k) {
    uint32_t b = u[i + k];
    if ((b & 0xC0) != 0x80) {
      *pos = i + 1;
      return kInvalidByteBase + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms fail the minimum test: C0 80 decodes to 0, which is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *pos = i + 1;
    return kInvalidByteBase + b0;
  }
  *pos = i + 1 + extra;
  return cp;
}

uint32_t DecodeUtf16(const char16_t* s, size_t n, size_t* pos) {
  size_t i = *pos;
  uint32_t u = s[i];
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
    uint32_t v = s[i + 1];
    if (v >= 0xDC00 && v <= 0xDFFF) {
      *pos = i + 2;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
    }
  }
  *pos = i + 1;
  return u;
}

size_t Utf8CutLength(std::string_view s, size_t max_bytes) {
  if (max_bytes >= s.size()) return s.size();
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    DecodeUtf8(s.data(), s.size(), &next);
    // For "a\xC3\xA9" and max_bytes 2, the two-byte character would end at 3, so the result is 1.
    if (next > max_bytes) break;
    pos = next;
  }
  return pos;
}

size_t Utf8CharCount(std::string_view s) {
  size_t count = 0;
  for (size_t pos = 0; pos < s.size(); ++count) DecodeUtf8(s.data(), s.size(), &pos);
  return count;
}

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string Utf8ToUtf16(std::string_view s, bool* exact) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    uint32_t cp = DecodeUtf8(s.data(), s.size(), &pos);
    if (cp >= kInvalidByteBase) {
      if (exact) *exact = false;
      cp = 0xFFFD;
    }
    // The inverse of DecodeUtf16's pairing: 0x1F600 splits into D83D and DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s, bool* exact) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    uint32_t cp = DecodeUtf16(s.data(), s.size(), &pos);
    // DecodeUtf16 hands back an unpaired surrogate unchanged, and this is where it is caught.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (exact) *exact = false;
      cp = 0xFFFD;
    }
    AppendUtf8(cp, &out);
  }
  return out;
}

}  // namespace vov
