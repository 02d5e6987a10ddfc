/*
 * Compiles a LIKE pattern once into items: a literal, '_' for one character, or '%' for any run.
 * Matches then tests code-point strings against those items. The escape character makes the next
 * pattern character literal, and case-insensitive comparison folds each code point with ICU's
 * default folding. AppendCodePoints and AppendUnits widen UTF-8 or 16-bit text into the char32_t
 * strings Matches takes.
 */
#include "db/sql/like_matcher.h"

#include <unicode/uchar.h>

#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"
#include "db/sql/expr_errors.h"

namespace vov {

LikePattern::LikePattern(std::u32string_view pattern, char32_t escape, bool case_insensitive)
    : case_insensitive_(case_insensitive) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    // An escape of 0 means none; the escaped character is literal even when it is '%', '_' or the
    // escape itself.
    if (escape != 0 && c == escape) {
      if (i + 1 == pattern.size())
        throw Exception(err::kLikeEscape, "Escape character at the end of a LIKE pattern");
      items_.push_back({Kind::Literal, pattern[++i]});
    } else if (c == U'%') {
      // Runs of "%" are one "%".
      if (items_.empty() || items_.back().kind != Kind::Any) items_.push_back({Kind::Any, 0});
    } else if (c == U'_') {
      items_.push_back({Kind::One, 0});
    } else {
      items_.push_back({Kind::Literal, c});
    }
  }
}

// Folding maps one code point to one, so a single character never matches a pair of characters.
bool LikePattern::Same(char32_t p, char32_t t) const {
  if (p == t) return true;
  if (!case_insensitive_) return false;
  return u_foldCase(static_cast<UChar32>(p), U_FOLD_CASE_DEFAULT) ==
         u_foldCase(static_cast<UChar32>(t), U_FOLD_CASE_DEFAULT);
}

bool LikePattern::Matches(std::u32string_view text) const {
  // Greedy with one backtrack point: the last "%" seen and the text position it was tried at.
  // A later "%" makes earlier choices final, so the steps stay within pattern x text.
  const size_t m = items_.size(), n = text.size();
  size_t p = 0, t = 0;
  size_t star = SIZE_MAX, mark = 0;
  while (t < n) {
    // A literal or '_' consumes one text character.
    if (p < m && items_[p].kind != Kind::Any &&
        (items_[p].kind == Kind::One || Same(items_[p].ch, text[t]))) {
      ++p;
      ++t;
    } else if (p < m && items_[p].kind == Kind::Any) {
      // Records '%' as the backtrack point, first trying it as matching nothing.
      star = p++;
      mark = t;
    } else if (star != SIZE_MAX) {
      // On a mismatch the last '%' absorbs one more character and the items after it retry;
      // pattern 'a%b' on 'abxb' fails at 'x', then succeeds with '%' covering 'bx'.
      p = star + 1;
      t = ++mark;
    } else {
      // No '%' seen yet, so the first mismatch is final.
      return false;
    }
  }
  while (p < m && items_[p].kind == Kind::Any) ++p;
  // Only trailing '%' may remain once the text is used up: empty text matches '' and '%' but not
  // '_'.
  return p == m;
}

// Appends to out without clearing it.
void AppendCodePoints(std::string_view utf8, std::u32string* out) {
  size_t pos = 0;
  while (pos < utf8.size()) out->push_back(DecodeUtf8(utf8.data(), utf8.size(), &pos));
}

// Each 16-bit unit becomes one char32_t as it stands; surrogate pairs are not combined.
void AppendUnits(std::u16string_view wide, std::u32string* out) {
  for (char16_t u : wide) out->push_back(u);
}

}  // namespace vov
