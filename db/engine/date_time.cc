/*
 * Converts between calendar dates and the engine's day numbers with the era method on 64-bit
 * arithmetic, between clock times and milliseconds of the day, and between the engine's two-part
 * DateTime and the framework's single double. EncodeDate and DecodeDate add and remove the one-day
 * offset between the helpers' day 0 and the engine's day 1. DayOfYear and DecodeTime build on
 * DecodeDate and TimeOfDay.
 */
#include "db/engine/date_time.h"

#include <cmath>

#include "db/engine/engine_errors.h"
#include "db/engine/field_types.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// Days from 0001-01-01 (day 0) to the given civil date, by the era method: 400-year eras of
// 146097 days, March-based years so that the leap day falls at the end of a year.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February belong to the year before, so 0001-01-01 enters as year 0.
  y -= m <= 2;
  // Rounds the era down for negative years as well.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: March 1 gives 0 and January 1 gives (153 * 10 + 2) / 5 = 306, so
  // 0001-01-01 yields doe 306 and the result 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 306 days separate 0000-03-01 (era origin) from 0001-01-01.
  return era * 146097 + doe - 306;
}

void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 306;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The year of the era, found from the day of the era by removing the leap days counted up to it.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

}  // namespace

bool TryDateTimeFromFramework(double x, DateTime* dt) {
  if (!std::isfinite(x)) {
    *dt = {kEmptyDate, 0};
    return true;
  }
  // trunc rounds toward zero: -1.25 gives whole -1 and fraction 0.25, which is 1899-12-29 at
  // 06:00.
  double whole = std::trunc(x);
  double frac = std::fabs(x - whole);
  double ms = std::round(frac * kMsPerDay);
  if (ms >= kMsPerDay) {
    // Rounding reached midnight: the time of day belongs to the whole part's day, also below
    // zero, so the calendar day after it begins.
    ms = 0;
    whole += 1;
  }
  const double day = whole + kDateDelta;
  // The negated test refuses any day that an int32_t cannot hold before the cast is made.
  if (!(day >= INT32_MIN && day <= INT32_MAX)) return false;
  *dt = {static_cast<int32_t>(day), static_cast<int32_t>(ms)};
  return true;
}

DateTime DateTimeFromFramework(double x) {
  DateTime dt;
  if (!TryDateTimeFromFramework(x, &dt))
    throw Exception(
        err::kCastFailed, "Cannot cast from '%s' to '%s'",
        {BaseFieldTypeName(BaseFieldType::Double), BaseFieldTypeName(BaseFieldType::DateTime)});
  return dt;
}

double DateTimeToFramework(DateTime dt) {
  double days = static_cast<double>(dt.date) - kDateDelta;
  double frac = static_cast<double>(dt.time) / kMsPerDay;
  // Mirrors the split: day 693593 at 06:00 gives days -1 and the result -1.25.
  return days < 0 ? days - frac : days + frac;
}

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool EncodeDate(int32_t year, int32_t month, int32_t day, int32_t* day_number) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  int limit = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > limit) return false;
  *day_number = static_cast<int32_t>(DaysFromCivil(year, month, day) + 1);
  return true;
}

void DecodeDate(int32_t day_number, int32_t* year, int32_t* month, int32_t* day) {
  int64_t y, m, d;
  CivilFromDays(static_cast<int64_t>(day_number) - 1, &y, &m, &d);
  *year = static_cast<int32_t>(y);
  *month = static_cast<int32_t>(m);
  *day = static_cast<int32_t>(d);
}

int32_t DayOfWeek(int32_t day_number) {
  // Day 1 (0001-01-01) was a Monday.
  int64_t r = (static_cast<int64_t>(day_number) - 1) % 7;
  // The remainder of a negative day number is negative in C++, so it is moved into 0 .. 6.
  if (r < 0) r += 7;
  return static_cast<int32_t>(r + 1);
}

int32_t DayOfYear(int32_t day_number) {
  int32_t y, m, d, first;
  DecodeDate(day_number, &y, &m, &d);
  // A decoded year below 1 or above 9999 has no January 1 to encode, and 1 is returned.
  if (!EncodeDate(y, 1, 1, &first)) return 1;
  return day_number - first + 1;
}

int32_t TimeOfDay(int64_t ms) {
  int64_t t = ms % kMsPerDay;
  // -5 % kMsPerDay is -5, and adding a day gives 86399995.
  if (t < 0) t += kMsPerDay;
  return static_cast<int32_t>(t);
}

bool EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t ms, int32_t* time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 ||
      ms > 999)
    return false;
  *time = ((hour * 60 + minute) * 60 + second) * 1000 + ms;
  return true;
}

void DecodeTime(int32_t time, int32_t* hour, int32_t* minute, int32_t* second, int32_t* ms) {
  // Wrapped first, so a negative time or one beyond a day still decodes to hours 0 .. 23.
  int64_t t = TimeOfDay(time);
  *ms = static_cast<int32_t>(t % 1000);
  t /= 1000;
  *second = static_cast<int32_t>(t % 60);
  t /= 60;
  *minute = static_cast<int32_t>(t % 60);
  *hour = static_cast<int32_t>(t / 60);
}

}  // namespace vov
