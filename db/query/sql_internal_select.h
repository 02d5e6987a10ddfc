#pragma once
// The SELECT * FROM a table [WHERE condition] that UPDATE and DELETE walk: its result is the
// table itself, opened through a table component with the WHERE condition as its SQL filter, so
// that every row it shows can be reached by bookmark and changed.

#include <cstdint>
#include <memory>
#include <string>

#include "db/query/sql_statement.h"
#include "db/query/sql_table_reference.h"

namespace vov {

class ExprNode;
class Expression;
class Lexer;
class Table;

// Columns qualified by `alias` name `table` instead, as the table's cursor knows them.
std::unique_ptr<ExprNode> UnaliasColumns(std::unique_ptr<ExprNode> node, const std::string& alias,
                                         const std::string& table);

class SQLInternalSelect {
 public:
  // Parses the whole statement of `statement` (its current command), which it keeps; tokens
  // after the condition raise 20260.
  SQLInternalSelect(const StatementEnvironment& environment, std::unique_ptr<Lexer> statement);
  // Reads "SELECT * FROM table-reference [WHERE condition]" from `lexer`'s cursor and leaves
  // the cursor after it; `lexer` must outlive this object.
  SQLInternalSelect(const StatementEnvironment& environment, Lexer& lexer);
  ~SQLInternalSelect();
  SQLInternalSelect(const SQLInternalSelect&) = delete;
  SQLInternalSelect& operator=(const SQLInternalSelect&) = delete;

  // Opens the result afresh (closing an earlier one), on its first row.
  Table& Open();
  // The open result; null before Open.
  Table* Result() { return result_.get(); }
  void Close();
  const SQLTableReference& Reference() const { return reference_; }

  // UPDATE's select: select * from <reference> followed by the tokens of `source`'s current
  // command from `where_token_no` to its end (-1: none), parameter values carried over.
  static std::unique_ptr<Lexer> SelectLexer(const SQLTableReference& reference,
                                            const Lexer& source, int32_t where_token_no);
  // DELETE's select: select * followed by the tokens of `source`'s current command from
  // `from_token_no` on; the two new tokens stand where `source`'s first token stood.
  static std::unique_ptr<Lexer> SelectLexer(const Lexer& source, int32_t from_token_no);

 private:
  class WhereFilter;

  // Reads select * from reference [where ...] at the lexer's cursor.
  void Parse(Lexer& lexer);
  // The WHERE condition, parsed again from its tokens, over the table's own column names.
  std::unique_ptr<Expression> ParseCondition();

  const StatementEnvironment& environment_;
  std::unique_ptr<Lexer> own_lexer_;  // the rebuilt statement, when made from another's tokens
  Lexer* lexer_ = nullptr;            // where the condition's tokens are
  int32_t command_no_ = 0;
  int32_t condition_token_no_ = -1;  // first token after WHERE; -1: no condition
  SQLTableReference reference_;
  std::unique_ptr<ReferencedDatabase> database_;
  std::unique_ptr<WhereFilter> filter_;
  std::unique_ptr<Table> result_;
};

}  // namespace vov
