#pragma once
// ALTER TABLE table ADD ( elements ) | DROP column {, column} | MODIFY ( elements ) |
// RENAME [COLUMN] old TO new | RENAME TO newname; and RENAME [TABLE] table TO newname.
// Column changes rebuild the table, keeping every row's values of the columns that stay.

#include <string>
#include <vector>

#include "db/query/ddl_table_manipulation.h"

namespace vov {

class Table;

enum class AlterType { Add, Drop, Modify, RenameColumn, RenameTable };

class DDLAlterTable : public DDLTableManipulation {
 public:
  // Parses from the cursor on ALTER; both must outlive the statement.
  DDLAlterTable(Lexer& lexer, const StatementEnvironment& environment);
  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;

  AlterType GetAlterType() const { return alter_type_; }

 protected:
  // For RENAME TABLE, which parses itself.
  struct RenameOnly {};
  DDLAlterTable(Lexer& lexer, const StatementEnvironment& environment, RenameOnly)
      : DDLTableManipulation(lexer, environment) {}

  AlterType alter_type_ = AlterType::Add;
  std::vector<std::string> drop_column_names_;
  std::vector<std::string> rename_column_old_names_;
  std::vector<std::string> rename_column_new_names_;
  std::string new_table_name_;

 private:
  void Apply(Table& table);
  void ApplyAdd(Table& table);
  void ApplyDrop(Table& table);
  void ApplyModify(Table& table);
};

class DDLRenameTable : public DDLAlterTable {
 public:
  // Parses from the cursor on RENAME; both must outlive the statement.
  DDLRenameTable(Lexer& lexer, const StatementEnvironment& environment);
};

}  // namespace vov
