#pragma once
// The base of the statements that define tables: the table they name, the columns and indexes
// they state, and the reading of a list of column definitions and table constraints, which
// CREATE TABLE and ALTER TABLE ... ADD / MODIFY share.

#include <string>
#include <vector>

#include "db/query/ddl_field_defs.h"
#include "db/query/ddl_parser.h"
#include "db/query/sql_statement.h"
#include "db/query/sql_table_reference.h"

namespace vov {

class DDLTableManipulation : public SQLStatement {
 public:
  DDLTableManipulation(Lexer& lexer, const StatementEnvironment& environment)
      : SQLStatement(lexer, environment), parser_(lexer) {}

  const SQLTableReference& Reference() const { return reference_; }
  const SQLFieldDefs& FieldDefs() const { return sql_field_defs_; }
  const std::vector<SQLIndex>& Indexes() const { return indexes_; }

 protected:
  // "( element {, element} )" from the cursor: column definitions into the field definitions,
  // PRIMARY KEY / [UNIQUE] INDEX constraints and one-column PRIMARY / UNIQUE into the indexes.
  void ParseElementList();
  void ParseTable();  // the table reference, with the codes of these statements

  DDLParser parser_;
  SQLTableReference reference_;
  SQLFieldDefs sql_field_defs_;
  std::vector<SQLIndex> indexes_;

 private:
  void ParseElement();
  void ParseColumn();
  void ParseAutoincOptions(SQLFieldDef& def);
  void ParseColumnOptions(SQLFieldDef& def);
  void ParseDefault(SQLFieldDef& def);
  // After PRIMARY [KEY] or [UNIQUE] INDEX: [name] ( index-column {, index-column} ).
  void ParseIndexConstraint(SQLIndex index);
};

// "( index-column {, index-column} )" where an index column is a name followed by any of ASC,
// DESC, CASE, NOCASE (the last of each pair wins). CREATE INDEX allows PASSWORD 'pw' among
// them when `password` is given.
std::vector<SQLIndexField> ParseIndexColumns(DDLParser& parser, std::string* password = nullptr);

}  // namespace vov
