/*
 * Reads and writes every value through the owning DataSet's ReadField and WriteField, so a field
 * always shows the dataset's current record. Convert turns incoming values into each kind's stored
 * form: it cuts text to size, parses strings as integers, numbers, booleans, ISO dates and times,
 * and range-checks integers. Values the kind cannot take raise DatabaseError. At open the dataset
 * binds a field to a column or a calculated slot; Unbind resets both. CutToUtf8Bytes measures
 * UTF-8 length from UTF-16 units without encoding.
 */
#include "db/framework/field.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QUuid>
#include <cmath>
#include <limits>

#include "db/framework/data_set.h"

namespace vov::framework {

QString FieldKindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::Unknown:
      return "Unknown";
    case FieldKind::String:
      return "String";
    case FieldKind::Integer:
      return "Integer";
    case FieldKind::SmallInt:
      return "SmallInt";
    case FieldKind::LargeInt:
      return "LargeInt";
    case FieldKind::Word:
      return "Word";
    case FieldKind::AutoInc:
      return "AutoInc";
    case FieldKind::Boolean:
      return "Boolean";
    case FieldKind::Float:
      return "Float";
    case FieldKind::Currency:
      return "Currency";
    case FieldKind::Date:
      return "Date";
    case FieldKind::Time:
      return "Time";
    case FieldKind::DateTime:
      return "DateTime";
    case FieldKind::Memo:
      return "Memo";
    case FieldKind::Blob:
      return "Blob";
    case FieldKind::Bytes:
      return "Bytes";
    case FieldKind::VarBytes:
      return "VarBytes";
    case FieldKind::WideString:
      return "WideString";
    case FieldKind::Guid:
      return "Guid";
    case FieldKind::WideMemo:
      return "WideMemo";
  }
  // Reached only for a value outside the enumerators listed.
  return "Unknown";
}

bool IsSizedTextKind(FieldKind kind) {
  return kind == FieldKind::String || kind == FieldKind::WideString;
}

bool IsIntegerKind(FieldKind kind) {
  switch (kind) {
    case FieldKind::Integer:
    case FieldKind::SmallInt:
    case FieldKind::LargeInt:
    case FieldKind::Word:
    case FieldKind::AutoInc:
      return true;
    default:
      return false;
  }
}

QString CutToUtf8Bytes(const QString& text, int max_bytes) {
  if (max_bytes <= 0) return {};
  int bytes = 0;
  qsizetype end = 0;
  while (end < text.size()) {
    const char32_t c = text.at(end).unicode();
    int units = 1;
    int width;
    // A valid surrogate pair is one 4-byte character and is taken or dropped as a whole, never
    // split.
    if (QChar::isHighSurrogate(c) && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) {
      units = 2;
      width = 4;
    } else if (c < 0x80) {
      width = 1;
    } else if (c < 0x800) {
      width = 2;
    } else {
      width = 3;  // a lone surrogate is written as U+FFFD, also three bytes
    }
    // Example: "aé€" with max_bytes 5 takes a (1) and é (2, total 3); € needs 3 more and would
    // make 6, so the result is "aé".
    if (bytes + width > max_bytes) break;
    bytes += width;
    end += units;
  }
  return text.left(end);
}

Field::Field(DataSet* dataset, FieldKind kind, const QString& object_name,
             const QString& field_name, int size, bool calculated)
    : dataset_(dataset),
      kind_(kind),
      name_(object_name),
      field_name_(field_name),
      size_(size),
      calculated_(calculated) {}

void Field::Bind(int field_no, int size, bool required) {
  field_no_ = field_no;
  // Only String and WideString take their size from the column; other kinds keep the size given at
  // construction.
  if (IsSizedTextKind(kind_)) size_ = size;
  required_ = required;
  bound_ = true;
}

void Field::BindCalculated(int calc_index) {
  calc_index_ = calc_index;
  bound_ = true;
}

void Field::Unbind() {
  field_no_ = 0;
  calc_index_ = -1;
  bound_ = false;
}

QVariant Field::Value() const { return dataset_->ReadField(*this); }

bool Field::IsNull() const { return !Value().isValid(); }

void Field::SetValue(const QVariant& value) { dataset_->WriteField(*this, value); }

void Field::Clear() { SetValue(QVariant()); }

void Field::SetAsString(const QString& text) { SetValue(text); }

QString Field::AsString() const {
  const QVariant v = Value();
  // Null reads as an empty text.
  if (!v.isValid() || v.isNull()) return {};
  switch (kind_) {
    case FieldKind::Boolean:
      return v.toBool() ? "True" : "False";
    case FieldKind::Float:
    case FieldKind::Currency:
      // 'g' with 15 significant digits, so 0.1 prints as "0.1".
      return QString::number(v.toDouble(), 'g', 15);
    case FieldKind::Date:
      return v.toDate().toString("yyyy-MM-dd");
    case FieldKind::Time:
      return v.toTime().toString("HH:mm:ss");
    case FieldKind::DateTime:
      return v.toDateTime().toString("yyyy-MM-dd HH:mm:ss");
    case FieldKind::Blob:
    case FieldKind::Bytes:
    case FieldKind::VarBytes:
      // Byte kinds are shown as their UTF-8 decoding.
      return QString::fromUtf8(v.toByteArray());
    default:
      return v.toString();
  }
}

namespace {

[[noreturn]] void Invalid(const QString& text, const QString& kind_text) {
  RaiseDatabaseError(QString("'%1' is not a valid %2 value").arg(text, kind_text));
}

QVariant ToInteger(const QVariant& value, FieldKind kind, const QString& field_name) {
  qint64 n = 0;
  bool ok = false;
  if (value.typeId() == QMetaType::QString) {
    // Text is trimmed, so " 42 " gives 42, while "4.5" raises.
    n = value.toString().trimmed().toLongLong(&ok);
    if (!ok) Invalid(value.toString(), "integer");
  } else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
    const double d = value.toDouble();
    // A double is accepted only if finite, whole and under 9.2e18 in magnitude; 3.0 gives 3, 3.5
    // raises.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.2e18)
      Invalid(value.toString(), "integer");
    n = static_cast<qint64>(d);
  } else {
    n = value.toLongLong(&ok);
    if (!ok) Invalid(value.toString(), "integer");
  }
  // Integer and AutoInc get the 32-bit range.
  qint64 low = std::numeric_limits<qint32>::min();
  qint64 high = std::numeric_limits<qint32>::max();
  if (kind == FieldKind::SmallInt) {
    low = -32768;
    high = 32767;
  } else if (kind == FieldKind::Word) {
    low = 0;
    high = 65535;
  } else if (kind == FieldKind::LargeInt) {
    // LargeInt skips the range check and keeps 64 bits.
    return QVariant::fromValue(n);
  }
  // A SmallInt given 40000 raises with the range -32768 to 32767 in the message.
  if (n < low || n > high)
    RaiseDatabaseError(QString("%1 is not a valid value for field '%2'. The allowed range is "
                               "%3 to %4")
                           .arg(n)
                           .arg(field_name)
                           .arg(low)
                           .arg(high));
  return QVariant::fromValue(static_cast<int>(n));
}

}  // namespace

QVariant Field::Convert(const QVariant& value) const {
  // Both an invalid QVariant and a null one become Null.
  if (!value.isValid() || value.isNull()) return {};
  const bool is_text = value.typeId() == QMetaType::QString;
  switch (kind_) {
    case FieldKind::String:
      // A String's size counts UTF-8 bytes.
      return size_ > 0 ? CutToUtf8Bytes(value.toString(), size_) : value.toString();
    case FieldKind::WideString: {
      QString text = value.toString();
      // A WideString's size counts UTF-16 units; size 3 on "ab" followed by one emoji (4 units)
      // would end on a high surrogate, so it gives "ab".
      if (size_ > 0 && text.size() > size_) {
        qsizetype end = size_;
        if (text.at(end - 1).isHighSurrogate()) --end;
        text.truncate(end);
      }
      return text;
    }
    case FieldKind::Memo:
    case FieldKind::WideMemo:
      return value.toString();
    default:
      break;
  }
  // For the other kinds an empty text means no value, as a cleared edit box does.
  if (is_text && value.toString().trimmed().isEmpty()) return {};
  switch (kind_) {
    case FieldKind::Integer:
    case FieldKind::SmallInt:
    case FieldKind::LargeInt:
    case FieldKind::Word:
    case FieldKind::AutoInc:
      return ToInteger(value, kind_, field_name_);
    case FieldKind::Boolean: {
      if (is_text) {
        const QString t = value.toString().trimmed();
        // Text must be "true" or "false" in any case; "1" raises. Non-text values go through
        // toBool.
        if (t.compare("true", Qt::CaseInsensitive) == 0) return true;
        if (t.compare("false", Qt::CaseInsensitive) == 0) return false;
        Invalid(t, "boolean");
      }
      return value.toBool();
    }
    case FieldKind::Float:
    case FieldKind::Currency: {
      bool ok = false;
      const double d = is_text ? value.toString().trimmed().toDouble(&ok) : value.toDouble(&ok);
      if (!ok) Invalid(value.toString(), "floating point");
      return d;
    }
    case FieldKind::Date: {
      const QDate d =
          is_text ? QDate::fromString(value.toString().trimmed(), Qt::ISODate) : value.toDate();
      if (!d.isValid()) Invalid(value.toString(), "date");
      return d;
    }
    case FieldKind::Time: {
      // Time text may carry milliseconds.
      const QTime t = is_text ? QTime::fromString(value.toString().trimmed(), Qt::ISODateWithMs)
                              : value.toTime();
      if (!t.isValid()) Invalid(value.toString(), "time");
      return t;
    }
    case FieldKind::DateTime: {
      const QDateTime t = is_text ? QDateTime::fromString(value.toString().trimmed(), Qt::ISODate)
                                  : value.toDateTime();
      if (!t.isValid()) Invalid(value.toString(), "date and time");
      return t;
    }
    case FieldKind::Guid: {
      const QUuid id(value.toString());
      // A nil UUID counts as invalid too; a valid one is stored as QUuid's braced text.
      if (id.isNull()) Invalid(value.toString(), "GUID");
      return id.toString();
    }
    case FieldKind::Blob:
    case FieldKind::Bytes:
    case FieldKind::VarBytes: {
      QByteArray bytes = is_text ? value.toString().toUtf8() : value.toByteArray();
      // Blob is never cut; Bytes and VarBytes are cut to Size() bytes.
      if (kind_ != FieldKind::Blob && size_ > 0 && bytes.size() > size_) bytes.truncate(size_);
      return bytes;
    }
    default:
      // Unknown passes the value through unchanged.
      return value;
  }
}

}  // namespace vov::framework
