#pragma once
// DROP TABLE [IF EXISTS] table, and TRUNCATE [TABLE] table, which keeps the table and its
// definition and deletes every row.

#include "db/query/ddl_table_manipulation.h"

namespace vov {

class DDLDropTable : public DDLTableManipulation {
 public:
  // Parses from the cursor on DROP; both must outlive the statement.
  DDLDropTable(Lexer& lexer, const StatementEnvironment& environment);
  // A table that is not there is no error.
  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;
};

class DDLTruncateTable : public DDLTableManipulation {
 public:
  // Parses from the cursor on TRUNCATE; both must outlive the statement.
  DDLTruncateTable(Lexer& lexer, const StatementEnvironment& environment);
  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;
};

}  // namespace vov
