// The date and time functions.

#include <chrono>
#include <ctime>
#include <mutex>

#include "db/engine/date_time.h"
#include "db/sql/expr_errors.h"
#include "db/sql/expr_nodes.h"

namespace vov {

namespace {

using D = DataOperator;
using A = AdvancedFieldType;
using B = BaseFieldType;

// Builds local wall-clock time from the broken-down seconds plus the millisecond remainder of the
// epoch count.
DateTime LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())
                      .count() % 1000;
  DateTime dt;
  EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, &dt.date);
  // Clamped because tm_sec can be 60 for a leap second.
  EncodeTime(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59), static_cast<int32_t>(ms), &dt.time);
  return dt;
}

// Guards the single clock function shared by all date nodes.
std::mutex clock_mutex;
std::function<DateTime()>& Clock() {
  static std::function<DateTime()> clock = LocalNow;
  return clock;
}

// Copies the clock under the lock and calls it outside, so a slow clock does not hold the mutex,
// and a concurrent SetClock cannot destroy the function while it runs.
DateTime Now() {
  std::function<DateTime()> clock;
  {
    std::lock_guard<std::mutex> lock(clock_mutex);
    clock = Clock();
  }
  return clock();
}

}  // namespace

void DateFunctionNode::SetClock(std::function<DateTime()> clock) {
  std::lock_guard<std::mutex> lock(clock_mutex);
  // An empty function restores the local clock.
  Clock() = clock ? std::move(clock) : std::function<DateTime()>(LocalNow);
}

void DateFunctionNode::SetFormat(const std::string& format) {
  // Must be called before TODATE or TOSTRING is evaluated or typed, because GetDataValue,
  // GetDataType and GetDataSize use formater_ for those operators.
  formater_ = std::make_unique<DateFormater>(format);
}

const Variant& DateFunctionNode::GetDataValue() {
  switch (op_) {
    case D::SYSDATE:
      value_.Clear(B::DateTime);
      value_.SetAsVOVDateTime(Now());
      return value_;
    case D::CURRENT_DATE:
      value_.Clear(B::Date);
      value_.SetAsVOVDate(Now().date);
      return value_;
    case D::CURRENT_TIME:
      value_.Clear(B::Time);
      value_.SetAsVOVTime(Now().time);
      return value_;
    default:
      break;
  }
  if (op_ != D::TODATE && op_ != D::TOSTRING && op_ != D::EXTRACT)
    UnknownOperator(err::kUnknownDateOp);
  const Variant& arg = children_[0]->GetDataValue();
  if (arg.IsNull()) {
    value_.Clear(AdvancedToBaseFieldType(GetDataType()));
    return value_;
  }
  switch (op_) {
    case D::TODATE: {
      // The value's type comes from what was parsed: a kDateDelta date means no date was read, so
      // the result is a TIME; a zero time gives a DATE; anything else gives a DATETIME.
      const DateTime dt = DateTimeFromFramework(formater_->ToDate(arg.AsAnsiString()));
      if (dt.date == kDateDelta) {
        value_.Clear(B::Time);
        value_.SetAsVOVTime(dt.time);
      } else if (dt.time == 0) {
        value_.Clear(B::Date);
        value_.SetAsVOVDate(dt.date);
      } else {
        value_.Clear(B::DateTime);
        value_.SetAsVOVDateTime(dt);
      }
      return value_;
    }
    case D::TOSTRING: {
      const std::string text = formater_->ToString(arg.AsTDateTime());
      value_.Clear(B::Varchar);
      // Empty output leaves a null VARCHAR.
      if (!text.empty()) value_.SetAsAnsiString(text);
      return value_;
    }
    default: {
      int32_t part = 0;
      // Relies on enum order: the fields up to Day are date parts, the rest time parts.
      if (extract_ <= DateTimeExtractField::Day) {
        const int32_t day = arg.DataType() == B::Time ? kEmptyDate : arg.AsVOVDateTime().date;
        int32_t y = 0, m = 0, d = 0;
        // When the day is not a calendar day, such as a TIME argument's kEmptyDate, year, month
        // and day stay 0.
        if (IsCalendarDay(day)) DecodeDate(day, &y, &m, &d);
        part = extract_ == DateTimeExtractField::Year ? y
               : extract_ == DateTimeExtractField::Month ? m : d;
      } else {
        const int32_t time = arg.DataType() == B::Time ? arg.AsVOVTime() : arg.AsVOVDateTime().time;
        int32_t h = 0, n = 0, s = 0, ms = 0;
        DecodeTime(time, &h, &n, &s, &ms);
        part = extract_ == DateTimeExtractField::Hour ? h
               : extract_ == DateTimeExtractField::Minute ? n : s;
      }
      // The part is returned as an unsigned 16-bit word, so a year such as 2024 fits.
      value_.Clear(B::UnsignedInt16);
      value_.SetAsWord(static_cast<uint16_t>(part));
      return value_;
    }
  }
}

AdvancedFieldType DateFunctionNode::GetDataType() const {
  switch (op_) {
    case D::SYSDATE: return A::DateTime;
    case D::CURRENT_DATE: return A::Date;
    case D::CURRENT_TIME: return A::Time;
    case D::TODATE: return formater_->GetDataType();
    case D::TOSTRING: return A::String;
    default: return A::Word;
  }
}

int32_t DateFunctionNode::GetDataSize() const {
  // Only TOSTRING has a size, taken from the format's maximum width.
  return op_ == D::TOSTRING ? formater_->GetStringMaxSize() : 0;
}

}  // namespace vov
