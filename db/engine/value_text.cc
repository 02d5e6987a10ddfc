/*
 * Converts numbers, dates and times between their binary forms and the engine's fixed text forms,
 * keeping no state between calls. Formatting decodes dates and times with DecodeDate and
 * DecodeTime and writes them with snprintf, and it writes floats with std::to_chars and then
 * reshapes the exponent. Parsing trims the text and checks its shape with three small digit
 * readers: exact width, loose width, and exact fields joined by single separators. Range checks
 * are left to EncodeDate and EncodeTime, so a well-shaped text such as 2024-02-30 still fails.
 */
#include "db/engine/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vov {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Reads exactly `digits` digits at *pos.
bool FixedField(std::string_view s, size_t* pos, int digits, int32_t* value) {
  // Callers keep *pos no greater than s.size(), so the unsigned difference cannot wrap; *pos and
  // *value change only on success.
  if (s.size() - *pos < static_cast<size_t>(digits)) return false;
  int32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    char c = s[*pos + i];
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  *pos += digits;
  *value = v;
  return true;
}

// Reads 1..max_digits digits at *pos.
bool LooseField(std::string_view s, size_t* pos, int max_digits, int32_t* value) {
  int32_t v = 0;
  int n = 0;
  // Stops at max_digits even when more digits follow: "123" with a limit of 2 reads 12 and leaves
  // pos on the 3, which the caller then rejects as a missing separator.
  while (*pos < s.size() && IsDigit(s[*pos]) && n < max_digits) {
    v = v * 10 + (s[*pos] - '0');
    ++*pos, ++n;
  }
  *value = v;
  return n > 0;
}

// Reads fields separated by exactly one non-digit; the text may end after the last field or
// one character later.
bool FixedFields(std::string_view s, const int* digits, int count, int32_t* out) {
  size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    if (!FixedField(s, &pos, digits[i], &out[i])) return false;
    if (i + 1 < count) {
      if (pos >= s.size() || IsDigit(s[pos])) return false;
      ++pos;
    }
  }
  // At most one trailing character is allowed, and it must not be a digit: "2024-01-31" and
  // "2024-01-31Z" pass as three fields, but "2024-01-31 08" does not.
  return s.size() - pos <= 1 && (pos == s.size() || !IsDigit(s[pos]));
}

}  // namespace

std::string FormatFloatText(long double value, int digits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value,
                                         std::chars_format::general, digits);
  std::string text(buf, r.ptr);
  size_t e = text.find('e');
  if (e == std::string::npos) return text;
  // "1e+20" -> "1E20", "1.23e-05" -> "1.23E-5".
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  // Leading zeros of the exponent are dropped, so "05" becomes "5"; an all-zero exponent keeps a
  // single "0".
  size_t nz = exponent.find_first_not_of('0');
  exponent = nz == std::string::npos ? "0" : exponent.substr(nz);
  return mantissa + "E" + sign + exponent;
}

std::string FormatDateText(int32_t day_number) {
  int32_t y, m, d;
  DecodeDate(day_number, &y, &m, &d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string FormatTimeText(int32_t time) {
  int32_t h, n, s, ms;
  DecodeTime(time, &h, &n, &s, &ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
  return buf;
}

std::string FormatDateTimeText(DateTime dt) {
  // The empty date stands for a time with no day, so only the time is written.
  if (dt.date == kEmptyDate) return FormatTimeText(dt.time);
  return FormatDateText(dt.date) + " " + FormatTimeText(dt.time);
}

bool ParseIntegerText(std::string_view text, int64_t* value) {
  std::string_view s = Trim(text);
  // std::from_chars accepts no plus sign, so one is dropped here; a result outside the int64 range
  // comes back as an error code and fails.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  int64_t v = 0;
  std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  *value = v;
  return true;
}

namespace {

template <typename F>
bool ParseFloating(std::string_view text, F* value) {
  std::string_view s = Trim(text);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  // Only plain decimal notation: the words inf and nan are not numbers here.
  for (char c : s)
    if (!(IsDigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  F v = 0;
  std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The whole trimmed text must be consumed and the value must be finite; an exponent too large
  // for F, such as 1e5000 for double, fails here.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

}  // namespace

bool ParseFloatText(std::string_view text, long double* value) { return ParseFloating(text, value); }
bool ParseFloatText(std::string_view text, double* value) { return ParseFloating(text, value); }

bool ParseFixedDateTime(std::string_view s, DateTime* dt) {
  static const int kFull[6] = {4, 2, 2, 2, 2, 2};
  int32_t f[6] = {0, 0, 0, 0, 0, 0};
  // The six-field form is tried first. A date alone fails it and is read as three fields, leaving
  // the time fields at 0, so "2024-01-31" gives midnight of that day.
  if (!FixedFields(s, kFull, 6, f) && !FixedFields(s, kFull, 3, f)) return false;
  DateTime out;
  if (!EncodeDate(f[0], f[1], f[2], &out.date)) return false;
  if (!EncodeTime(f[3], f[4], f[5], 0, &out.time)) return false;
  *dt = out;
  return true;
}

bool ParseFixedTime(std::string_view s, int32_t* time) {
  static const int kTime[3] = {2, 2, 2};
  int32_t f[3];
  return FixedFields(s, kTime, 3, f) && EncodeTime(f[0], f[1], f[2], 0, time);
}

bool ParseLocaleTime(std::string_view text, int32_t* time) {
  std::string_view s = Trim(text);
  size_t pos = 0;
  int32_t h, n, sec = 0;
  // Hour and minute take one or two digits each, and seconds are optional with a default of 0, so
  // "8:5" reads as 08:05:00.
  if (!LooseField(s, &pos, 2, &h) || pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  if (!LooseField(s, &pos, 2, &n)) return false;
  if (pos < s.size()) {
    if (s[pos] != ':') return false;
    ++pos;
    if (!LooseField(s, &pos, 2, &sec) || pos != s.size()) return false;
  }
  return EncodeTime(h, n, sec, 0, time);
}

bool ParseLocaleDateTime(std::string_view text, DateTime* dt) {
  std::string_view s = Trim(text);
  size_t pos = 0;
  int32_t y, m, d;
  if (!LooseField(s, &pos, 4, &y) || pos >= s.size() || s[pos] != '-') return false;
  ++pos;
  if (!LooseField(s, &pos, 2, &m) || pos >= s.size() || s[pos] != '-') return false;
  ++pos;
  if (!LooseField(s, &pos, 2, &d)) return false;
  DateTime out;
  if (!EncodeDate(y, m, d, &out.date)) return false;
  if (pos < s.size()) {
    // A space or a T separates the time. ParseLocaleTime trims again, so extra spaces before the
    // time are accepted.
    if (s[pos] != ' ' && s[pos] != 'T') return false;
    if (!ParseLocaleTime(s.substr(pos + 1), &out.time)) return false;
  }
  *dt = out;
  return true;
}

}  // namespace vov
