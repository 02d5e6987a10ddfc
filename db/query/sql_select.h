#pragma once
// One SELECT: its syntax, and the operator tree that answers it.

#include <memory>
#include <vector>

#include "db/query/sql_cursor_command.h"
#include "db/query/sql_select_parts.h"

namespace vov {

class SQLSelect : public SQLCursorCommand {
 public:
  // Reads the SELECT at the lexer's cursor and leaves the cursor after it; both must outlive
  // the statement.
  SQLSelect(Lexer& lexer, const StatementEnvironment& environment);

  std::unique_ptr<AO> BuildAOTree(StatementTables& tables, bool request_live,
                                  AO* parent_query_ao,
                                  bool allow_not_applied_conditions) override;
  bool AllConditionsApplied() const override { return all_conditions_applied_; }

  // Gives the statement's ORDER BY to the caller (a query expression orders its whole result
  // by the last SELECT's ORDER BY).
  std::vector<SortSpecification> TakeOrderBy() { return std::move(order_by_); }
  bool HasOrderBy() const { return !order_by_.empty(); }

 private:
  // The tokens read again from where the statement starts.
  SelectParts Reparse();
  std::unique_ptr<AO> BuildFrom(StatementTables& tables, FromItem& item, Expression* where,
                                AO* parent_query_ao);

  int32_t command_no_;
  int32_t first_token_;
  bool all_conditions_applied_ = true;
  bool subquery_not_applied_ = false;
};

}  // namespace vov
