#pragma once
// UPDATE table-reference SET column = value {, column = value} [WHERE condition], or the row
// form SET (column {, column}) = (SELECT ...): walks the table's rows that meet the condition
// and changes each through a table component. Every value of a row is computed from the row as
// it was before the statement touched it, so SET a = b, b = a swaps.

#include <QByteArray>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/variant.h"
#include "db/query/sql_statement.h"
#include "db/query/sql_table_reference.h"
#include "db/sql/token.h"

namespace vov {

class Expression;
class SQLInternalSelect;
class SubqueryRows;
class Table;

class SQLUpdate : public SQLStatement {
 public:
  // Parses from the lexer's current command, cursor on UPDATE.
  SQLUpdate(Lexer& lexer, const StatementEnvironment& environment);
  ~SQLUpdate() override;

  // Outside a transaction the table is write-locked and the changes are one batch, retried as a
  // whole after a failure; inside one, the transaction isolates and undoes them.
  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;

  static std::unique_ptr<SQLStatement> Make(Lexer& lexer, const StatementEnvironment& environment);

 private:
  void Parse();
  void ParseAssignments();
  void ParseRowAssignment();
  // Changes every row the internal select shows; counts them.
  void RowLoop(Table& result, Table& table);
  // Puts back the old values of the rows a failed run changed where giving up the batch did
  // not (memory tables).
  void TakeBack(Table& table) noexcept;

  SQLTableReference reference_;
  std::vector<std::string> field_names_;
  std::vector<std::unique_ptr<Expression>> field_values_;  // one per name, or none in row form
  std::unique_ptr<SubqueryRows> row_values_;               // the row form's SELECT
  Token row_position_;                                     // where that SELECT begins
  std::unique_ptr<SQLInternalSelect> internal_selecter_;
  struct OldRow {
    QByteArray bookmark;
    std::vector<Variant> values;  // of field_names_, before the change
  };
  std::vector<OldRow> changed_;  // memory tables only, in the order changed
};

}  // namespace vov
