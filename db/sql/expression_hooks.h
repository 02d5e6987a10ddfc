#pragma once
// Expressions where the lower layers ask for them: a cursor's filter text, Locate on key
// values, a one-field condition, and field default values that are expressions ('N', SYSDATE).

#include <memory>
#include <string>
#include <vector>

#include "db/engine/cursor.h"
#include "db/engine/field_def.h"
#include "db/sql/expression.h"

namespace vov {

// A boolean expression over `cursor`'s fields from filter text. Blank text raises 30119; text
// after the condition raises 30066. With partial_key a string constant compared with a column
// may end in "*": only the text before it is compared.
std::unique_ptr<Expression> ParseForFilter(Cursor& cursor, const std::string& filter,
                                           bool case_insensitive, bool partial_key);
// field1 = value1 AND field2 = value2 ..., with nulls equal to nulls. Fields are separated by
// ";"; a count of values that differs raises 30112.
std::unique_ptr<Expression> ParseForLocate(Cursor& cursor, const std::string& field_names,
                                           const std::vector<Variant>& key_values,
                                           bool case_insensitive, bool partial_key);
// One comparison `field op value` ("=", "<>", "<", ">", "<=", ">="), nulls equal to nulls.
std::unique_ptr<Expression> ParseForIsAnyRecordMatchCondition(Cursor& cursor,
                                                              const std::string& field_name,
                                                              const std::string& op,
                                                              const Variant& value);
// A default value's text as an expression of no fields, exactly one value and nothing after
// it; null when it is no such expression.
std::unique_ptr<Expression> ParseForDefaultValueExpression(const std::string& text);

// The expressions of one cursor, for the cursor's filter and search operations.
class SqlCursorExpressions : public CursorExpressionBuilder {
 public:
  // The cursor must outlive this object and every expression it builds.
  explicit SqlCursorExpressions(Cursor& cursor) : cursor_(cursor) {}
  std::shared_ptr<ScanExpression> BuildFilter(const std::string& filter_text,
                                              bool case_insensitive, bool partial_key) override;
  std::shared_ptr<ScanExpression> BuildLocate(const std::string& key_fields,
                                              const std::vector<Variant>& key_values,
                                              bool case_insensitive, bool partial_key) override;
  std::shared_ptr<ScanExpression> BuildFieldCondition(const std::string& field_name,
                                                      const std::string& op,
                                                      const Variant& value) override;

 private:
  Cursor& cursor_;
};

// Makes field definitions read default texts as expressions. Idempotent.
void InstallDefaultValueExpressions();

}  // namespace vov
