#pragma once
// CREATE TABLE [IF NOT EXISTS] table ( column definitions and table constraints ).

#include "db/query/ddl_table_manipulation.h"

namespace vov {

class DDLCreateTable : public DDLTableManipulation {
 public:
  // Parses from the cursor on CREATE; both must outlive the statement.
  DDLCreateTable(Lexer& lexer, const StatementEnvironment& environment);
  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;

  bool CreateIfNotExists() const { return create_if_not_exists_; }

 private:
  bool create_if_not_exists_ = false;
};

// What a failure of a table operation said, for the statement's own error.
std::string MessageOf(const std::exception& e);

}  // namespace vov
