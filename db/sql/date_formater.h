#pragma once
// The date and time format-string engine behind the SQL functions TODATE and TOSTRING.

#include <cstdint>
#include <string>
#include <vector>

#include "db/engine/field_types.h"

namespace vov {

enum class DateFormatType : uint8_t {
  YYYY, YY, YEAR, Q, MONTH, MON, MM, M, RM, DDD, DD, DAY, DY, DW, D,
  HH12, HH24, HH, H12, H24, H, NN, N, SS, S, AMPM, Text,
};

struct DateFormatToken {
  DateFormatType type;
  std::string text;  // the matched characters, or the literal text
};

class DateFormater {
 public:
  // Parses the format: quoted text is literal, elsewhere the longest keyword wins (any case),
  // other characters accumulate into text tokens.
  explicit DateFormater(const std::string& date_format);

  // Framework date-time (days since 1899-12-30); raises 30129 for a bad AM/PM word and 30051
  // for a field that is no number or a date that does not exist.
  double ToDate(const std::string& text) const;
  std::string ToString(double date_time) const;
  // Time tokens only: TIME; date tokens only: DATE; otherwise DATETIME.
  AdvancedFieldType GetDataType() const;
  int32_t GetStringMaxSize() const;
  std::string DebugGetTotenList() const;
  const std::vector<DateFormatToken>& Tokens() const { return tokens_; }

 private:
  std::vector<DateFormatToken> tokens_;
};

}  // namespace vov
