/*
 * Compiles a date format string into a token list once, then uses that list in both directions.
 * ToString walks the tokens to render a framework date-time, and ToDate walks the same tokens to
 * consume fixed-width or one-to-two-character fields from the input. GetDataType and
 * GetStringMaxSize derive the result type and width from which tokens occur. kKeywords is the
 * shared table that maps keyword text to token types and maximum output widths, and KeywordOf
 * looks entries up by type. Text tokens carry literal characters, and neighbouring literal pieces
 * are merged into one token.
 */
#include "db/sql/date_formater.h"

#include "db/engine/date_time.h"
#include "db/engine/engine_errors.h"
#include "db/engine/value_text.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

using T = DateFormatType;

// A keyword's spelling, its token type and the widest output it renders, in characters.
struct Keyword {
  const char* word;
  T type;
  // GetStringMaxSize sums these widths to size TOSTRING results.
  int32_t max_size;
};

// In table order; the parser tries the longest length first. The day of the year takes up to
// three digits, so its size is 3.
constexpr Keyword kKeywords[] = {
    {"YYYY", T::YYYY, 4}, {"YY", T::YY, 2},     {"YEAR", T::YEAR, 4}, {"Q", T::Q, 1},
    {"MONTH", T::MONTH, 9}, {"MON", T::MON, 3}, {"MM", T::MM, 2},     {"M", T::M, 2},
    {"RM", T::RM, 4},     {"DDD", T::DDD, 3},   {"DD", T::DD, 2},     {"DAY", T::DAY, 12},
    {"DY", T::DY, 3},     {"DW", T::DW, 2},     {"D", T::D, 2},       {"HH12", T::HH12, 2},
    {"HH24", T::HH24, 2}, {"HH", T::HH, 2},     {"H12", T::H12, 2},   {"H24", T::H24, 2},
    {"H", T::H, 2},       {"NN", T::NN, 2},     {"N", T::N, 2},       {"SS", T::SS, 2},
    {"S", T::S, 2},       {"AMPM", T::AMPM, 2},
};
// Bounds the constructor's lookahead; it matches "MONTH", the longest word in the table.
constexpr size_t kLongestKeyword = 5;

const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const kDayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
// Indexed by month - 1, as kMonthNames is.
const char* const kRoman[12] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};

// Linear search; Text has no entry, so it yields nullptr and callers fall back to the token's own
// text.
const Keyword* KeywordOf(T type) {
  for (const Keyword& k : kKeywords)
    if (k.type == type) return &k;
  return nullptr;
}

// Relies on enum order: YYYY through D are date tokens, HH12 through AMPM time tokens, and Text is
// neither. Reordering the enum changes GetDataType.
bool IsDateToken(T t) { return t <= T::D; }
bool IsTimeToken(T t) { return t >= T::HH12 && t <= T::AMPM; }

// Zero-padded decimal digits of a non-negative field (years, months, hours...).
void AppendPadded(std::string* out, int32_t v, int width) {
  if (v < 0) {  // years before year 1 of far-off day numbers
    out->push_back('-');
    // Negating INT32_MIN would not fit in int32_t, so that single value is mapped separately.
    v = v == INT32_MIN ? INT32_MAX : -v;
  }
  char buf[12];
  int n = 0;
  // The do-while emits one digit even for zero; digits are collected least significant first and
  // written back reversed.
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && n < 11);
  // Padding counts digits only, so the width excludes a minus sign; v = 7 with width 2 gives "07".
  for (int i = n; i < width; ++i) out->push_back('0');
  while (n > 0) out->push_back(buf[--n]);
}

// Text that is not an integer, or that lies outside int32_t, raises kCastFailed.
int32_t ParseField(const std::string& field) {
  int64_t v;
  if (!ParseIntegerText(field, &v) || v < INT32_MIN || v > INT32_MAX)
    throw Exception(err::kCastFailed, "'%s' is not a valid integer value", {field});
  return static_cast<int32_t>(v);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DateFormater::DateFormater(const std::string& date_format) {
  // Merges consecutive literal pieces into one Text token and drops empty pieces such as the
  // contents of ''.
  auto add_text = [this](const std::string& text) {
    if (text.empty()) return;
    if (!tokens_.empty() && tokens_.back().type == T::Text)
      tokens_.back().text += text;
    else
      tokens_.push_back({T::Text, text});
  };
  size_t pos = 0;
  const std::string& f = date_format;
  while (pos < f.size()) {
    // Either quote character opens a literal closed by the same character; an unclosed quote runs
    // to the end, and pos then passes the size, which ends the loop.
    if (f[pos] == '\'' || f[pos] == '"') {
      size_t end = f.find(f[pos], pos + 1);
      if (end == std::string::npos) end = f.size();
      add_text(f.substr(pos + 1, end - pos - 1));
      pos = end + 1;
      continue;
    }
    const Keyword* found = nullptr;
    size_t length = 0;
    // Tries lengths from min(5, remaining) down to 1 on an upper-cased slice, so "mon" and "MONTH"
    // both match, and "MONTH" wins over "MON" because the longer length is tried first.
    for (size_t len = std::min(kLongestKeyword, f.size() - pos); len > 0 && !found; --len) {
      const std::string upper = UpperCaseUtf8(f.substr(pos, len));
      for (const Keyword& k : kKeywords)
        if (upper == k.word) {
          found = &k;
          length = len;
          break;
        }
    }
    if (found) {
      // The token keeps its original spelling, whose length ToDate uses to skip name tokens.
      tokens_.push_back({found->type, f.substr(pos, length)});
      pos += length;
    } else {
      // An unmatched character becomes one character of literal text.
      add_text(f.substr(pos, 1));
      ++pos;
    }
  }
}

std::string DateFormater::ToString(double date_time) const {
  // Decoded once, before the loop, so every token reads the same components.
  const DateTime dt = DateTimeFromFramework(date_time);
  int32_t y, m, d, h, n, s, ms;
  DecodeDate(dt.date, &y, &m, &d);
  DecodeTime(dt.time, &h, &n, &s, &ms);
  std::string out;
  out.reserve(32);
  for (const DateFormatToken& t : tokens_) {
    switch (t.type) {
      case T::YYYY:
      case T::YEAR: AppendPadded(&out, y, 4); break;
      case T::YY: AppendPadded(&out, y % 100, 2); break;
      // Quarter from month: m = 8 gives (7) / 3 + 1 = 3.
      case T::Q: out += std::to_string((m - 1) / 3 + 1); break;
      case T::MONTH: out += kMonthNames[m - 1]; break;
      case T::MON: out += std::string(kMonthNames[m - 1], 3); break;
      case T::MM: AppendPadded(&out, m, 2); break;
      case T::M: out += std::to_string(m); break;
      case T::RM: out += kRoman[m - 1]; break;
      case T::DDD: out += std::string(kDayNames[DayOfWeek(dt.date) - 1], 3); break;
      case T::DD: AppendPadded(&out, d, 2); break;
      case T::DAY: out += kDayNames[DayOfWeek(dt.date) - 1]; break;
      case T::DY: out += std::to_string(DayOfYear(dt.date)); break;
      case T::DW: out += std::to_string(DayOfWeek(dt.date)); break;
      case T::D: out += std::to_string(d); break;
      case T::HH12:
      // The 12-hour forms print h % 12.
      case T::HH: AppendPadded(&out, h % 12, 2); break;
      case T::HH24: AppendPadded(&out, h, 2); break;
      case T::H12:
      case T::H: out += std::to_string(h % 12); break;
      case T::H24: out += std::to_string(h); break;
      case T::NN: AppendPadded(&out, n, 2); break;
      case T::N: out += std::to_string(n); break;
      case T::SS: AppendPadded(&out, s, 2); break;
      case T::S: out += std::to_string(s); break;
      // Hours 12 to 23 print PM.
      case T::AMPM: out += h > 11 ? "PM" : "AM"; break;
      case T::Text: out += t.text; break;
      // Reached only for a type with no case above.
      default: throw Exception(err::kCastFailed, "Unknown DateFormatType");
    }
  }
  return out;
}

double DateFormater::ToDate(const std::string& text) const {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, quarter = 0;
  bool pm = false;
  size_t pos = 0;
  // Advances pos by count even past the end of the input; once pos is past the end, the field is
  // empty.
  auto take = [&](size_t count) {
    std::string field = pos < text.size() ? text.substr(pos, count) : std::string();
    pos += count;
    return field;
  };
  // One character when the next one is no digit, else two.
  auto take_1_or_2 = [&]() {
    // At "7/3" the next character is '/', so one character is taken; at "12/" two are taken.
    const bool two = pos + 1 < text.size() && IsDigit(text[pos + 1]);
    return take(two ? 2 : 1);
  };
  for (const DateFormatToken& t : tokens_) {
    switch (t.type) {
      case T::YYYY:
      case T::YEAR: year = ParseField(take(4)); break;
      case T::YY: {
        int32_t yy = ParseField(take(2));
        // Two-digit years pivot at 30: 00 to 29 map to 2000 to 2029, and 30 to 99 map to 1930 to
        // 1999, so 45 gives 1945.
        year = yy < 30 ? 2000 + yy : 1900 + yy;
        break;
      }
      case T::Q: quarter = ParseField(take(1)); break;
      case T::MM: month = ParseField(take(2)); break;
      case T::M: month = ParseField(take_1_or_2()); break;
      case T::DD: day = ParseField(take(2)); break;
      case T::D: day = ParseField(take_1_or_2()); break;
      case T::HH24: hour = ParseField(take(2)); break;
      case T::HH12:
      case T::HH:
      case T::H12:
      case T::H:
      case T::H24: hour = ParseField(take_1_or_2()); break;
      case T::NN: minute = ParseField(take(2)); break;
      case T::N: minute = ParseField(take_1_or_2()); break;
      case T::SS: second = ParseField(take(2)); break;
      case T::S: second = ParseField(take_1_or_2()); break;
      case T::AMPM: {
        // The comparison is case-sensitive, so "pm" raises kAmPmExpected.
        const std::string word = take(2);
        if (word == "PM")
          pm = true;
        else if (word != "AM")
          throw Exception(err::kAmPmExpected, "AM/PM word expected, but '%s' found", {word});
        break;
      }
      // Covers the name tokens (MONTH, MON, RM, DDD, DAY), DY, DW and Text. Each skips as many
      // characters as its matched text has, so a "MONTH" token skips 5 characters whatever the
      // month name.
      default: take(t.text.size()); break;  // names, day numbers and literal text are skipped
    }
  }
  // A quarter without a month stands for the quarter's first month.
  if (month == 0 && quarter >= 1 && quarter <= 4) month = (quarter - 1) * 3 + 1;
  // PM adds 12 to the parsed hour whatever the hour was.
  if (pm) hour += 12;
  // The date starts at kDateDelta and is encoded only when year, month and day are all nonzero;
  // DateFunctionNode reads a kDateDelta date as a bare time.
  DateTime dt{kDateDelta, 0};
  if (year != 0 && month != 0 && day != 0 && !EncodeDate(year, month, day, &dt.date))
    throw Exception(err::kCastFailed, "Cannot cast from '%s' to '%s'", {text, std::string("DATETIME")});
  // The time is always encoded, so an out-of-range hour, minute or second raises the TIME cast
  // error.
  if (!EncodeTime(hour, minute, second, 0, &dt.time))
    throw Exception(err::kCastFailed, "Cannot cast from '%s' to '%s'", {text, std::string("TIME")});
  return DateTimeToFramework(dt);
}

AdvancedFieldType DateFormater::GetDataType() const {
  bool date = false, time = false;
  for (const DateFormatToken& t : tokens_) {
    date = date || IsDateToken(t.type);
    time = time || IsTimeToken(t.type);
  }
  if (time && !date) return AdvancedFieldType::Time;
  if (date && !time) return AdvancedFieldType::Date;
  return AdvancedFieldType::DateTime;
}

// Keyword tokens add their maximum width and literals add their length, summed in 64 bits and
// clamped to INT32_MAX.
int32_t DateFormater::GetStringMaxSize() const {
  int64_t size = 0;
  for (const DateFormatToken& t : tokens_) {
    const Keyword* k = KeywordOf(t.type);
    size += k ? k->max_size : static_cast<int64_t>(t.text.size());
  }
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

std::string DateFormater::DebugGetTotenList() const {
  std::string out;
  int n = 0;
  for (const DateFormatToken& t : tokens_) {
    const Keyword* k = KeywordOf(t.type);
    // One line per token, numbered from 1 and ended with CRLF: the keyword word or "Text", then
    // the token text in quotes.
    out += std::to_string(++n) + " <df" + (k ? k->word : "Text") + "> = '" + t.text + "'\r\n";
  }
  return out;
}

}  // namespace vov
