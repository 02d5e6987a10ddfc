// Arbitrary text parsed as a condition and as a value and evaluated over a small row: a value
// or the engine's exception, never a crash, a hang or a read past the text.

#include <cstdint>
#include <string>

#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/sql/expression.h"
#include "db/sql/expression_parser.h"
#include "db/sql/lexer.h"

namespace {

// Columns A (integer 7), S (text 'abc'), N (null integer), D (a date).
class Row : public vov::RowSource {
 public:
  Row() {
    values_[0].SetAsInteger(7);
    values_[1].SetAsAnsiString("abc");
    values_[2].Clear(vov::BaseFieldType::SignedInt32);
    values_[3].SetAsVOVDate(739000);
  }
  int32_t FindColumn(const std::string&, const std::string& name) const override {
    static const char* kNames[] = {"A", "S", "N", "D"};
    for (int32_t i = 0; i < 4; ++i)
      if (vov::SameNameIgnoringCase(name, kNames[i])) return i;
    return -1;
  }
  vov::AdvancedFieldType ColumnType(int32_t c) const override {
    return vov::BaseToAdvancedFieldType(values_[c].DataType());
  }
  int32_t ColumnSize(int32_t) const override { return 20; }
  void ReadColumn(int32_t c, vov::Variant& v) override { v.Assign(values_[c], false); }

 private:
  vov::Variant values_[4];
};

void Try(const std::string& text, bool condition) {
  try {
    vov::Lexer lexer(text, nullptr, true);
    if (!lexer.GetNextCommand()) return;
    vov::ExpressionParser parser(lexer);
    vov::Expression e(condition ? parser.ParseCondition() : parser.ParseValue());
    Row row;
    e.AssignRows(&row);
    (void)e.GetValue(true);
    (void)e.GetValue(true);
    (void)e.GetDataType();
    (void)e.GetDataSize();
  } catch (const vov::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Try(text, true);
  Try(text, false);
  return 0;
}
