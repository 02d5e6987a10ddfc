#include "db/platform/collation.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstring>

#include "db/platform/byte_io.h"
#include "db/platform/text_utf8.h"

namespace vov {

namespace {

struct CharKey {
  uint32_t base;    // case-folded letter without its diacritics
  uint32_t folded;  // case-folded character
};

const icu::Normalizer2* Nfd() {
  static const icu::Normalizer2* nfd = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return nfd;
}

CharKey KeyOf(uint32_t cp) {
  if (cp < 0x80) {
    uint32_t lower = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return {lower, lower};
  }
  if (cp > 0x10FFFF) return {cp, cp};  // a byte of malformed text
  const auto c = static_cast<UChar32>(cp);
  uint32_t folded = static_cast<uint32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  uint32_t base = cp;
  if (const icu::Normalizer2* nfd = Nfd()) {
    icu::UnicodeString decomposition;
    if (nfd->getDecomposition(c, decomposition) && decomposition.length() > 0)
      base = static_cast<uint32_t>(decomposition.char32At(0));
  }
  base = static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(base), U_FOLD_CASE_DEFAULT));
  return {base, folded};
}

// Orders two different code points; 0 only when the case-insensitive order finds them equal.
int CompareChars(uint32_t a, uint32_t b, bool case_insensitive) {
  if (a < 0x80 && b < 0x80) {
    uint32_t la = (a >= 'A' && a <= 'Z') ? a + 32 : a;
    uint32_t lb = (b >= 'A' && b <= 'Z') ? b + 32 : b;
    if (la != lb) return la < lb ? -1 : 1;
    if (case_insensitive) return 0;
    return a < b ? -1 : 1;
  }
  CharKey ka = KeyOf(a), kb = KeyOf(b);
  if (ka.base != kb.base) return ka.base < kb.base ? -1 : 1;
  if (ka.folded != kb.folded) return ka.folded < kb.folded ? -1 : 1;
  if (case_insensitive) return 0;
  return a < b ? -1 : 1;
}

// The stored forms the collation walks: code units, and the code point starting at a unit.
struct Utf8Text {
  const unsigned char* p;
  size_t n;
  uint32_t Unit(size_t i) const { return p[i]; }
  uint32_t Decode(size_t* pos) const {
    return DecodeUtf8(reinterpret_cast<const char*>(p), n, pos);
  }
};

struct Utf16Text {
  const char16_t* p;
  size_t n;
  uint32_t Unit(size_t i) const { return p[i]; }
  uint32_t Decode(size_t* pos) const { return DecodeUtf16(p, n, pos); }
};

// Wide text in a record or key: little-endian units at any alignment.
struct Utf16LeText {
  const uint8_t* p;
  size_t n;
  uint32_t Unit(size_t i) const { return LoadLE<uint16_t>(p + 2 * i); }
  uint32_t Decode(size_t* pos) const {
    const size_t i = *pos;
    const uint32_t u = Unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const uint32_t v = Unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        *pos = i + 2;
        return 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
      }
    }
    *pos = i + 1;
    return u;
  }
};

// `start`: units already found equal on both sides, all of them ASCII (one character each).
template <typename Text>
TextOrder Collate(const Text& a, const Text& b, size_t start, bool ci, int64_t max_chars) {
  size_t pa = start, pb = start;
  int64_t chars = static_cast<int64_t>(start);
  while (pa < a.n && pb < b.n) {
    if (max_chars >= 0 && chars >= max_chars) return TextOrder::LimitReached;
    ++chars;
    // Equal code units need no decoding: a common ASCII prefix is skipped fast.
    const uint32_t ua = a.Unit(pa), ub = b.Unit(pb);
    if (ua == ub && ua < 0x80) {
      ++pa, ++pb;
      continue;
    }
    const uint32_t ca = a.Decode(&pa);
    const uint32_t cb = b.Decode(&pb);
    if (ca == cb) continue;
    const int r = CompareChars(ca, cb, ci);
    if (r != 0) return r < 0 ? TextOrder::Lower : TextOrder::Greater;
  }
  if (max_chars >= 0 && chars >= max_chars) return TextOrder::LimitReached;
  if (pa < a.n) return TextOrder::SecondEnds;
  if (pb < b.n) return TextOrder::FirstEnds;
  return TextOrder::Equal;
}

// The common case of 8-bit text: a byte loop up to the first difference. An ASCII byte always
// decodes as itself and ends a character, so `boundary` (just after the last ASCII byte) is a
// character start on both sides, from where the general loop takes over for anything else.
TextOrder CollateUtf8Fast(const unsigned char* a, size_t na, const unsigned char* b, size_t nb,
                          bool ci) {
  const size_t n = na < nb ? na : nb;
  size_t i = 0, boundary = 0;
  // Eight equal ASCII bytes at a time.
  while (i + 8 <= n) {
    uint64_t wa, wb;
    std::memcpy(&wa, a + i, 8);
    std::memcpy(&wb, b + i, 8);
    if (wa != wb || (wa & 0x8080808080808080ull) != 0) break;
    i += 8;
    boundary = i;
  }
  while (i < n) {
    const unsigned ca = a[i], cb = b[i];
    if (ca == cb) {
      ++i;
      if (ca < 0x80) boundary = i;
      continue;
    }
    if (ca >= 0x80 || cb >= 0x80 || boundary != i) break;
    const unsigned la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
    const unsigned lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
    if (la != lb) return la < lb ? TextOrder::Lower : TextOrder::Greater;
    if (!ci) return ca < cb ? TextOrder::Lower : TextOrder::Greater;
    boundary = ++i;
  }
  if (i == n && boundary == i)
    return na == nb ? TextOrder::Equal : (na < nb ? TextOrder::FirstEnds : TextOrder::SecondEnds);
  return Collate(Utf8Text{a, na}, Utf8Text{b, nb}, boundary, ci, -1);
}

size_t Utf16Length(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

int TextOrderSign(TextOrder order) {
  switch (order) {
    case TextOrder::Lower:
    case TextOrder::FirstEnds:
      return -1;
    case TextOrder::Greater:
    case TextOrder::SecondEnds:
      return 1;
    default:
      return 0;
  }
}

TextOrder CollateText(const uint8_t* a, size_t length_a, const uint8_t* b, size_t length_b,
                      bool wide, bool case_insensitive, int64_t max_chars) {
  if (wide) {
    // Four equal ASCII units at a time: each is one character, so the general loop may start
    // after them.
    static constexpr uint8_t kNotAscii[8] = {0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF};
    uint64_t not_ascii;
    std::memcpy(&not_ascii, kNotAscii, 8);
    size_t n = length_a < length_b ? length_a : length_b;
    if (max_chars >= 0 && static_cast<uint64_t>(max_chars) < n) n = static_cast<size_t>(max_chars);
    size_t i = 0;
    while (i + 4 <= n) {
      uint64_t wa, wb;
      std::memcpy(&wa, a + 2 * i, 8);
      std::memcpy(&wb, b + 2 * i, 8);
      if (wa != wb || (wa & not_ascii) != 0) break;
      i += 4;
    }
    return Collate(Utf16LeText{a, length_a}, Utf16LeText{b, length_b}, i, case_insensitive,
                   max_chars);
  }
  if (max_chars < 0) return CollateUtf8Fast(a, length_a, b, length_b, case_insensitive);
  return Collate(Utf8Text{a, length_a}, Utf8Text{b, length_b}, 0, case_insensitive, max_chars);
}

int CollateUtf8(const char* a, int64_t length_a, const char* b, int64_t length_b,
                bool case_insensitive) {
  size_t na = length_a < 0 ? std::strlen(a) : static_cast<size_t>(length_a);
  size_t nb = length_b < 0 ? std::strlen(b) : static_cast<size_t>(length_b);
  return TextOrderSign(CollateUtf8Fast(reinterpret_cast<const unsigned char*>(a), na,
                                       reinterpret_cast<const unsigned char*>(b), nb,
                                       case_insensitive));
}

int CollateUtf16(const char16_t* a, int64_t length_a, const char16_t* b, int64_t length_b,
                 bool case_insensitive) {
  size_t na = length_a < 0 ? Utf16Length(a) : static_cast<size_t>(length_a);
  size_t nb = length_b < 0 ? Utf16Length(b) : static_cast<size_t>(length_b);
  return TextOrderSign(Collate(Utf16Text{a, na}, Utf16Text{b, nb}, 0, case_insensitive, -1));
}

std::string UpperCaseUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    uint32_t cp = DecodeUtf8(text.data(), text.size(), &pos);
    if (cp < 0x80) {
      out.push_back(static_cast<char>((cp >= 'a' && cp <= 'z') ? cp - 32 : cp));
    } else if (cp >= kInvalidByteBase) {
      out.append(text.substr(start, pos - start));
    } else {
      AppendUtf8(static_cast<uint32_t>(u_toupper(static_cast<UChar32>(cp))), &out);
    }
  }
  return out;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && a == b) return true;
  return UpperCaseUtf8(a) == UpperCaseUtf8(b);
}

}  // namespace vov
