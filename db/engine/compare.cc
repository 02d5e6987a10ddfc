#include "db/engine/compare.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "db/engine/date_time.h"
#include "db/engine/engine_errors.h"
#include "db/engine/extended80.h"
#include "db/engine/type_promotion.h"
#include "db/engine/value_convert.h"
#include "db/platform/byte_io.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"

namespace vov {

namespace {

using B = BaseFieldType;

template <typename T>
CompareResult Order(T a, T b) {
  return a < b ? CompareResult::Lower : (b < a ? CompareResult::Greater : CompareResult::Equal);
}

CompareResult FromSign(int s) {
  return s < 0 ? CompareResult::Lower : (s > 0 ? CompareResult::Greater : CompareResult::Equal);
}

template <typename F>
CompareResult OrderFloat(F a, F b) {
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb)
    return na == nb ? CompareResult::Equal : (na ? CompareResult::Greater : CompareResult::Lower);
  return Order(a, b);
}

// Code units of wide text up to its terminator, reading at most `limit` units (-1: no limit).
size_t WideLength(const uint8_t* p, int64_t limit) {
  size_t n = 0;
  while ((limit < 0 || static_cast<int64_t>(n) < limit) && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  return n;
}

// A text value compared over at most `chars` characters (-1: all of it). A character takes at
// most four bytes or two code units, which bounds the scan for the terminator.
CompareResult CompareTexts(const uint8_t* a, const uint8_t* b, bool wide, bool ci, int32_t chars) {
  size_t na, nb;
  if (wide) {
    const int64_t limit = chars < 0 ? -1 : 2 * static_cast<int64_t>(chars);
    na = WideLength(a, limit), nb = WideLength(b, limit);
  } else if (chars < 0) {
    na = std::strlen(reinterpret_cast<const char*>(a));
    nb = std::strlen(reinterpret_cast<const char*>(b));
  } else {
    const size_t limit = 4 * static_cast<size_t>(chars);
    na = strnlen(reinterpret_cast<const char*>(a), limit);
    nb = strnlen(reinterpret_cast<const char*>(b), limit);
  }
  return FromSign(TextOrderSign(CollateText(a, na, b, nb, wide, ci, chars)));
}

CompareResult CompareSameType(const uint8_t* a, const uint8_t* b, B type, bool ci, int32_t length) {
  switch (type) {
    case B::Char:
    case B::Varchar:
      return CompareTexts(a, b, false, ci, length);
    case B::WideChar:
    case B::WideVarchar:
      return CompareTexts(a, b, true, ci, length);
    case B::Bytes:
    case B::VarBytes:
      // Raw bytes have no terminator: without their length no order can be given.
      if (length < 0)
        throw Exception(err::kUnknownCompareType, "Cannot compare '%s' values without their length",
                        {BaseFieldTypeName(type)});
      return FromSign(std::memcmp(a, b, static_cast<size_t>(length)));
    case B::SignedInt8:
      return Order(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
    case B::SignedInt16:
      return Order(LoadLE<int16_t>(a), LoadLE<int16_t>(b));
    case B::SignedInt32:
    case B::Date:
    case B::Time:
      return Order(LoadLE<int32_t>(a), LoadLE<int32_t>(b));
    case B::SignedInt64:
      return Order(LoadLE<int64_t>(a), LoadLE<int64_t>(b));
    case B::UnsignedInt8:
      return Order(a[0], b[0]);
    case B::UnsignedInt16:
      return Order(LoadLE<uint16_t>(a), LoadLE<uint16_t>(b));
    case B::UnsignedInt32:
      return Order(LoadLE<uint32_t>(a), LoadLE<uint32_t>(b));
    case B::Single:
      return OrderFloat(LoadFloatLE(a), LoadFloatLE(b));
    case B::Double:
    case B::Currency:
      return OrderFloat(LoadDoubleLE(a), LoadDoubleLE(b));
    case B::Extended:
      return OrderFloat(LoadExtended80(a), LoadExtended80(b));
    case B::DateTime: {
      CompareResult r = Order(LoadLE<int32_t>(a), LoadLE<int32_t>(b));
      return r != CompareResult::Equal ? r : Order(LoadLE<int32_t>(a + 4), LoadLE<int32_t>(b + 4));
    }
    case B::Logical:
      return Order(LoadLE<uint16_t>(a) != 0, LoadLE<uint16_t>(b) != 0);
    default:
      throw Exception(err::kUnknownCompareType, "Unknown DataType: '%s'",
                      {BaseFieldTypeName(type)});
  }
}

// Numbers of different types are compared by their exact values: converting both to a common
// type would round, and rounding that depends on the operands' order breaks the antisymmetry and
// transitivity an index relies on. 64 significant bits hold every integer, SINGLE, DOUBLE,
// CURRENCY and EXTENDED value exactly.
static_assert(std::numeric_limits<long double>::digits >= 64 &&
              std::numeric_limits<long double>::max_exponent >= 16384);

// A boolean takes part as 0 or 1, the value a conversion gives it.
bool IsExactNumber(B t) { return IsNumericBaseType(t) || t == B::Logical; }
bool IsWholeNumber(B t) { return IsIntegerBaseType(t) || t == B::Logical; }

int64_t LoadInteger(const uint8_t* p, B t) {
  if (t == B::Logical) return LoadLE<uint16_t>(p) != 0 ? 1 : 0;
  return LoadIntegerSlot(t, p);
}

long double LoadExactNumber(const uint8_t* p, B t) {
  switch (t) {
    case B::Single:
      return LoadFloatLE(p);
    case B::Double:
    case B::Currency:
      return LoadDoubleLE(p);
    case B::Extended:
      return LoadExtended80(p);
    default:
      return static_cast<long double>(LoadInteger(p, t));
  }
}

CompareResult CompareNumbers(const uint8_t* a, const uint8_t* b, B ta, B tb) {
  if (IsWholeNumber(ta) && IsWholeNumber(tb)) return Order(LoadInteger(a, ta), LoadInteger(b, tb));
  return OrderFloat(LoadExactNumber(a, ta), LoadExactNumber(b, tb));
}

// A date is the midnight starting it, a time that time on the empty date: the values a
// conversion to DATETIME gives them.
DateTime LoadAsDateTime(const uint8_t* p, B t) {
  if (t == B::Date) return {LoadLE<int32_t>(p), 0};
  if (t == B::Time) return {kEmptyDate, LoadLE<int32_t>(p)};
  return {LoadLE<int32_t>(p), LoadLE<int32_t>(p + 4)};
}

CompareResult CompareDateTimes(const uint8_t* a, const uint8_t* b, B ta, B tb) {
  const DateTime x = LoadAsDateTime(a, ta), y = LoadAsDateTime(b, tb);
  return x.date != y.date ? Order(x.date, y.date) : Order(x.time, y.time);
}

// Texts of the same width need no conversion to their common type: it would copy them as they
// are, up to the terminator.
bool SameTextWidth(B t1, B t2) {
  return IsStringBaseType(t1) && IsStringBaseType(t2) &&
         IsWideStringBaseType(t1) == IsWideStringBaseType(t2);
}

}  // namespace

CompareResult CompareFieldValues(const uint8_t* value1, const uint8_t* value2, BaseFieldType type1,
                                 BaseFieldType type2, bool case_insensitive, int32_t compare_length,
                                 bool is_null1, bool is_null2) {
  if (is_null1 || is_null2) {
    if (is_null1 && is_null2) return CompareResult::BothNull;
    return is_null1 ? CompareResult::LeftNull : CompareResult::RightNull;
  }
  if (type1 == type2 && type1 != B::Clob && type1 != B::WideClob) {
    if (!value1 || !value2) throw Exception(err::kValueIsNullCompare, "Value is Null");
    return CompareSameType(value1, value2, type1, case_insensitive, compare_length);
  }
  B common = PromoteBaseTypes(type1, type2, true);
  if (common == B::Unknown)
    throw Exception(err::kIncompatibleCompare,
                    "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                    {BaseFieldTypeName(type1), BaseFieldTypeName(type2)});
  if (!value1 || !value2) throw Exception(err::kValueIsNullCompare, "Value is Null");
  if (IsExactNumber(type1) && IsExactNumber(type2))
    return CompareNumbers(value1, value2, type1, type2);
  if (common == B::DateTime && IsDateTimeBaseType(type1) && IsDateTimeBaseType(type2))
    return CompareDateTimes(value1, value2, type1, type2);
  if (SameTextWidth(type1, type2))
    return CompareSameType(value1, value2, common, case_insensitive, compare_length);
  // Clob values carry no terminator of their own: their length is the compare length.
  std::vector<uint8_t> c1, c2;
  const uint8_t* p1 = value1;
  const uint8_t* p2 = value2;
  int32_t length = compare_length;
  if (type1 != common) {
    c1 = ConvertValueData(value1, IsBlobBaseType(type1) ? compare_length : -1, type1, common);
    p1 = c1.data();
  }
  if (type2 != common) {
    c2 = ConvertValueData(value2, IsBlobBaseType(type2) ? compare_length : -1, type2, common);
    p2 = c2.data();
  }
  if (IsBlobBaseType(type1) || IsBlobBaseType(type2)) length = -1;
  return CompareSameType(p1, p2, common, case_insensitive, length);
}

int32_t CharacterCountOf(const uint8_t* value, BaseFieldType type) {
  if (!IsStringBaseType(type)) return -1;
  int32_t count = 0;
  if (IsWideStringBaseType(type)) {
    for (size_t i = 0; LoadLE<uint16_t>(value + 2 * i) != 0; ++i) {
      const uint16_t u = LoadLE<uint16_t>(value + 2 * i);
      const bool second_half = u >= 0xDC00 && u <= 0xDFFF && i > 0 &&
                               LoadLE<uint16_t>(value + 2 * i - 2) >= 0xD800 &&
                               LoadLE<uint16_t>(value + 2 * i - 2) <= 0xDBFF;
      if (!second_half) ++count;
    }
    return count;
  }
  const char* text = reinterpret_cast<const char*>(value);
  const size_t n = std::strlen(text);
  for (size_t pos = 0; pos < n; ++count) DecodeUtf8(text, n, &pos);
  return count;
}

int CompareFieldValuesSign(CompareResult r) {
  switch (r) {
    case CompareResult::Lower:
    case CompareResult::LeftNull:
      return -1;
    case CompareResult::Greater:
    case CompareResult::RightNull:
      return 1;
    default:
      return 0;
  }
}

}  // namespace vov
