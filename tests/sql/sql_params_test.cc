/*
 * Covers SQLParams lookups and indexing. Name lookup ignores case, also beyond ASCII, and returns
 * the first match when names repeat. Item throws std::out_of_range with the bad index in its
 * message.
 */
#include "db/sql/sql_params.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vov {
namespace {

TEST(SqlParamsTest, NamesMatchIgnoringCaseFirstWins) {
  SQLParams params;
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(params.GetParamByName("a"), nullptr);
  SQLParam* a = params.AddCreated();
  // A new parameter has Unknown type and stays null until a value is set.
  EXPECT_EQ(a->DataType(), BaseFieldType::Unknown);
  EXPECT_TRUE(a->IsNull());
  a->SetName("Name");
  a->SetAsInteger(1);
  SQLParam* b = params.AddCreated();
  b->SetName("NAME");
  SQLParam* c = params.AddCreated();
  c->SetName("\xC3\xA1rv\xC3\xADz");
  EXPECT_EQ(params.Count(), 3);
  EXPECT_EQ(params.GetParamByName("name"), a);
  EXPECT_EQ(params.GetParamByName("\xC3\x81RV\xC3\x8DZ"), c);
  EXPECT_EQ(params.GetParamByName("nam"), nullptr);
  EXPECT_EQ(&params.Item(1), b);
}

TEST(SqlParamsTest, ItemOutOfRangeAndClear) {
  SQLParams params;
  params.AddCreated();
  EXPECT_NO_THROW(params.Item(0));
  try {
    params.Item(1);
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (1)");
  }
  EXPECT_THROW(params.Item(-1), std::out_of_range);
  params.Clear();
  EXPECT_EQ(params.Count(), 0);
  EXPECT_THROW(params.Item(0), std::out_of_range);
}

}  // namespace
}  // namespace vov
