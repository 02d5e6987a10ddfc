#pragma once
// The fixed text forms of values: numbers, dates and times as text and back. The engine's own
// "locale" is fixed (ISO dates, 24-hour times, "." as decimal separator) so that stored texts
// and conversions read the same on every machine.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/engine/date_time.h"

namespace vov {

// Shortest text of a floating value with the given significant digits (15 for double, 7 for
// single, 18 for extended): "1.5", "100", "1E20", "1.23E-5".
std::string FormatFloatText(long double value, int digits);
std::string FormatDateText(int32_t day_number);    // "2024-01-31"
std::string FormatTimeText(int32_t time);          // "08:30:00"
std::string FormatDateTimeText(DateTime dt);       // "2024-01-31 08:30:00"

// Whole-text parses; false when the text is not of the form or out of range.
bool ParseIntegerText(std::string_view text, int64_t* value);
bool ParseFloatText(std::string_view text, long double* value);
bool ParseFloatText(std::string_view text, double* value);
// The fixed forms: 14 digits (date and time) or the date alone, each field its exact digit
// count and followed by exactly one non-digit separator, the text ending after the last field
// or one character later.
bool ParseFixedDateTime(std::string_view text, DateTime* dt);
bool ParseFixedTime(std::string_view text, int32_t* time);
// The locale forms: year-month-day with one- or two-digit month and day, optionally followed
// by a time "h:n[:s]".
bool ParseLocaleDateTime(std::string_view text, DateTime* dt);
bool ParseLocaleTime(std::string_view text, int32_t* time);

}  // namespace vov
