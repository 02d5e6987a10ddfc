#include "db/engine/compare.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "db/platform/byte_io.h"
#include "db/engine/engine_errors.h"
#include "db/engine/extended80.h"
#include "db/engine/type_promotion.h"
#include "db/engine/value_convert.h"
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
  if (na || nb) return na == nb ? CompareResult::Equal : (na ? CompareResult::Greater : CompareResult::Lower);
  return Order(a, b);
}

int64_t WideLength(const uint8_t* p, int32_t limit) {
  int64_t n = 0;
  while ((limit < 0 || n < limit) && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  return n;
}

CompareResult CompareSameType(const uint8_t* a, const uint8_t* b, B type, bool ci,
                              int32_t length) {
  switch (type) {
    case B::Char:
    case B::Varchar: {
      const char* ca = reinterpret_cast<const char*>(a);
      const char* cb = reinterpret_cast<const char*>(b);
      int64_t na = length < 0 ? -1 : static_cast<int64_t>(strnlen(ca, length));
      int64_t nb = length < 0 ? -1 : static_cast<int64_t>(strnlen(cb, length));
      return FromSign(CollateUtf8(ca, na, cb, nb, ci));
    }
    case B::WideChar:
    case B::WideVarchar: {
      // The slots are byte-aligned only: read the units through the byte helpers.
      int64_t na = WideLength(a, length), nb = WideLength(b, length);
      int64_t n = std::min(na, nb);
      bool plain = true;
      for (int64_t i = 0; i < n; ++i) {
        uint16_t ua = LoadLE<uint16_t>(a + 2 * i), ub = LoadLE<uint16_t>(b + 2 * i);
        if (ua != ub) {
          plain = false;
          break;
        }
      }
      if (plain) return Order(na, nb);
      std::u16string wa(static_cast<size_t>(na), u'\0'), wb(static_cast<size_t>(nb), u'\0');
      for (int64_t i = 0; i < na; ++i) wa[i] = static_cast<char16_t>(LoadLE<uint16_t>(a + 2 * i));
      for (int64_t i = 0; i < nb; ++i) wb[i] = static_cast<char16_t>(LoadLE<uint16_t>(b + 2 * i));
      return FromSign(CollateUtf16(wa.data(), na, wb.data(), nb, ci));
    }
    case B::Bytes:
    case B::VarBytes:
      // Raw bytes have no terminator: without their length no order can be given.
      if (length < 0)
        throw Exception(err::kUnknownCompareType, "Cannot compare '%s' values without their length",
                        {BaseFieldTypeName(type)});
      return FromSign(std::memcmp(a, b, static_cast<size_t>(length)));
    case B::SignedInt8: return Order(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
    case B::SignedInt16: return Order(LoadLE<int16_t>(a), LoadLE<int16_t>(b));
    case B::SignedInt32:
    case B::Date:
    case B::Time:
      return Order(LoadLE<int32_t>(a), LoadLE<int32_t>(b));
    case B::SignedInt64: return Order(LoadLE<int64_t>(a), LoadLE<int64_t>(b));
    case B::UnsignedInt8: return Order(a[0], b[0]);
    case B::UnsignedInt16: return Order(LoadLE<uint16_t>(a), LoadLE<uint16_t>(b));
    case B::UnsignedInt32: return Order(LoadLE<uint32_t>(a), LoadLE<uint32_t>(b));
    case B::Single: return OrderFloat(LoadFloatLE(a), LoadFloatLE(b));
    case B::Double:
    case B::Currency:
      return OrderFloat(LoadDoubleLE(a), LoadDoubleLE(b));
    case B::Extended: return OrderFloat(LoadExtended80(a), LoadExtended80(b));
    case B::DateTime: {
      CompareResult r = Order(LoadLE<int32_t>(a), LoadLE<int32_t>(b));
      return r != CompareResult::Equal ? r : Order(LoadLE<int32_t>(a + 4), LoadLE<int32_t>(b + 4));
    }
    case B::Logical: return Order(LoadLE<uint16_t>(a) != 0, LoadLE<uint16_t>(b) != 0);
    default:
      throw Exception(err::kUnknownCompareType, "Unknown DataType: '%s'", {BaseFieldTypeName(type)});
  }
}

bool IsPlainNumber(B t) { return IsNumericBaseType(t); }

long double LoadNumber(const uint8_t* p, B t) {
  switch (t) {
    case B::SignedInt8: return static_cast<int8_t>(p[0]);
    case B::SignedInt16: return LoadLE<int16_t>(p);
    case B::SignedInt32: return LoadLE<int32_t>(p);
    case B::SignedInt64: return static_cast<long double>(LoadLE<int64_t>(p));
    case B::UnsignedInt8: return p[0];
    case B::UnsignedInt16: return LoadLE<uint16_t>(p);
    case B::UnsignedInt32: return LoadLE<uint32_t>(p);
    case B::Single: return LoadFloatLE(p);
    case B::Extended: return LoadExtended80(p);
    default: return LoadDoubleLE(p);  // double and currency
  }
}

int64_t LoadInteger(const uint8_t* p, B t) {
  switch (t) {
    case B::SignedInt8: return static_cast<int8_t>(p[0]);
    case B::SignedInt16: return LoadLE<int16_t>(p);
    case B::SignedInt32: return LoadLE<int32_t>(p);
    case B::UnsignedInt8: return p[0];
    case B::UnsignedInt16: return LoadLE<uint16_t>(p);
    case B::UnsignedInt32: return LoadLE<uint32_t>(p);
    default: return LoadLE<int64_t>(p);
  }
}

// A value beyond the narrower type's range becomes its infinity, as IEEE rounding has it, without
// leaving that to an out-of-range cast.
template <typename F>
F Narrow(long double v) {
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<F>::max())
    return v < 0 ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  return static_cast<F>(v);
}

// Two numbers of different types in their common type, with the rounding a conversion to it
// would make, but without building its data form: nothing is allocated, and an infinity or NaN
// keeps its place in the total order where a conversion would refuse it.
CompareResult CompareNumbers(const uint8_t* a, const uint8_t* b, B ta, B tb, B common) {
  if (IsIntegerBaseType(common)) return Order(LoadInteger(a, ta), LoadInteger(b, tb));
  const long double x = LoadNumber(a, ta), y = LoadNumber(b, tb);
  if (common == B::Single) return OrderFloat(Narrow<float>(x), Narrow<float>(y));
  if (common == B::Extended) return OrderFloat(x, y);
  return OrderFloat(Narrow<double>(x), Narrow<double>(y));
}

}  // namespace

CompareResult CompareFieldValues(const uint8_t* value1, const uint8_t* value2, BaseFieldType type1,
                                 BaseFieldType type2, bool case_insensitive,
                                 int32_t compare_length, bool is_null1, bool is_null2) {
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
    throw Exception(err::kIncompatibleCompare, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                    {BaseFieldTypeName(type1), BaseFieldTypeName(type2)});
  if (!value1 || !value2) throw Exception(err::kValueIsNullCompare, "Value is Null");
  if (IsPlainNumber(type1) && IsPlainNumber(type2))
    return CompareNumbers(value1, value2, type1, type2, common);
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
