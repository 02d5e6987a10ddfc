/*
 * Converts between the engine's field types and values and the framework's field kinds and
 * QVariant. FieldKindOf folds the engine's many advanced types into fewer kinds, and the kind then
 * steers the size, the blob test and both value conversions. ReadEngineSlot decodes a record slot
 * into a QVariant, and EngineValueOf encodes a QVariant back into an engine Variant. Both go
 * through the same day and millisecond conversions, so dates and times read from a slot can be
 * written back unchanged.
 */
#include "db/components/field_exchange.h"

#include <QDateTime>
#include <string>

namespace vov {

namespace {

// QDate's Julian day of engine day 0 (0001-01-01 is engine day 1).
constexpr int64_t kJulianDayOfEngineDayZero = 1721425;

}  // namespace

// Signed 8- and 16-bit types become SmallInt and unsigned ones Word; Cardinal joins the 64-bit
// types as LargeInt, since its unsigned 32-bit range does not fit a signed 32-bit int. Extended is
// carried as Float, Graphic as Blob, FormattedMemo as Memo and TimeStamp as DateTime; any type not
// listed maps to Unknown.
framework::FieldKind FieldKindOf(AdvancedFieldType type) {
  using A = AdvancedFieldType;
  switch (type) {
    case A::Char:
    case A::String:
      return framework::FieldKind::String;
    case A::WideChar:
    case A::WideString:
      return framework::FieldKind::WideString;
    case A::Shortint:
    case A::Smallint:
    case A::AutoIncShortint:
    case A::AutoIncSmallint:
      return framework::FieldKind::SmallInt;
    case A::Integer:
      return framework::FieldKind::Integer;
    case A::AutoInc:
    case A::AutoIncInteger:
      return framework::FieldKind::AutoInc;
    case A::Byte:
    case A::Word:
    case A::AutoIncByte:
    case A::AutoIncWord:
      return framework::FieldKind::Word;
    case A::Largeint:
    case A::Cardinal:
    case A::AutoIncLargeint:
    case A::AutoIncCardinal:
      return framework::FieldKind::LargeInt;
    case A::Single:
    case A::Double:
    case A::Extended:
      return framework::FieldKind::Float;
    case A::Currency:
      return framework::FieldKind::Currency;
    case A::Boolean:
      return framework::FieldKind::Boolean;
    case A::Date:
      return framework::FieldKind::Date;
    case A::Time:
      return framework::FieldKind::Time;
    case A::DateTime:
    case A::TimeStamp:
      return framework::FieldKind::DateTime;
    case A::Bytes:
      return framework::FieldKind::Bytes;
    case A::VarBytes:
      return framework::FieldKind::VarBytes;
    case A::Blob:
    case A::Graphic:
      return framework::FieldKind::Blob;
    case A::Memo:
    case A::FormattedMemo:
      return framework::FieldKind::Memo;
    case A::WideMemo:
      return framework::FieldKind::WideMemo;
    case A::Guid:
      return framework::FieldKind::Guid;
    default:
      return framework::FieldKind::Unknown;
  }
}

// Only sized kinds report a size: strings and byte fields take the definition's FieldSize, and a
// GUID takes 38, its braced text form of 36 characters plus two braces. Every other kind answers
// 0.
int FieldKindSize(const FieldDef& def) {
  switch (FieldKindOf(def.AdvancedType())) {
    case framework::FieldKind::String:
    case framework::FieldKind::WideString:
    case framework::FieldKind::Bytes:
    case framework::FieldKind::VarBytes:
      return def.FieldSize();
    case framework::FieldKind::Guid:
      return 38;
    default:
      return 0;
  }
}

bool IsBlobKind(framework::FieldKind kind) {
  return kind == framework::FieldKind::Blob || kind == framework::FieldKind::Memo ||
         kind == framework::FieldKind::WideMemo;
}

// Subtracting the offset maps Julian day 1721426 to engine day 1; for example, 2000-01-01, Julian
// day 2451545, becomes engine day 730120.
int32_t EngineDate(const QDate& date) {
  return static_cast<int32_t>(date.toJulianDay() - kJulianDayOfEngineDayZero);
}

QDate DateOfEngineDay(int32_t day) { return QDate::fromJulianDay(day + kJulianDayOfEngineDayZero); }

// Milliseconds since midnight: 13:30:00 gives 48600000.
int32_t EngineTime(const QTime& time) { return time.msecsSinceStartOfDay(); }

QTime TimeOfEngineMs(int32_t ms) { return QTime::fromMSecsSinceStartOfDay(ms); }

// The slot is wrapped in an engine Variant as text for string base types and as raw data for all
// others, taking MemoryDataSize bytes; the kind then chooses the Qt type that is returned.
QVariant ReadEngineSlot(const FieldDef& def, framework::FieldKind kind, const uint8_t* slot) {
  const BaseFieldType base = def.BaseType();
  Variant v;
  if (IsStringBaseType(base))
    v.SetText(base, slot, def.MemoryDataSize());
  else
    v.SetData(slot, def.MemoryDataSize(), base, false);
  switch (kind) {
    case framework::FieldKind::String:
    case framework::FieldKind::Guid:
      return v.IsNull() ? QString() : QString::fromStdString(v.AsAnsiString());
    case framework::FieldKind::WideString:
      return v.IsNull() ? QString() : QString::fromStdU16String(v.AsWideString());
    case framework::FieldKind::Integer:
    case framework::FieldKind::SmallInt:
    case framework::FieldKind::Word:
    case framework::FieldKind::AutoInc:
      // Every kind up to 32 bits is narrowed to int; only LargeInt keeps all 64 bits.
      return QVariant::fromValue(static_cast<int>(v.AsInt64()));
    case framework::FieldKind::LargeInt:
      return QVariant::fromValue(static_cast<qint64>(v.AsInt64()));
    case framework::FieldKind::Boolean:
      return v.AsBoolean();
    case framework::FieldKind::Float:
    case framework::FieldKind::Currency:
      return v.AsDouble();
    case framework::FieldKind::Date:
      return DateOfEngineDay(v.AsVOVDate());
    case framework::FieldKind::Time:
      return TimeOfEngineMs(v.AsVOVTime());
    case framework::FieldKind::DateTime: {
      const DateTime dt = v.AsVOVDateTime();
      return QDateTime(DateOfEngineDay(dt.date), TimeOfEngineMs(dt.time));
    }
    case framework::FieldKind::Bytes:
    case framework::FieldKind::VarBytes:
      // Byte kinds are copied straight from the slot, MemoryDataSize bytes, without going through
      // the Variant.
      return QByteArray(reinterpret_cast<const char*>(slot), def.MemoryDataSize());
    // Blob, Memo, WideMemo and Unknown kinds give an empty QVariant here.
    default:
      return {};
  }
}

// An invalid or null QVariant gives a default-constructed Variant. Every integer kind is stored
// through a 64-bit value, and Memo and WideMemo are stored as ANSI and wide strings.
Variant EngineValueOf(framework::FieldKind kind, const QVariant& value) {
  Variant v;
  if (!value.isValid() || value.isNull()) return v;
  switch (kind) {
    case framework::FieldKind::String:
    case framework::FieldKind::Guid:
    case framework::FieldKind::Memo:
      v.SetAsAnsiString(value.toString().toStdString());
      break;
    case framework::FieldKind::WideString:
    case framework::FieldKind::WideMemo:
      v.SetAsWideString(value.toString().toStdU16String());
      break;
    case framework::FieldKind::Integer:
    case framework::FieldKind::SmallInt:
    case framework::FieldKind::Word:
    case framework::FieldKind::AutoInc:
    case framework::FieldKind::LargeInt:
      v.SetAsInt64(value.toLongLong());
      break;
    case framework::FieldKind::Boolean:
      v.SetAsBoolean(value.toBool());
      break;
    case framework::FieldKind::Float:
    case framework::FieldKind::Currency:
      v.SetAsDouble(value.toDouble());
      break;
    case framework::FieldKind::Date:
      v.SetAsVOVDate(EngineDate(value.toDate()));
      break;
    case framework::FieldKind::Time:
      v.SetAsVOVTime(EngineTime(value.toTime()));
      break;
    case framework::FieldKind::DateTime: {
      const QDateTime dt = value.toDateTime();
      v.SetAsVOVDateTime(DateTime{EngineDate(dt.date()), EngineTime(dt.time())});
      break;
    }
    case framework::FieldKind::Bytes:
    case framework::FieldKind::VarBytes:
    case framework::FieldKind::Blob: {
      const QByteArray bytes = value.toByteArray();
      // Bytes, VarBytes and Blob all go in as raw data of base type Bytes, with the array's own
      // size as the length.
      v.SetData(bytes.constData(), static_cast<int32_t>(bytes.size()), BaseFieldType::Bytes, true);
      break;
    }
    default:
      break;
  }
  return v;
}

}  // namespace vov
