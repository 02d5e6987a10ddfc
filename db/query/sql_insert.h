#pragma once
// INSERT INTO [MEMORY] name [. name] [PASSWORD 'password'] [(column {, column})] followed by
// VALUES (value {, value}) {, (...)} or by [(] SELECT ... [)]. Outside a transaction the
// statement is all or nothing: a row that fails takes the rows before it back with it.

#include <QByteArray>
#include <memory>
#include <string>
#include <vector>

#include "db/query/sql_statement.h"
#include "db/query/sql_table_reference.h"
#include "db/sql/token.h"

namespace vov {

class Expression;
class InsertSelectSource;
class Table;
namespace framework {
class DataSet;
}

class SQLInsert : public SQLStatement {
 public:
  // Parses from the lexer's current command, cursor on INSERT.
  SQLInsert(Lexer& lexer, const StatementEnvironment& environment);
  ~SQLInsert() override;

  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;

  static std::unique_ptr<SQLStatement> Make(Lexer& lexer, const StatementEnvironment& environment);

 private:
  void Parse();
  void ParseValues();
  void InsertValues(Table& table);
  void InsertSelected(Table& table, framework::DataSet& rows);
  // Deletes the rows this run posted where giving up the batch did not.
  void TakeBack(Table& table) noexcept;

  SQLTableReference reference_;
  std::vector<std::string> field_names_;
  std::vector<std::vector<std::unique_ptr<Expression>>> field_values_;  // one list per row
  std::unique_ptr<InsertSelectSource> internal_selecter_;
  Token select_position_;  // where the SELECT begins
  std::vector<QByteArray> posted_;  // bookmarks of this run's rows, where TakeBack needs them
  bool keep_posted_ = false;        // a memory table outside a transaction
};

}  // namespace vov
