#pragma once
// A SELECT as read from its tokens: the select list, the FROM tree, the conditions and the
// clauses after them. The operator tree takes parts of it over while it is built, so a build
// reads the statement's tokens again into a fresh copy (the statement keeps where its tokens
// start).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/query/sql_statement.h"
#include "db/query/sql_table_reference.h"
#include "db/sql/ao.h"
#include "db/sql/ao_join.h"
#include "db/sql/expression.h"

namespace vov {

class Lexer;
class SQLUnion;

struct SortSpecification {
  std::string table_name;
  std::string column_name;
  bool descending = false;
};

enum class TableType : uint8_t { Table, JoinedTable, SubQuery };

// One FROM item; successive joins nest to the left.
struct FromItem {
  TableType table_type = TableType::Table;
  SQLTableReference reference;  // a table; its alias also names a subquery's output
  bool natural_join = false;
  JoinType join_type = JoinType::Cross;
  std::unique_ptr<FromItem> left;
  std::unique_ptr<FromItem> right;
  std::vector<std::string> using_fields;
  std::unique_ptr<Expression> on_condition;  // none without ON
  std::unique_ptr<SQLUnion> sub_query;

  // This item's content moves into a new left child; `right` becomes the right child.
  void MakeJoin(std::unique_ptr<FromItem> right_node, JoinType type, bool natural,
                std::vector<std::string> fields, std::unique_ptr<Expression> on);
};

// Where a select item's expression stands among the tokens, to read it again in place of a
// reference to its alias.
struct TokenRange {
  int32_t first = -1;  // token number of its first token
  int32_t end = -1;    // one past its last
};

struct SelectParts {
  bool distinct = false;
  int32_t top_row_count = -1;
  int32_t first_row_no = -1;
  bool all_fields = false;
  SelectList select_list;
  std::vector<TokenRange> item_ranges;  // per select item
  std::vector<bool> duplicated;         // per select item: repeats an earlier column
  std::string into_database;
  std::string into_table;
  bool into_memory = false;
  bool into_immediate = false;
  std::vector<std::unique_ptr<FromItem>> from;
  std::unique_ptr<Expression> where;
  std::vector<JoinField> group_by;
  std::unique_ptr<Expression> having;
  std::vector<SortSpecification> order_by;
};

// Reads a SELECT from the lexer's cursor (on SELECT) and leaves the cursor after it.
// Subqueries of its conditions and FROM are parsed into statements of `environment`.
SelectParts ParseSelect(Lexer& lexer, const StatementEnvironment& environment);

// Reads ORDER BY's specifications (the cursor on ORDER) into `sorts`; false when the cursor
// is not on ORDER.
bool ParseOrderBy(Lexer& lexer, std::vector<SortSpecification>& sorts);

// "Token '%s' expected, but '%s' found at line %d, column %d" and its relatives.
[[noreturn]] void RaiseTokenExpected(int32_t code, const char* expected, const Token& found);
[[noreturn]] void RaiseExpected(int32_t code, const char* what, const Token& found);
// The text of a token as messages show it: empty at the end of the command.
std::string FoundText(const Token& token);

}  // namespace vov
