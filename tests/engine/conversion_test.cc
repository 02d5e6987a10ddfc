/*
 * Checks ConvertValueData by converting each sample from Samples to every base type and comparing
 * the rendered outcome with the literal kMatrix table. It then checks text forms, error codes and
 * message text, and the cases of an empty date, midnight and data shorter than its type. Convert
 * wraps a terminated text as a Varchar source for the single-text cases.
 */
#include "db/engine/value_convert.h"

#include <gtest/gtest.h>

#include "tests/engine/conversion_samples.h"
#include "tests/engine/test_util.h"

namespace vov {
namespace {

using B = BaseFieldType;
using vov::testing::ErrorCode;

// Every source type's sample converted to every target type, in ordinal order of the target:
// the value rendered as text, or E and the error code (30051 failed, 30052 no conversion).
// Ranges are checked: narrowing out of a type's range fails instead of wrapping; a time is
// reduced to a time of day.
struct Row {
  // Used only in failure messages.
  const char* source;
  // One cell per target type, indexed by the target's ordinal.
  std::vector<std::string> cells;
};
// SHORTINT -5 to TIME gives 86400000 - 5 = 86399995, and LARGEINT 5000000000 to TIME gives
// 5000000000 - 57 × 86400000 = 75200000. SINGLE 2.5 to DATETIME keeps date 2 plus half a day,
// 43200000. FLOAT -1.75 to an integer gives -1. SHORTINT -5 to BYTE and SMALLINT 300 to SHORTINT
// fail rather than wrap.
const Row kMatrix[] = {
      {"Unknown", {"E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052"}},
      {"CHAR", {"E30052", "'12'", "w'12'", "'12'", "w'12'", "12", "12", "12", "12", "12", "12", "12", "f12", "d12", "x12", "E30051", "E30051", "E30051", "'12'+0", "E30052", "E30052", "false", "c12", "E30052", "E30052", "E30052"}},
      {"WIDECHAR", {"E30052", "'7'", "w'7'", "'7'", "w'7'", "7", "7", "7", "7", "7", "7", "7", "f7", "d7", "x7", "E30051", "E30051", "E30051", "'7'+0", "E30052", "E30052", "false", "c7", "E30052", "E30052", "E30052"}},
      {"STRING", {"E30052", "'2024-03-05 08:30:00'", "w'2024-03-05 08:30:00'", "'2024-03-05 08:30:00'", "w'2024-03-05 08:30:00'", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "D738950", "E30051", "DT738950/30600000", "'2024-03-05 08:30:00'+0", "E30052", "E30052", "false", "E30051", "E30052", "E30052", "E30052"}},
      {"WIDESTRING", {"E30052", "'TRUE'", "w'TRUE'", "'TRUE'", "w'TRUE'", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "'TRUE'+0", "E30052", "E30052", "true", "E30051", "E30052", "E30052", "E30052"}},
      {"SHORTINT", {"E30052", "'-5'", "w'-5'", "'-5'", "w'-5'", "-5", "-5", "-5", "-5", "E30051", "E30051", "E30051", "f-5", "d-5", "x-5", "D-5", "T86399995", "DT-5/0", "E30052", "E30052", "E30052", "true", "c-5", "E30052", "E30052", "E30052"}},
      {"SMALLINT", {"E30052", "'300'", "w'300'", "'300'", "w'300'", "E30051", "300", "300", "300", "E30051", "300", "300", "f300", "d300", "x300", "D300", "T300", "DT300/0", "E30052", "E30052", "E30052", "true", "c300", "E30052", "E30052", "E30052"}},
      {"INTEGER", {"E30052", "'70000'", "w'70000'", "'70000'", "w'70000'", "E30051", "E30051", "70000", "70000", "E30051", "E30051", "70000", "f70000", "d70000", "x70000", "D70000", "T70000", "DT70000/0", "E30052", "E30052", "E30052", "true", "c70000", "E30052", "E30052", "E30052"}},
      {"LARGEINT", {"E30052", "'5000000000'", "w'5000000000'", "'5000000000'", "w'5000000000'", "E30051", "E30051", "E30051", "5000000000", "E30051", "E30051", "E30051", "f5E9", "d5000000000", "x5000000000", "E30051", "T75200000", "E30051", "E30052", "E30052", "E30052", "true", "c5000000000", "E30052", "E30052", "E30052"}},
      {"BYTE", {"E30052", "'200'", "w'200'", "'200'", "w'200'", "E30051", "200", "200", "200", "200", "200", "200", "f200", "d200", "x200", "D200", "T200", "DT200/0", "E30052", "E30052", "E30052", "true", "c200", "E30052", "E30052", "E30052"}},
      {"WORD", {"E30052", "'60000'", "w'60000'", "'60000'", "w'60000'", "E30051", "E30051", "60000", "60000", "E30051", "60000", "60000", "f60000", "d60000", "x60000", "D60000", "T60000", "DT60000/0", "E30052", "E30052", "E30052", "true", "c60000", "E30052", "E30052", "E30052"}},
      {"CARDINAL", {"E30052", "'4000000000'", "w'4000000000'", "'4000000000'", "w'4000000000'", "E30051", "E30051", "E30051", "4000000000", "E30051", "E30051", "4000000000", "f4E9", "d4000000000", "x4000000000", "E30051", "T25600000", "E30051", "E30052", "E30052", "E30052", "true", "c4000000000", "E30052", "E30052", "E30052"}},
      {"SINGLE", {"E30052", "'2.5'", "w'2.5'", "'2.5'", "w'2.5'", "2", "2", "2", "2", "2", "2", "2", "f2.5", "d2.5", "x2.5", "D2", "T2", "DT2/43200000", "E30052", "E30052", "E30052", "true", "c2.5", "E30052", "E30052", "E30052"}},
      {"FLOAT", {"E30052", "'-1.75'", "w'-1.75'", "'-1.75'", "w'-1.75'", "-1", "-1", "-1", "-1", "E30051", "E30051", "E30051", "f-1.75", "d-1.75", "x-1.75", "D-1", "T86399999", "DT-1/64800000", "E30052", "E30052", "E30052", "true", "c-1.75", "E30052", "E30052", "E30052"}},
      {"EXTENDED", {"E30052", "'100000.5'", "w'100000.5'", "'100000.5'", "w'100000.5'", "E30051", "E30051", "100000", "100000", "E30051", "E30051", "100000", "f100000.5", "d100000.5", "x100000.5", "D100000", "T100000", "DT100000/43200000", "E30052", "E30052", "E30052", "true", "c100000.5", "E30052", "E30052", "E30052"}},
      {"DATE", {"E30052", "'2024-03-05'", "w'2024-03-05'", "'2024-03-05'", "w'2024-03-05'", "E30051", "E30051", "738950", "738950", "E30051", "E30051", "738950", "f738950", "d738950", "x738950", "D738950", "T738950", "DT738950/0", "E30052", "E30052", "E30052", "true", "c738950", "E30052", "E30052", "E30052"}},
      {"TIME", {"E30052", "'08:30:00'", "w'08:30:00'", "'08:30:00'", "w'08:30:00'", "E30051", "E30051", "30600000", "30600000", "E30051", "E30051", "30600000", "f3.06E7", "d30600000", "x30600000", "D30600000", "T30600000", "DT-2147483648/30600000", "E30052", "E30052", "E30052", "E30052", "c30600000", "E30052", "E30052", "E30052"}},
      {"DATETIME", {"E30052", "'2024-03-05 08:30:00'", "w'2024-03-05 08:30:00'", "'2024-03-05 08:30:00'", "w'2024-03-05 08:30:00'", "E30051", "E30051", "738950", "738950", "E30051", "E30051", "738950", "f738950.4", "d738950.354166667", "x738950.354166666667", "D738950", "T30600000", "DT738950/30600000", "E30052", "E30052", "E30052", "true", "c738950.354166667", "E30052", "E30052", "E30052"}},
      {"BLOB", {"E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052"}},
      {"MEMO", {"E30052", "'42'", "w'42'", "'42'", "w'42'", "42", "42", "42", "42", "42", "42", "42", "f42", "d42", "x42", "E30051", "E30051", "E30051", "'42'+0", "c'42'", "E30052", "false", "c42", "E30052", "E30052", "E30052"}},
      {"WIDEMEMO", {"E30052", "'3.5'", "w'3.5'", "'3.5'", "w'3.5'", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "E30051", "f3.5", "d3.5", "x3.5", "E30051", "E30051", "E30051", "'3.5'+0", "E30052", "w'3.5'", "false", "c3.5", "E30052", "E30052", "E30052"}},
      {"LOGICAL", {"E30052", "'True'", "w'True'", "'True'", "w'True'", "1", "1", "1", "1", "1", "1", "1", "f1", "d1", "x1", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "true", "c1", "E30052", "E30052", "E30052"}},
      {"CURRENCY", {"E30052", "'12.5'", "w'12.5'", "'12.5'", "w'12.5'", "12", "12", "12", "12", "12", "12", "12", "f12.5", "d12.5", "x12.5", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "c12.5", "E30052", "E30052", "E30052"}},
      {"BYTES", {"E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052"}},
      {"VARBYTES", {"E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052"}},
      {"Unknown", {"E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052", "E30052"}},
};

TEST(ConversionMatrixTest, EveryCellIsAValueOrItsError) {
  const std::vector<Sample> samples = Samples();
  // The row count must match the sample count, and each row must hold one cell per type, before
  // the loop indexes them; a new base type therefore fails an assertion instead of indexing past a
  // row.
  ASSERT_EQ(std::size(kMatrix), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(kMatrix[i].cells.size(), static_cast<size_t>(kBaseFieldTypeCount));
    for (int t = 0; t < kBaseFieldTypeCount; ++t)
      EXPECT_EQ(Cell(samples[i], static_cast<B>(t)), kMatrix[i].cells[t])
          << kMatrix[i].source << " -> " << BaseFieldTypeName(static_cast<B>(t));
  }
}

std::string Convert(const std::string& text, B to) {
  std::vector<uint8_t> data = SampleText(text);
  // No length is passed (-1); the text carries its own zero terminator from SampleText.
  return RenderValue(ConvertValueData(data.data(), -1, B::Varchar, to), to);
}

TEST(ConversionTest, TextForms) {
  struct Case {
    const char* text;
    B to;
    const char* expect;
  };
  // 2024-02-29 is 738945, five days before 738950 for 2024-03-05 in a leap year. 10:20:30 is (10 ×
  // 3600 + 20 × 60 + 30) × 1000 = 37230000 milliseconds. "yes" is not read as true, so it converts
  // to false.
  const Case cases[] = {
      {"2024-02-29", B::Date, "D738945"},
      {"2024-02-29 10:20:30", B::DateTime, "DT738945/37230000"},
      {"2024-02-29 10:20:30", B::Date, "D738945"},  // only the date part
      {"1.5", B::Double, "d1.5"},
      {"-7", B::SignedInt8, "-7"},
      {"9223372036854775807", B::SignedInt64, "9223372036854775807"},
      {"08:30:00", B::Time, "T30600000"},
      {"true", B::Logical, "true"},
      {"1", B::Logical, "true"},
      {"yes", B::Logical, "false"},
      {"\xC3\xA1rv\xC3\xADz", B::WideVarchar, "w'\xC3\xA1rv\xC3\xADz'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.text, c.to), c.expect) << c.text;
  // Failures name both types by their SQL names.
  EXPECT_NE(vov::testing::ErrorText([] { Convert("abc", B::SignedInt32); }).find("Cannot cast from 'STRING' to 'INTEGER'"),
            std::string::npos);
  // Each text is well formed, but its value fails the target: 128 is above SignedInt8's 127, 1e400
  // is beyond double's range, and February 30 does not exist.
  EXPECT_EQ(ErrorCode([] { Convert("128", B::SignedInt8); }), 30051);
  EXPECT_EQ(ErrorCode([] { Convert("1e400", B::Double); }), 30051);
  EXPECT_EQ(ErrorCode([] { Convert("2024-02-30", B::Date); }), 30051);
}

TEST(ConversionTest, EmptyDateAndMidnight) {
  const std::vector<uint8_t> empty_date = SampleInt<int32_t>(kEmptyDate);
  // The empty date converts to empty text and to false rather than failing.
  EXPECT_EQ(RenderValue(ConvertValueData(empty_date.data(), 4, B::Date, B::Varchar), B::Varchar), "''");
  EXPECT_EQ(RenderValue(ConvertValueData(empty_date.data(), 4, B::Date, B::Logical), B::Logical), "false");
  // Midnight is a time, not an empty text that would read back as NULL.
  const std::vector<uint8_t> midnight = SampleInt<int32_t>(0);
  // Time 0 renders as '00:00:00', not as empty text.
  EXPECT_EQ(RenderValue(ConvertValueData(midnight.data(), 4, B::Time, B::Varchar), B::Varchar), "'00:00:00'");
  std::vector<uint8_t> dt(8);
  StoreLE<int32_t>(dt.data(), kEmptyDate);
  // A DateTime whose date is kEmptyDate renders as empty wide text, and as 0 when converted to
  // Double.
  EXPECT_EQ(RenderValue(ConvertValueData(dt.data(), 8, B::DateTime, B::WideVarchar), B::WideVarchar), "w''");
  EXPECT_EQ(RenderValue(ConvertValueData(dt.data(), 8, B::DateTime, B::Double), B::Double), "d0");
  // A value shorter than its type's data form is refused, never read past its end.
  const std::vector<uint8_t> two = {1, 2};
  // Length 2 is below the four bytes of a SignedInt32, so the call raises 30051.
  EXPECT_EQ(ErrorCode([&] { ConvertValueData(two.data(), 2, B::SignedInt32, B::Varchar); }), 30051);
}

}  // namespace
}  // namespace vov
