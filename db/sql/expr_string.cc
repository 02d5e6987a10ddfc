// Concatenation and the string functions. Functions pass a null argument through; a non-string
// argument is read as 8-bit text.

#include <unicode/uchar.h>

#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"
#include "db/sql/expr_errors.h"
#include "db/sql/expr_nodes.h"
#include "db/sql/like_matcher.h"

namespace vov {

namespace {

using D = DataOperator;
using A = AdvancedFieldType;
using B = BaseFieldType;

// Besides the wide string types, a WideClob value also counts as wide.
bool IsWide(const Variant& v) {
  return v.IsWideStringDataType() || v.DataType() == B::WideClob;
}

// Characters: code points of 8-bit text, UTF-16 units of wide text.
std::u32string Chars(const Variant& v) {
  std::u32string out;
  // A null value gives no characters, so LENGTH of null is 0 and POS with a null argument searches
  // for or in an empty string.
  if (v.IsNull()) return out;
  if (IsWide(v))
    AppendUnits(v.AsWideString(), &out);
  else
    AppendCodePoints(v.AsAnsiString(), &out);
  return out;
}

// Wide results narrow each char32_t back to one UTF-16 unit, which round-trips what Chars read
// from wide text. An empty result only clears the value to its string type and sets no text.
void SetChars(Variant& v, const std::u32string& chars, bool wide) {
  v.Clear(B::Unknown);
  if (wide) {
    std::u16string s(chars.begin(), chars.end());
    v.Clear(B::WideVarchar);
    if (!s.empty()) v.SetAsWideString(s);
  } else {
    std::string s;
    for (char32_t c : chars) AppendUtf8(c, &s);
    v.Clear(B::Varchar);
    if (!s.empty()) v.SetAsAnsiString(s);
  }
}

// Every code point up to U+0020, control characters included, counts as space for trimming.
bool IsSpace(char32_t c) { return c <= U' '; }

// Keeps the four plain string types, maps WideMemo to WideString, and maps every other type, such
// as numbers and the other memos, to String.
A StringTypeOf(A t) {
  switch (t) {
    case A::Char:
    case A::String:
    case A::WideChar:
    case A::WideString:
      return t;
    case A::WideMemo:
      return A::WideString;
    default:
      return A::String;
  }
}

}  // namespace

const Variant& StringFunctionNode::GetDataValue() {
  if (op_ == D::CONCAT) {
    // Parts of other types are read as text; null parts are skipped, so the whole is null
    // only when every part is.
    bool wide = false;
    // The first pass only decides the width: one wide part makes the whole result wide. Each child
    // is evaluated in both passes. Example: 'a' || N'b' || NULL gives wide "ab".
    for (auto& c : children_) {
      const Variant& v = c->GetDataValue();
      if (IsWide(v)) wide = true;
    }
    // The parts are gathered first, so a long chain costs its total length, not its square.
    std::string narrow;
    std::u16string broad;
    for (auto& c : children_) {
      const Variant& v = c->GetDataValue();
      if (v.IsNull()) continue;
      if (wide)
        broad += v.AsWideString();
      else
        narrow += v.AsAnsiString();
    }
    value_.Clear(wide ? B::WideVarchar : B::Varchar);
    if (wide && !broad.empty()) value_.SetAsWideString(broad);
    if (!wide && !narrow.empty()) value_.SetAsAnsiString(narrow);
    return value_;
  }
  const Variant& arg = children_[0]->GetDataValue();
  switch (op_) {
    case D::LENGTH:
      value_.Clear(B::SignedInt32);
      value_.SetAsInteger(static_cast<int32_t>(Chars(arg).size()));
      return value_;
    case D::POS: {
      const std::u32string needle = Chars(arg);
      const std::u32string hay = Chars(children_[1]->GetDataValue());
      // Returns the 1-based position of the first occurrence of the first argument in the second,
      // or 0 when absent. Example: POS('b','abc') gives 2, and an empty needle gives 1.
      const size_t at = hay.find(needle);
      value_.Clear(B::SignedInt32);
      value_.SetAsInteger(at == std::u32string::npos ? 0 : static_cast<int32_t>(at) + 1);
      return value_;
    }
    default:
      break;
  }
  // The remaining functions are recognised by their order in DataOperator, from UPPER through
  // SUBSTRING.
  if (op_ < D::UPPER || op_ > D::SUBSTRING) UnknownOperator(err::kUnknownStringOp);
  const bool wide = IsWide(arg);
  // A null argument is cleared to the argument's string width and gets no text.
  if (arg.IsNull()) {
    value_.Clear(wide ? B::WideVarchar : B::Varchar);
    return value_;
  }
  std::u32string s = Chars(arg);
  switch (op_) {
    case D::UPPER:
      // u_toupper and u_tolower map one code point to one code point, so a character whose case
      // form has several characters is left unchanged.
      for (char32_t& c : s) c = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
      break;
    case D::LOWER:
      for (char32_t& c : s) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
      break;
    case D::TRIM:
    case D::LTRIM:
    case D::RTRIM: {
      size_t b = 0, e = s.size();
      if (op_ != D::RTRIM)
        while (b < e && IsSpace(s[b])) ++b;
      if (op_ != D::LTRIM)
        while (e > b && IsSpace(s[e - 1])) --e;
      s = s.substr(b, e - b);
      break;
    }
    case D::SUBSTRING: {
      const Variant& start = children_[1]->GetDataValue();
      if (start.IsNull()) {
        value_.Clear(wide ? B::WideVarchar : B::Varchar);
        return value_;
      }
      // The start is 1-based, and values below 1 are raised to 1. A negative length becomes 0, and
      // with no length the rest is taken. Example: SUBSTRING('hello',2,3) gives from = 1, count =
      // 3, "ell"; SUBSTRING('hello',0,2) gives "he".
      const int64_t from = std::max<int64_t>(start.AsInt64(), 1) - 1;
      int64_t count = INT64_MAX;
      if (children_.size() > 2) {
        const Variant& length = children_[2]->GetDataValue();
        if (length.IsNull()) {
          value_.Clear(wide ? B::WideVarchar : B::Varchar);
          return value_;
        }
        count = std::max<int64_t>(length.AsInt64(), 0);
      }
      // A start past the end gives an empty string, and substr cuts a count that runs past the
      // end.
      if (from >= static_cast<int64_t>(s.size()))
        s.clear();
      else
        s = s.substr(static_cast<size_t>(from),
                     static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(s.size()))));
      break;
    }
    default:
      UnknownOperator(err::kUnknownStringOp);
  }
  SetChars(value_, s, wide);
  return value_;
}

AdvancedFieldType StringFunctionNode::GetDataType() const {
  switch (op_) {
    case D::LENGTH:
    case D::POS:
      return A::Integer;
    case D::CONCAT: {
      const A t = ChildrenType();
      // CONCAT keeps the type ChildrenType reports when that is a string type, otherwise it
      // reports String.
      return IsStringBaseType(AdvancedToBaseFieldType(t)) ? t : A::String;
    }
    default:
      return StringTypeOf(children_[0]->GetDataType());
  }
}

namespace {

// A memo read as text is as long as the longest text a string function makes by default; its
// field size says nothing of its content.
int32_t TextSize(const ExprNode& node) {
  // Every memo type reports 4096, and other nodes report their own size.
  switch (node.GetDataType()) {
    case A::Memo:
    case A::FormattedMemo:
    case A::WideMemo:
      return 4096;
    default:
      return node.GetDataSize();
  }
}

}  // namespace

int32_t StringFunctionNode::GetDataSize() const {
  switch (op_) {
    case D::LENGTH:
    case D::POS:
      return 0;
    case D::CONCAT: {
      int32_t size = 0;
      // Example: a VARCHAR(10) part joined with a memo part sizes as 10 + 4096 = 4106.
      for (auto& c : children_) size += TextSize(*c);
      return size;
    }
    case D::SUBSTRING: {
      // SUBSTRING takes the argument's size when positive, else a constant non-null length, else
      // 4096.
      const int32_t size = TextSize(*children_[0]);
      if (size > 0) return size;
      if (children_.size() > 2)
        if (auto* c = dynamic_cast<ConstNode*>(children_[2].get()); c && !c->Value().IsNull())
          return c->Value().AsInteger();
      return 4096;
    }
    default:
      return TextSize(*children_[0]);
  }
}

}  // namespace vov
