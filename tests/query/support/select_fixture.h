#pragma once
// SELECT statements run on small tables of a real database file: tables made from text rows,
// a statement's result read back as text ("1|abc|NULL" per row) with its column names, and a
// statement's error as its code and message.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/components/table.h"
#include "db/query/sql_union.h"
#include "db/sql/lexer.h"
#include "tests/components/support/components_fixture.h"

namespace vov::testing {

// A column as "NAME:I" (Integer), "NAME:S" (String(20)), "NAME:F" (Float), "NAME:B" (BLOB,
// filled with the text's bytes) or "NAME:M" (memo).
using Columns = std::vector<std::string>;
// Cells as text; "NULL" leaves the cell null.
using TextRows = std::vector<std::vector<std::string>>;

struct QueryResult {
  std::vector<std::string> header;
  std::vector<std::string> rows;
  bool read_only = false;
};

class SelectTest : public ComponentsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes and fills a table in the file, or in memory.
  void MakeTable(const std::string& name, const Columns& columns, const TextRows& rows,
                 bool in_memory = false, const std::string& indexed_column = "");
  // Parses a statement (it lives until the test ends).
  SQLUnion& Prepare(const std::string& sql);
  QueryResult Run(const std::string& sql, bool request_live = false);
  // Runs and gives the rows sorted, for results whose order SQL leaves open.
  std::vector<std::string> Sorted(const std::string& sql);
  // The code and message of what parsing or running raises; {0, ""} when nothing.
  std::pair<int32_t, std::string> ErrorOf(const std::string& sql, bool request_live = false);
  // The rows of a table as the table component reads them, sorted.
  std::vector<std::string> TableRows(const std::string& name, bool in_memory = false);
  static QueryResult Read(SQLUnion& statement, bool read_only);

  StatementEnvironment Environment() { return {database.get(), false}; }

  std::unique_ptr<Database> database;
  std::vector<std::unique_ptr<Lexer>> lexers;
  std::vector<std::unique_ptr<SQLUnion>> statements;
};

}  // namespace vov::testing
