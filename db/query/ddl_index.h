#pragma once
// CREATE [UNIQUE] INDEX name ON table ( index-column {, index-column} ) and
// DROP INDEX [file .] table . index.

#include <string>
#include <vector>

#include "db/query/ddl_field_defs.h"
#include "db/query/ddl_parser.h"
#include "db/query/sql_statement.h"
#include "db/query/sql_table_reference.h"

namespace vov {

class DDLCreateIndex : public SQLStatement {
 public:
  // Parses from the cursor on CREATE; both must outlive the statement.
  DDLCreateIndex(Lexer& lexer, const StatementEnvironment& environment);
  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;

  const SQLIndex& Index() const { return index_; }
  const SQLTableReference& Reference() const { return reference_; }

 private:
  SQLIndex index_;
  SQLTableReference reference_;
};

class DDLDropIndex : public SQLStatement {
 public:
  // Parses from the cursor on DROP; both must outlive the statement.
  DDLDropIndex(Lexer& lexer, const StatementEnvironment& environment);
  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;

  const std::string& IndexName() const { return index_name_; }
  const SQLTableReference& Reference() const { return reference_; }

 private:
  std::string index_name_;
  SQLTableReference reference_;
};

}  // namespace vov
