// Expressions where the cursor and field layers ask for them: filter text, Locate, one-field
// conditions, and default values that are expressions.

#include "db/sql/expression_hooks.h"

#include <gtest/gtest.h>

#include "db/platform/exception.h"
#include "tests/memory/cursor_fixture.h"
#include "tests/sql/support/expr_builders.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

// T rows: (1, 'abc', 1.5), (2, 'abd', 20), (3, NULL, 300), (NULL, 'xyz', -1), (5, 'Abc', 0).
class ExpressionHooks : public ::testing::Test {
 protected:
  // Members initialize in declaration order: the fixture opens the cursor and the expressions bind
  // to it, so reordering the fields would use them before they exist. The row with an empty name
  // is the one whose NAME the tests see as null.
  ExpressionHooks() : cursor(fixture.Open()), expressions(*cursor) {
    const CursorRow rows[] = {{1, "abc", 1.5}, {2, "abd", 20}, {3, "", 300},
                              {std::nullopt, "xyz", -1}, {5, "Abc", 0}};
    for (const CursorRow& r : rows) EXPECT_EQ(CursorFixture::Insert(*cursor, r), 0);
    cursor->SetExpressionBuilder(&expressions);
  }
  // Collects the ids that pass the filter, then deactivates it so the next call starts from every
  // row. A null ID appears as -1.
  std::vector<int32_t> Filtered(const std::string& text, bool case_insensitive = false,
                                bool partial_key = false) {
    cursor->ActivateFilters(text, case_insensitive, partial_key);
    std::vector<int32_t> ids = CursorFixture::Ids(*cursor);
    cursor->DeactivateFilters();
    return ids;
  }

  CursorFixture fixture;
  std::unique_ptr<LocalCursor> cursor;
  SqlCursorExpressions expressions;
};

using Ids = std::vector<int32_t>;

TEST_F(ExpressionHooks, FilterTextSelectsRows) {
  EXPECT_EQ(Filtered("ID > 1"), (Ids{2, 3, 5}));
  // Row 2 gives 20 * 2 + 2 = 42 and its name matches 'ab%'. Row 3 has a null name and row 5 starts
  // with 'A'.
  EXPECT_EQ(Filtered("[VALUE] * 2 + ID > 30 AND NAME LIKE 'ab%'"), (Ids{2}));
  EXPECT_EQ(Filtered("NAME IS NULL OR ID IS NULL"), (Ids{3, -1}));
  EXPECT_EQ(Filtered("NOT ID = 1"), (Ids{2, 3, 5}));
  // Rows with a null name never satisfy <>, and by default 'Abc' differs from 'abc'.
  EXPECT_EQ(Filtered("NAME <> 'abc'"), (Ids{2, -1, 5}));
  // A NULL in the list matches no row.
  EXPECT_EQ(Filtered("ID IN (1, 5, NULL)"), (Ids{1, 5}));
  EXPECT_EQ(Filtered("T.[VALUE] BETWEEN 0 AND 20"), (Ids{1, 2, 5}));
  EXPECT_EQ(Filtered("UPPER(NAME) = 'ABC'"), (Ids{1, 5}));
  EXPECT_EQ(Filtered("NAME = 'abc'", true), (Ids{1, 5}));
  // With partial keys, a trailing * matches any text with that prefix.
  EXPECT_EQ(Filtered("NAME = 'ab*'", false, true), (Ids{1, 2}));
  EXPECT_EQ(Filtered("COALESCE(ID, 0) = 0"), (Ids{-1}));
}

TEST_F(ExpressionHooks, FilterErrors) {
  // Empty text and text holding only a comment share one error. Trailing tokens, several
  // statements, parameters and incomplete text share another.
  EXPECT_EQ(CodeOf([&] { Filtered(""); }), 30119);
  EXPECT_EQ(CodeOf([&] { Filtered("  -- nothing"); }), 30119);
  EXPECT_EQ(CodeOf([&] { Filtered("ID = 1 ID"); }), 30066);
  EXPECT_EQ(CodeOf([&] { Filtered("ID = 1; ID = 2"); }), 30066);
  EXPECT_EQ(CodeOf([&] { Filtered("NOPE = 1"); }), 30115);
  EXPECT_EQ(CodeOf([&] { Filtered("ID = :p"); }), 30066);
  EXPECT_EQ(CodeOf([&] { Filtered("ID = "); }), 30066);
}

TEST_F(ExpressionHooks, LocateFindsByKeyValues) {
  // Fields are separated by semicolons, and the values follow the same order.
  std::vector<Variant> keys(2);
  keys[0].SetAsAnsiString("abd");
  keys[1].SetAsInteger(2);
  ASSERT_TRUE(cursor->Locate("NAME;ID", keys, false, false));
  EXPECT_EQ(CursorFixture::Id(*cursor), 2);
  // A null key finds the row whose field is null.
  std::vector<Variant> null_name{Variant(BaseFieldType::Varchar)};
  ASSERT_TRUE(cursor->Locate("NAME", null_name, false, false));
  EXPECT_EQ(CursorFixture::Id(*cursor), 3);
  std::vector<Variant> upper(1);
  upper[0].SetAsAnsiString("ABD");
  EXPECT_FALSE(cursor->Locate("NAME", upper, false, false));
  // The third argument ignores case and the fourth allows a prefix match.
  ASSERT_TRUE(cursor->Locate("NAME", upper, true, false));
  EXPECT_EQ(CursorFixture::Id(*cursor), 2);
  std::vector<Variant> prefix(1);
  prefix[0].SetAsAnsiString("xy");
  ASSERT_TRUE(cursor->Locate("NAME", prefix, false, true));
  EXPECT_EQ(CursorFixture::Id(*cursor), std::nullopt);
  // A key count that differs from the field count raises, as does an unknown field.
  EXPECT_EQ(CodeOf([&] { cursor->Locate("NAME;ID", upper, false, false); }), 30112);
  EXPECT_EQ(CodeOf([&] { cursor->Locate("NOPE", upper, false, false); }), 30115);
}

TEST_F(ExpressionHooks, FieldConditionAsksForAnyRecord) {
  Variant v;
  v.SetAsDouble(250);
  // Row 3 holds 300, which exceeds 250. No row exceeds 500.
  EXPECT_TRUE(cursor->IsAnyRecordMatchCondition("VALUE", ">", v));
  v.SetAsDouble(500);
  EXPECT_FALSE(cursor->IsAnyRecordMatchCondition("VALUE", ">", v));
  // A null value with "=" finds the row whose ID is null.
  EXPECT_TRUE(cursor->IsAnyRecordMatchCondition("ID", "=", Variant(BaseFieldType::SignedInt32)));
  EXPECT_EQ(CodeOf([&] { cursor->IsAnyRecordMatchCondition("ID", "!=", v); }), 30117);
}

TEST(DefaultValueExpressions, TextsThatAreExpressions) {
  // Installs the parser that FieldDef uses to turn default texts into expressions; it must run
  // before the defaults are set.
  InstallDefaultValueExpressions();
  auto with_default = [](const std::string& text) {
    auto f = std::make_unique<FieldDef>();
    f->SetFieldDefDataType(AdvancedFieldType::String, 10);
    Variant v;
    v.SetAsAnsiString(text);
    f->SetDefaultValue(v);
    return f;
  };
  // Quoted text is an expression yielding the unquoted string.
  auto quoted = with_default("'N'");
  ASSERT_NE(quoted->DefaultValueExpr(), nullptr);
  EXPECT_EQ(Show(quoted->DefaultValueExpr()->Evaluate()), "STRING:N");
  auto sysdate = with_default("SYSDATE");
  ASSERT_NE(sysdate->DefaultValueExpr(), nullptr);
  EXPECT_EQ(sysdate->DefaultValueExpr()->Evaluate().DataType(), BaseFieldType::DateTime);
  auto sum = with_default("1 + 2");
  ASSERT_NE(sum->DefaultValueExpr(), nullptr);
  EXPECT_EQ(sum->DefaultValueExpr()->Evaluate().AsInteger(), 3);
  // Plain literals stay literals; fields, bad text and several statements are no expressions.
  for (const char* text : {"N", "5", "1 +", "ID + 1", "1; 2", "1 2", "'a"})
    EXPECT_EQ(with_default(text)->DefaultValueExpr(), nullptr) << text;
  // An unterminated quote yields null instead of raising.
  EXPECT_EQ(ParseForDefaultValueExpression("'a"), nullptr);
}

}  // namespace
}  // namespace vov::testing
