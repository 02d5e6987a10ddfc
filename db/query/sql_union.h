#pragma once
// A query expression: SELECTs combined by UNION, EXCEPT (MINUS) and INTERSECT, with ALL and
// CORRESPONDING [BY (...)], and an ORDER BY of the whole. Every statement that begins with
// SELECT or "(" is one; a lone SELECT is its only node.

#include <memory>
#include <string>
#include <vector>

#include "db/query/sql_cursor_command.h"
#include "db/query/sql_select.h"
#include "db/sql/ao_union.h"

namespace vov {

struct QueryExprNode {
  enum class Type : uint8_t { Select, Union, Except, Intersect };
  Type node_type = Type::Select;
  std::unique_ptr<QueryExprNode> left;
  std::unique_ptr<QueryExprNode> right;
  bool all = false;
  bool corresponding = false;
  std::vector<std::string> corresponding_fields;
  std::unique_ptr<SQLSelect> select_command;  // Type::Select

  // The node's content moves into a new left child; it becomes `type` over that and `right`.
  void AddNode(Type type, std::unique_ptr<QueryExprNode> right_node, bool is_all,
               bool is_corresponding, std::vector<std::string> column_list);
  bool AllConditionsApplied() const;
  bool HasInto() const;
};

class SQLUnion : public SQLCursorCommand {
 public:
  // Reads the query expression at the lexer's cursor and leaves the cursor after it; both
  // must outlive the statement.
  SQLUnion(Lexer& lexer, const StatementEnvironment& environment);

  std::unique_ptr<AO> BuildAOTree(StatementTables& tables, bool request_live,
                                  AO* parent_query_ao,
                                  bool allow_not_applied_conditions) override;
  bool AllConditionsApplied() const override;
  bool HasInto() const override { return root_->HasInto(); }

 private:
  std::unique_ptr<QueryExprNode> ParseExpression();
  std::unique_ptr<QueryExprNode> Term();
  std::unique_ptr<QueryExprNode> Primary();
  void TakeIntoFrom(SQLSelect& select);
  void SetOperation(bool& all, bool& corresponding, std::vector<std::string>& fields);
  std::unique_ptr<AO> Build(QueryExprNode& node, StatementTables& tables, AO* parent_query_ao,
                            bool allow_not_applied_conditions);

  std::unique_ptr<QueryExprNode> root_;
};

// Makes a statement of a whole query expression, for the processor.
std::unique_ptr<SQLStatement> MakeSelectStatement(Lexer& lexer,
                                                  const StatementEnvironment& environment);

}  // namespace vov
