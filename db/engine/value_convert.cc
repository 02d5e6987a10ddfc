/*
 * Converts one stored field value from one base type into the bytes of another. ConvertValueData
 * refuses pairs that HasConversion rejects and copies same-type values and same-width text
 * directly. Any other value is decoded into a Scalar, and its kind picks a From* or *Out helper
 * that writes the target's little-endian layout. A value that fails to parse or to fit raises the
 * cast-failed error, while a pair with no conversion at all raises the no-cast error. A negative
 * size means the length is not known: text runs to its terminating zero and fixed-width reads go
 * unchecked.
 */
#include "db/engine/value_convert.h"

#include <cmath>
#include <cstring>
#include <string>

#include "db/engine/date_time.h"
#include "db/engine/engine_errors.h"
#include "db/engine/extended80.h"
#include "db/engine/value_text.h"
#include "db/platform/byte_io.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"

namespace vov {

namespace {

using B = BaseFieldType;

// A decoded source value.
struct Scalar {
  // Decode leaves the default Int for every integer source, so only the other cases set kind; Date
  // and Time reuse i.
  enum class Kind { Text, Int, Float, Date, Time, DateTime, Logical } kind = Kind::Int;
  std::string text;   // Text (UTF-8)
  bool wide = false;  // Text came from a wide or clob source: no fixed date forms
  int64_t i = 0;      // Int, Date (day), Time (ms)
  long double f = 0;  // Float
  DateTime dt;        // DateTime
  bool b = false;     // Logical
};

// For a pair of types that converts, but whose value here does not parse or does not fit the
// target.
[[noreturn]] void CastFailed(B from, B to) {
  throw Exception(err::kCastFailed, "Cannot cast from '%s' to '%s'",
                  {BaseFieldTypeName(from), BaseFieldTypeName(to)});
}

// For a pair of types that has no conversion at all.
[[noreturn]] void NoCast(B from, B to) {
  throw Exception(err::kNoCast, "Cannot cast from '%s' to '%s'",
                  {BaseFieldTypeName(from), BaseFieldTypeName(to)});
}

// Types that can never be a conversion source: the binary types, Unknown, and ordinals past the
// known types.
bool NoSource(B t) {
  return t == B::Blob || t == B::Bytes || t == B::VarBytes || t == B::BFile || t == B::Unknown ||
         static_cast<int>(t) >= kBaseFieldTypeCount;
}

// Null data or size 0 gives empty text. A negative size reads to the terminating zero, and a
// positive size stops at the first zero inside it, e.g. the bytes a, b, 0, c with size 4 give
// "ab".
std::string AnsiText(const uint8_t* data, int64_t size) {
  if (!data || size == 0) return std::string();
  const char* p = reinterpret_cast<const char*>(data);
  size_t n = size < 0 ? std::strlen(p) : strnlen(p, static_cast<size_t>(size));
  return std::string(p, n);
}

// Reads little-endian UTF-16 units up to the first zero unit. With a size, only whole units inside
// it are read: size 5 reads the units at offsets 0 and 2 and drops the odd trailing byte.
std::string WideText(const uint8_t* data, int64_t size) {
  if (!data) return std::string();
  std::u16string units;
  for (int64_t i = 0; size < 0 || i + 1 < size; i += 2) {
    char16_t u = static_cast<char16_t>(LoadLE<uint16_t>(data + i));
    if (u == 0) break;
    units.push_back(u);
  }
  return Utf16ToUtf8(units);
}

// need(n) throws only when a size is given and is shorter than the type's width, e.g. a
// SignedInt32 with size 2. Currency is read as a double, and Logical as a 16-bit value where any
// non-zero value is true.
Scalar Decode(const uint8_t* data, int64_t size, B from) {
  Scalar s;
  using K = Scalar::Kind;
  auto need = [&](int64_t n) {
    if (size >= 0 && size < n)
      throw Exception(err::kCastFailed, "Cannot cast from '%s' to '%s'",
                      {BaseFieldTypeName(from), "value of " + std::to_string(size) + " bytes"});
  };
  switch (from) {
    case B::Char:
    case B::Varchar:
      s.kind = K::Text, s.text = AnsiText(data, size);
      break;
    case B::Clob:
      s.kind = K::Text, s.text = AnsiText(data, size), s.wide = true;
      break;
    case B::WideChar:
    case B::WideVarchar:
    case B::WideClob:
      s.kind = K::Text, s.text = WideText(data, size), s.wide = true;
      break;
    case B::SignedInt8:
      need(1), s.i = static_cast<int8_t>(data[0]);
      break;
    case B::SignedInt16:
      need(2), s.i = LoadLE<int16_t>(data);
      break;
    case B::SignedInt32:
      need(4), s.i = LoadLE<int32_t>(data);
      break;
    case B::SignedInt64:
      need(8), s.i = LoadLE<int64_t>(data);
      break;
    case B::UnsignedInt8:
      need(1), s.i = data[0];
      break;
    case B::UnsignedInt16:
      need(2), s.i = LoadLE<uint16_t>(data);
      break;
    case B::UnsignedInt32:
      need(4), s.i = LoadLE<uint32_t>(data);
      break;
    case B::Single:
      need(4), s.kind = K::Float, s.f = LoadFloatLE(data);
      break;
    case B::Double:
    case B::Currency:
      need(8), s.kind = K::Float, s.f = LoadDoubleLE(data);
      break;
    case B::Extended:
      need(10), s.kind = K::Float, s.f = LoadExtended80(data);
      break;
    case B::Date:
      need(4), s.kind = K::Date, s.i = LoadLE<int32_t>(data);
      break;
    case B::Time:
      need(4), s.kind = K::Time, s.i = LoadLE<int32_t>(data);
      break;
    case B::DateTime:
      need(8), s.kind = K::DateTime;
      s.dt.date = LoadLE<int32_t>(data), s.dt.time = LoadLE<int32_t>(data + 4);
      break;
    case B::Logical:
      need(2), s.kind = K::Logical, s.b = LoadLE<uint16_t>(data) != 0;
      break;
    default:
      break;
  }
  return s;
}

// The output always ends in a zero unit, one byte for narrow targets. Wide targets re-encode the
// UTF-8 as UTF-16 units, and resize zero-fills, so the last two bytes stay 0.
std::vector<uint8_t> TextOut(const std::string& text, B to) {
  std::vector<uint8_t> out;
  if (IsWideStringBaseType(to)) {
    std::u16string units = Utf8ToUtf16(text);
    out.resize(2 * (units.size() + 1));
    for (size_t i = 0; i < units.size(); ++i) StoreLE<uint16_t>(&out[2 * i], units[i]);
  } else {
    out.assign(text.begin(), text.end());
    out.push_back(0);
  }
  return out;
}

template <typename T>
std::vector<uint8_t> IntOut(T v) {
  std::vector<uint8_t> out(sizeof(T));
  StoreLE<T>(out.data(), v);
  return out;
}

// An integer into an integer, date or time type; values outside the target range fail.
std::vector<uint8_t> IntegerOut(int64_t v, B from, B to) {
  // in() throws for a value outside [lo, hi] before the narrowing cast can wrap it, e.g. 300 into
  // UnsignedInt8.
  auto in = [&](int64_t lo, int64_t hi) {
    if (v < lo || v > hi) CastFailed(from, to);
  };
  switch (to) {
    case B::SignedInt8:
      in(INT8_MIN, INT8_MAX);
      return IntOut<int8_t>(static_cast<int8_t>(v));
    case B::SignedInt16:
      in(INT16_MIN, INT16_MAX);
      return IntOut<int16_t>(static_cast<int16_t>(v));
    case B::SignedInt32:
    case B::Date:
      in(INT32_MIN, INT32_MAX);
      return IntOut<int32_t>(static_cast<int32_t>(v));
    // A time is a time of day: any count of milliseconds is reduced to one day.
    case B::Time:
      return IntOut<int32_t>(TimeOfDay(v));
    case B::SignedInt64:
      return IntOut<int64_t>(v);
    case B::UnsignedInt8:
      in(0, UINT8_MAX);
      return IntOut<uint8_t>(static_cast<uint8_t>(v));
    case B::UnsignedInt16:
      in(0, UINT16_MAX);
      return IntOut<uint16_t>(static_cast<uint16_t>(v));
    case B::UnsignedInt32:
      in(0, UINT32_MAX);
      return IntOut<uint32_t>(static_cast<uint32_t>(v));
    default:
      NoCast(from, to);
  }
}

// Non-finite values always fail. Single and Double (Currency too) fail beyond their largest finite
// magnitude instead of becoming infinite, while Extended takes any finite long double.
std::vector<uint8_t> FloatOut(long double v, B from, B to) {
  if (!std::isfinite(v)) CastFailed(from, to);
  std::vector<uint8_t> out;
  switch (to) {
    case B::Single:
      if (std::fabs(v) > 3.4028234663852886e38L) CastFailed(from, to);
      out.resize(4), StoreFloatLE(out.data(), static_cast<float>(v));
      return out;
    case B::Double:
    case B::Currency:
      if (std::fabs(v) > 1.7976931348623157e308L) CastFailed(from, to);
      out.resize(8), StoreDoubleLE(out.data(), static_cast<double>(v));
      return out;
    case B::Extended:
      out.resize(10), StoreExtended80(out.data(), v);
      return out;
    default:
      NoCast(from, to);
  }
}

std::vector<uint8_t> DateTimeOut(DateTime dt) {
  std::vector<uint8_t> out(8);
  StoreLE<int32_t>(out.data(), dt.date);
  StoreLE<int32_t>(out.data() + 4, dt.time);
  return out;
}

// Logical is stored as a 16-bit value, -1 for true and 0 for false.
std::vector<uint8_t> LogicalOut(bool b) { return IntOut<int16_t>(b ? -1 : 0); }

// Truncates a floating value toward zero into a 64-bit integer, failing outside the range.
int64_t TruncToInt(long double v, B from, B to) {
  if (!std::isfinite(v)) CastFailed(from, to);
  long double t = std::trunc(v);
  // The bounds are exactly -2^63 and 2^63. The upper one is excluded because it is one above
  // INT64_MAX and the cast would overflow.
  if (t < -9223372036854775808.0L || t >= 9223372036854775808.0L) CastFailed(from, to);
  return static_cast<int64_t>(t);
}

// Any text that does not parse fails the cast, except for a Logical target.
std::vector<uint8_t> FromText(const Scalar& s, B from, B to) {
  if (IsStringBaseType(to)) return TextOut(s.text, to);
  // A Blob target takes the text's UTF-8 bytes plus a terminating zero, whatever the width of the
  // source.
  if (to == B::Blob) {
    std::vector<uint8_t> out(s.text.begin(), s.text.end());
    out.push_back(0);
    return out;
  }
  if (IsIntegerBaseType(to)) {
    int64_t v;
    if (!ParseIntegerText(s.text, &v)) CastFailed(from, to);
    return IntegerOut(v, from, to);
  }
  // Extended parses into long double to keep its extra precision; Single, Double and Currency
  // parse through double below.
  if (to == B::Extended) {
    long double v;
    if (!ParseFloatText(s.text, &v)) CastFailed(from, to);
    return FloatOut(v, from, to);
  }
  if (IsFloatBaseType(to) || to == B::Currency) {
    double v;
    if (!ParseFloatText(s.text, &v)) CastFailed(from, to);
    return FloatOut(v, from, to);
  }
  if (to == B::Date || to == B::DateTime) {
    DateTime dt;
    // Fixed date forms are tried only for narrow, non-clob text (s.wide false); locale forms are
    // tried for any text.
    bool ok = (!s.wide && ParseFixedDateTime(s.text, &dt)) || ParseLocaleDateTime(s.text, &dt);
    if (!ok && to == B::DateTime) {
      // A time alone is that time of the empty date, the text of a time made a date-time.
      int32_t t;
      ok = (!s.wide && ParseFixedTime(s.text, &t)) || ParseLocaleTime(s.text, &t);
      dt = {kEmptyDate, t};
    }
    if (!ok) CastFailed(from, to);
    // A Date keeps only the day of the parsed date-time.
    if (to == B::Date) return IntOut<int32_t>(dt.date);
    return DateTimeOut(dt);
  }
  if (to == B::Time) {
    int32_t t;
    bool ok = (!s.wide && ParseFixedTime(s.text, &t)) || ParseLocaleTime(s.text, &t);
    if (!ok) CastFailed(from, to);
    return IntOut<int32_t>(t);
  }
  // Only "1" or "TRUE", in any case, is true; every other text, the empty one included, is false.
  if (to == B::Logical) {
    std::string upper = UpperCaseUtf8(s.text);
    return LogicalOut(upper == "1" || upper == "TRUE");
  }
  NoCast(from, to);
}

// An integer goes to Logical as false only for 0, and to DateTime as its day at time 0, e.g. 5
// gives day 5 at midnight.
std::vector<uint8_t> FromInt(int64_t v, B from, B to) {
  if (IsStringBaseType(to)) return TextOut(std::to_string(v), to);
  if (IsIntegerBaseType(to) || to == B::Date || to == B::Time) return IntegerOut(v, from, to);
  if (IsFloatBaseType(to) || to == B::Currency)
    return FloatOut(static_cast<long double>(v), from, to);
  if (to == B::DateTime) {
    if (v < INT32_MIN || v > INT32_MAX) CastFailed(from, to);
    return DateTimeOut({static_cast<int32_t>(v), 0});
  }
  if (to == B::Logical) return LogicalOut(v != 0);
  NoCast(from, to);
}

std::vector<uint8_t> FromFloat(long double v, B from, B to) {
  if (IsStringBaseType(to)) {
    // The digits of the text follow the precision of the source: 7 for Single, 18 for Extended, 15
    // for Double and Currency.
    int digits = from == B::Single ? 7 : from == B::Extended ? 18 : 15;
    return TextOut(FormatFloatText(v, digits), to);
  }
  if (IsIntegerBaseType(to) || to == B::Date || to == B::Time)
    return IntegerOut(TruncToInt(v, from, to), from, to);
  if (IsFloatBaseType(to) || to == B::Currency) return FloatOut(v, from, to);
  // The integer part becomes the day and the size of the fraction the time. -1.25 gives day -1 and
  // a quarter of a day, because the fraction is taken as an absolute value.
  if (to == B::DateTime) {
    int64_t day = TruncToInt(v, from, to);
    if (day < INT32_MIN || day > INT32_MAX) CastFailed(from, to);
    long double frac = std::fabs(v - std::trunc(v));
    auto ms = static_cast<int32_t>(std::trunc(frac * kMsPerDay));
    return DateTimeOut({static_cast<int32_t>(day), ms});
  }
  if (to == B::Logical) return LogicalOut(v != 0);
  NoCast(from, to);
}

// The texts of dates and times are those that read back as the same value: a day of the
// calendar, a time of one day. Any other value refuses to become text.
std::string DateText(int32_t day, B from, B to) {
  // The empty date gives empty text rather than failing.
  if (day == kEmptyDate) return std::string();
  if (!IsCalendarDay(day)) CastFailed(from, to);
  return FormatDateText(day);
}

std::string TimeText(int64_t ms, B from, B to) {
  if (ms < 0 || ms >= kMsPerDay) CastFailed(from, to);
  return FormatTimeText(static_cast<int32_t>(ms));
}

std::string DateTimeText(DateTime dt, B from, B to) {
  // An empty date with time 0 gives empty text. An empty date with any other time gives the time
  // text alone.
  if (dt.date == kEmptyDate) return dt.time == 0 ? std::string() : TimeText(dt.time, from, to);
  return DateText(dt.date, from, to) + " " + TimeText(dt.time, from, to);
}

}  // namespace

// 0 for types with no fixed width (text, BLOBs and non-source types); any other type gets the
// width GetFieldDataSize gives it.
int32_t FixedDataSize(BaseFieldType t) {
  if (IsStringBaseType(t) || IsBlobBaseType(t) || NoSource(t)) return 0;
  return GetFieldDataSize(t, 0);
}

// The first rule that matches decides. A source that exists always converts to its own type, while
// Bytes, VarBytes and clob targets refuse every other source. Blob accepts only text sources, Time
// converts to anything but Logical, Logical only to text, numbers and itself, and Currency only to
// text and numbers.
bool HasConversion(BaseFieldType from, BaseFieldType to) {
  if (NoSource(from) || to == B::Unknown || to == B::BFile ||
      static_cast<int>(to) >= kBaseFieldTypeCount)
    return false;
  if (from == to) return true;
  if (to == B::Bytes || to == B::VarBytes || to == B::Clob || to == B::WideClob) return false;
  if (to == B::Blob) return IsStringBaseType(from) || from == B::Clob || from == B::WideClob;
  if (from == B::Time) return to != B::Logical;
  if (from == B::Logical) return IsStringBaseType(to) || IsNumericBaseType(to) || to == B::Logical;
  if (from == B::Currency) return IsStringBaseType(to) || IsNumericBaseType(to);
  return true;
}

std::vector<uint8_t> ConvertValueData(const uint8_t* data, int64_t size, BaseFieldType from,
                                      BaseFieldType to) {
  if (!HasConversion(from, to)) NoCast(from, to);
  if (from == to && !IsStringBaseType(from)) {
    // Same type: the bytes themselves (a clob keeps its bytes, fixed types their size).
    int64_t n = FixedDataSize(from);
    if (n == 0)
      n = size < 0 ? static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(data))) : size;
    // A given size shorter than the fixed width fails rather than copying past the data, e.g. a
    // Double given 4 bytes.
    if (size >= 0 && size < n) CastFailed(from, to);
    return std::vector<uint8_t>(data, data + n);
  }
  if (IsStringBaseType(from) && IsStringBaseType(to) &&
      IsWideStringBaseType(from) == IsWideStringBaseType(to)) {
    // Text of the same width is copied unit for unit: nothing is decoded, nothing replaced.
    const int64_t unit = IsWideStringBaseType(from) ? 2 : 1;
    int64_t n = 0;
    // The scan stops at the first zero unit or at the size bound, and the copy then gets one zero
    // unit appended. Narrow "abc" with size 10 gives 4 bytes.
    while ((size < 0 || n + unit <= size) && (data[n] != 0 || (unit == 2 && data[n + 1] != 0)))
      n += unit;
    std::vector<uint8_t> out(data, data + n);
    out.resize(static_cast<size_t>(n + unit), 0);
    return out;
  }
  Scalar s = Decode(data, size, from);
  using K = Scalar::Kind;
  switch (s.kind) {
    case K::Text:
      return FromText(s, from, to);
    case K::Int:
      return FromInt(s.i, from, to);
    case K::Float:
      return FromFloat(s.f, from, to);
    case K::Date:
      if (IsStringBaseType(to)) return TextOut(DateText(static_cast<int32_t>(s.i), from, to), to);
      if (to == B::Time) return IntegerOut(s.i, from, to);
      if (to == B::DateTime) return DateTimeOut({static_cast<int32_t>(s.i), 0});
      // A Date converts to Logical as false only for the empty date.
      if (to == B::Logical) return LogicalOut(s.i != kEmptyDate);
      return FromInt(s.i, from, to);
    case K::Time:
      // Midnight is a time like any other: an empty text would read back as NULL.
      if (IsStringBaseType(to)) return TextOut(TimeText(s.i, from, to), to);
      // A Time converts to DateTime on the empty date, its milliseconds reduced to one day.
      if (to == B::DateTime) return DateTimeOut({kEmptyDate, TimeOfDay(s.i)});
      return FromInt(s.i, from, to);
    case K::DateTime: {
      const DateTime dt = s.dt;
      // Only a DateTime that is empty in both parts converts to Logical false.
      const bool empty = dt.date == kEmptyDate && dt.time == 0;
      if (IsStringBaseType(to)) return TextOut(DateTimeText(dt, from, to), to);
      if (to == B::Date) return IntOut<int32_t>(dt.date);
      if (to == B::Time) return IntegerOut(dt.time, from, to);
      if (to == B::Logical) return LogicalOut(!empty);
      // Integer targets take the day alone and drop the time.
      if (IsIntegerBaseType(to)) return IntegerOut(dt.date, from, to);
      // Floating targets read days plus the day's fraction, with the empty date as day 0. For a
      // negative day the fraction is subtracted, so day -2 at a quarter of a day gives -2.25, the
      // value FromFloat splits back the same way.
      long double day = dt.date == kEmptyDate ? 0 : dt.date;
      long double frac = static_cast<long double>(dt.time) / kMsPerDay;
      return FloatOut(day < 0 ? day - frac : day + frac, from, to);
    }
    case K::Logical:
      // Logical becomes the text True or False. Any other target sees true as 1 and false as 0.
      if (IsStringBaseType(to)) return TextOut(s.b ? "True" : "False", to);
      if (to == B::Logical) return LogicalOut(s.b);
      return FromInt(s.b ? 1 : 0, from, to);
  }
  NoCast(from, to);
}

}  // namespace vov
