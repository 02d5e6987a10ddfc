/*
 * Supplies one stored sample per base type and renders a converted value as tagged text, so the
 * conversion test can compare each outcome against a literal table. Samples fixes the row order of
 * that table. RenderValue reads the byte form of the target type, and Cell chains ConvertValueData
 * into RenderValue, turning a raised Exception into "E" and its native error code.
 */
#pragma once
// One sample value of every base type, and the rendering of a conversion's outcome as text so
// that the whole conversion matrix reads as one table.

#include <cstdio>
#include <string>
#include <vector>

#include "db/platform/byte_io.h"
#include "db/engine/date_time.h"
#include "db/engine/extended80.h"
#include "db/engine/value_convert.h"
#include "db/engine/value_text.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"

namespace vov {

// One value of a base type in its stored byte form.
struct Sample {
  BaseFieldType type;
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> SampleText(const std::string& s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  // One zero byte terminates the text.
  b.push_back(0);
  return b;
}

inline std::vector<uint8_t> SampleWide(const std::u16string& s) {
  // UTF-16 code units, two bytes each, little-endian, plus a zero unit.
  std::vector<uint8_t> b(2 * (s.size() + 1), 0);
  for (size_t i = 0; i < s.size(); ++i) StoreLE<uint16_t>(&b[2 * i], s[i]);
  return b;
}

template <typename T>
std::vector<uint8_t> SampleInt(T v) {
  std::vector<uint8_t> b(sizeof(T));
  StoreLE<T>(b.data(), v);
  return b;
}

inline std::vector<Sample> Samples() {
  using B = BaseFieldType;
  // Each buffer has its type's stored width: 4 bytes for Single, 8 for Double, Currency and
  // DateTime, and 10 for Extended.
  std::vector<uint8_t> f32(4), f64(8), x80(10), cur(8), dt(8);
  StoreFloatLE(f32.data(), 2.5f);
  StoreDoubleLE(f64.data(), -1.75);
  StoreExtended80(x80.data(), 100000.5L);
  StoreDoubleLE(cur.data(), 12.5);
  StoreLE<int32_t>(dt.data(), 738950);
  // The DateTime keeps date 738950 in its first four bytes and time 30600000 in the next four, the
  // same values as the Date and Time samples.
  StoreLE<int32_t>(dt.data() + 4, 30600000);
  // The text samples are chosen to convert: "12" and "3.5" as numbers, "2024-03-05 08:30:00" as a
  // date and time, and "TRUE" as a logical. The clob {'4','2'} has no terminator and relies on its
  // byte count; the Logical sample stores -1.
  return {
      {B::Unknown, {1}},
      {B::Char, SampleText("12")},
      {B::WideChar, SampleWide(u"7")},
      {B::Varchar, SampleText("2024-03-05 08:30:00")},
      {B::WideVarchar, SampleWide(u"TRUE")},
      {B::SignedInt8, SampleInt<int8_t>(-5)},
      {B::SignedInt16, SampleInt<int16_t>(300)},
      {B::SignedInt32, SampleInt<int32_t>(70000)},
      {B::SignedInt64, SampleInt<int64_t>(5000000000)},
      {B::UnsignedInt8, SampleInt<uint8_t>(200)},
      {B::UnsignedInt16, SampleInt<uint16_t>(60000)},
      {B::UnsignedInt32, SampleInt<uint32_t>(4000000000u)},
      {B::Single, f32},
      {B::Double, f64},
      {B::Extended, x80},
      {B::Date, SampleInt<int32_t>(738950)},
      {B::Time, SampleInt<int32_t>(30600000)},
      {B::DateTime, dt},
      {B::Blob, {1, 2, 3}},
      {B::Clob, {'4', '2'}},
      {B::WideClob, SampleWide(u"3.5")},
      {B::Logical, SampleInt<int16_t>(-1)},
      {B::Currency, cur},
      {B::Bytes, {0, 1}},
      {B::VarBytes, {0, 1}},
      {B::BFile, {0}},
  };
}

// The converted value as text, or "E" and the error code.
inline std::string RenderValue(const std::vector<uint8_t>& v, BaseFieldType t) {
  using B = BaseFieldType;
  const uint8_t* p = v.data();
  switch (t) {
    case B::Char:
    case B::Varchar:
    case B::Blob:
      // Text and blob results end in a terminator byte, which is dropped when present. Blobs get a
      // "+0" tag so that a blob cell is told apart from a text cell.
      return "'" + std::string(v.begin(), v.end() - (v.empty() ? 0 : 1)) + "'" + (t == B::Blob ? "+0" : "");
    case B::Clob:
      // Clob results are shown whole, with no byte dropped.
      return "c'" + std::string(v.begin(), v.end()) + "'";
    case B::WideChar:
    case B::WideVarchar:
    case B::WideClob: {
      std::u16string s;
      // Reads whole two-byte units up to the first zero unit or the end of the data; the i + 1
      // bound skips a trailing odd byte.
      for (size_t i = 0; i + 1 < v.size(); i += 2) {
        const auto u = static_cast<char16_t>(LoadLE<uint16_t>(p + i));
        if (u == 0) break;
        s.push_back(u);
      }
      return "w'" + Utf16ToUtf8(s) + "'";
    }
    case B::SignedInt8: return std::to_string(static_cast<int8_t>(p[0]));
    case B::SignedInt16: return std::to_string(LoadLE<int16_t>(p));
    case B::SignedInt32: return std::to_string(LoadLE<int32_t>(p));
    case B::SignedInt64: return std::to_string(LoadLE<int64_t>(p));
    case B::UnsignedInt8: return std::to_string(p[0]);
    case B::UnsignedInt16: return std::to_string(LoadLE<uint16_t>(p));
    case B::UnsignedInt32: return std::to_string(LoadLE<uint32_t>(p));
    // The prefix letters keep Single, Double, Currency and Extended results apart when their
    // digits match; each type passes its own digit count to FormatFloatText.
    case B::Single: return "f" + FormatFloatText(LoadFloatLE(p), 7);
    case B::Double: return "d" + FormatFloatText(LoadDoubleLE(p), 15);
    case B::Currency: return "c" + FormatFloatText(LoadDoubleLE(p), 15);
    case B::Extended: return "x" + FormatFloatText(LoadExtended80(p), 18);
    case B::Date: return "D" + std::to_string(LoadLE<int32_t>(p));
    case B::Time: return "T" + std::to_string(LoadLE<int32_t>(p));
    case B::DateTime: return "DT" + std::to_string(LoadLE<int32_t>(p)) + "/" + std::to_string(LoadLE<int32_t>(p + 4));
    // -1 is the stored true and 0 is false; any other value renders as "bad", so a wrong logical
    // form shows up in the table.
    case B::Logical: return LoadLE<int16_t>(p) == -1 ? "true" : (LoadLE<int16_t>(p) == 0 ? "false" : "bad");
    // Targets with no rendering here, such as Unknown, Bytes, VarBytes and BFile, show "?".
    default: return "?";
  }
}

inline std::string Cell(const Sample& s, BaseFieldType to) {
  try {
    // The sample's full byte count is passed as its length.
    return RenderValue(ConvertValueData(s.data.data(), static_cast<int64_t>(s.data.size()), s.type, to), to);
  } catch (const Exception& e) {
    return "E" + std::to_string(e.NativeError());
  }
}

}  // namespace vov
