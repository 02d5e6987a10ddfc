#pragma once
// DELETE FROM table-reference [WHERE condition]: deletes the table's rows that meet the
// condition, as one batch outside a transaction.

#include <memory>

#include "db/query/sql_statement.h"

namespace vov {

class SQLInternalSelect;

class SQLDelete : public SQLStatement {
 public:
  // Parses from the lexer's current command, cursor on DELETE.
  SQLDelete(Lexer& lexer, const StatementEnvironment& environment);
  ~SQLDelete() override;

  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;

  static std::unique_ptr<SQLStatement> Make(Lexer& lexer, const StatementEnvironment& environment);

 private:
  std::unique_ptr<SQLInternalSelect> internal_selecter_;
};

}  // namespace vov
