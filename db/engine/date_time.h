#pragma once
// The engine's date and time encoding: a day number (day 1 is 0001-01-01) and milliseconds since
// midnight, with conversions to the framework's floating date-time (days since 1899-12-30).

#include <cstdint>

namespace vov {

struct DateTime {
  int32_t date = 0;  // 1 + whole days since 0001-01-01
  int32_t time = 0;  // milliseconds since midnight, 0 .. 86 399 999

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

inline constexpr int32_t kMsPerDay = 86400000;
inline constexpr int32_t kDateDelta = 693594;  // day number of 1899-12-30
// The empty date: converts to an empty text and to false.
inline constexpr int32_t kEmptyDate = INT32_MIN;

// The days of the calendar, 0001-01-01 .. 9999-12-31: the dates that have a text.
inline constexpr int32_t kFirstCalendarDay = 1;
inline constexpr int32_t kLastCalendarDay = 3652059;
inline bool IsCalendarDay(int32_t day) {
  return day >= kFirstCalendarDay && day <= kLastCalendarDay;
}

// Framework date-time -> engine form. The whole part is the day and the absolute fraction its
// time of day, also before 1899-12-30; a time that rounds to a whole day moves into the next
// calendar day. A value that is no number stands for the empty date; one whose day no 32-bit
// day number holds has no engine form: false here, 30051 from DateTimeFromFramework.
bool TryDateTimeFromFramework(double x, DateTime* dt);
DateTime DateTimeFromFramework(double x);
double DateTimeToFramework(DateTime dt);

// Proleptic Gregorian calendar. EncodeDate returns false for an invalid date.
bool EncodeDate(int32_t year, int32_t month, int32_t day, int32_t* day_number);
void DecodeDate(int32_t day_number, int32_t* year, int32_t* month, int32_t* day);
bool IsLeapYear(int32_t year);
// 1 = Monday .. 7 = Sunday.
int32_t DayOfWeek(int32_t day_number);
// 1 .. 366.
int32_t DayOfYear(int32_t day_number);

// Milliseconds reduced to a time of day, 0 .. kMsPerDay - 1, counting back from midnight for
// negative values: -5 is 23:59:59.995.
int32_t TimeOfDay(int64_t ms);

bool EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t ms, int32_t* time);
void DecodeTime(int32_t time, int32_t* hour, int32_t* minute, int32_t* second, int32_t* ms);

}  // namespace vov
