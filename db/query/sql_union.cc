/*
 * Parses a query expression by recursive descent. ParseExpression handles UNION and EXCEPT/MINUS,
 * Term handles INTERSECT so that it binds tighter, and Primary handles a parenthesised expression
 * or a single SELECT. The result is a tree of QueryExprNodes whose leaves own SQLSelect
 * statements. The constructor then reads a trailing ORDER BY, takes INTO from a lone SELECT or
 * rejects INTO in a compound, and may lift the last SELECT's ORDER BY. BuildAOTree turns the tree
 * bottom-up into AOUnion operators and applies the ordering on top.
 */
#include "db/query/sql_union.h"

#include "db/platform/exception.h"
#include "db/sql/lexer.h"
#include "db/sql/token.h"

namespace vov {

using TT = TokenType;
using W = ReservedWord;

void QueryExprNode::AddNode(Type type, std::unique_ptr<QueryExprNode> right_node, bool is_all,
                            bool is_corresponding, std::vector<std::string> column_list) {
  // The whole node, with its children and SELECT, moves into a new heap node that becomes the left
  // child. Resetting this node clears the old leaf's select_command and fields. Chained calls
  // therefore build left-deep trees: A UNION B UNION C becomes Union(Union(A, B), C).
  auto moved = std::make_unique<QueryExprNode>(std::move(*this));
  *this = QueryExprNode();
  node_type = type;
  left = std::move(moved);
  right = std::move(right_node);
  all = is_all;
  corresponding = is_corresponding;
  corresponding_fields = std::move(column_list);
}

bool QueryExprNode::AllConditionsApplied() const {
  // A leaf asks its SELECT; an inner node needs both sides, and AddNode always gives an inner node
  // both children.
  if (node_type == Type::Select) return select_command->AllConditionsApplied();
  return left->AllConditionsApplied() && right->AllConditionsApplied();
}

bool QueryExprNode::HasInto() const {
  if (node_type == Type::Select) return select_command->HasInto();
  return left->HasInto() || right->HasInto();
}

SQLUnion::SQLUnion(Lexer& lexer, const StatementEnvironment& environment)
    : SQLCursorCommand(lexer, environment) {
  // ParseExpression stops at the first token it cannot use, which is where ParseOrderBy looks for
  // a whole-expression ORDER BY.
  root_ = ParseExpression();
  ParseOrderBy(lexer, order_by_);
  // A lone SELECT's INTO settings become the statement's own.
  if (root_->node_type == QueryExprNode::Type::Select) {
    SQLSelect& select = *root_->select_command;
    TakeIntoFrom(select);
    return;
  }
  // In a compound, an INTO in any leaf, however deeply nested, is rejected.
  if (root_->HasInto())
    throw Exception(20272,
                    "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM "
                    "(select ... union select ...) instead");
  // The last SELECT's ORDER BY orders the whole result.
  if (order_by_.empty() && root_->right->node_type == QueryExprNode::Type::Select &&
      root_->right->select_command->HasOrderBy())
    order_by_ = root_->right->select_command->TakeOrderBy();
}

void SQLUnion::TakeIntoFrom(SQLSelect& select) {
  into_database_ = select.IntoDatabase();
  into_table_ = select.IntoTable();
  into_memory_ = select.IntoMemory();
  into_immediate_ = select.IntoImmediate();
}

// Reads the optional ALL, then CORRESPONDING, then BY (name, ...) in that order, appending the
// names to fields. CORRESPONDING without BY leaves fields empty. ALL placed after CORRESPONDING is
// not taken here and fails later where SELECT is expected.
void SQLUnion::SetOperation(bool& all, bool& corresponding, std::vector<std::string>& fields) {
  Token t;
  if (TokenIsReservedWord(lexer_.Peek(), W::All)) {
    all = true;
    lexer_.GetNextToken(t);
  }
  if (!TokenIsReservedWord(lexer_.Peek(), W::Corresponding)) return;
  corresponding = true;
  lexer_.GetNextToken(t);
  if (!TokenIsReservedWord(lexer_.Peek(), W::By)) return;
  lexer_.GetNextToken(t);
  if (lexer_.Peek().token_type != TT::LeftParenthesis)
    RaiseTokenExpected(30193, "(", lexer_.Peek());
  lexer_.GetNextToken(t);
  // Reads comma-separated names: BY (a, b) gives {a, b}. An empty list or a trailing comma raises
  // the field-name error.
  while (true) {
    if (!TokenIsName(lexer_.Peek())) RaiseExpected(30163, "Field name", lexer_.Peek());
    fields.push_back(NameOfToken(lexer_.Peek()));
    lexer_.GetNextToken(t);
    if (lexer_.Peek().token_type != TT::Comma) break;
    lexer_.GetNextToken(t);
  }
  if (lexer_.Peek().token_type != TT::RightParenthesis)
    RaiseTokenExpected(30193, ")", lexer_.Peek());
  lexer_.GetNextToken(t);
}

std::unique_ptr<QueryExprNode> SQLUnion::ParseExpression() {
  // A Term is read first, so INTERSECT groups before UNION: A UNION B INTERSECT C becomes Union(A,
  // Intersect(B, C)).
  std::unique_ptr<QueryExprNode> node = Term();
  while (true) {
    QueryExprNode::Type type;
    if (TokenIsReservedWord(lexer_.Peek(), W::Union)) {
      type = QueryExprNode::Type::Union;
    } else if (TokenIsReservedWord(lexer_.Peek(), W::Except) ||
               TokenIsReservedWord(lexer_.Peek(), W::Minus)) {
      type = QueryExprNode::Type::Except;
    } else {
      // Any other token ends the expression and is left for the caller, such as ORDER BY, a
      // closing parenthesis or the end.
      return node;
    }
    Token t;
    lexer_.GetNextToken(t);
    bool all = false, corresponding = false;
    std::vector<std::string> fields;
    SetOperation(all, corresponding, fields);
    // Term() runs before AddNode moves the node, so the right side is fully parsed first.
    node->AddNode(type, Term(), all, corresponding, std::move(fields));
  }
}

std::unique_ptr<QueryExprNode> SQLUnion::Term() {
  std::unique_ptr<QueryExprNode> node = Primary();
  // Repeated INTERSECTs are left-associative, as with UNION above.
  while (TokenIsReservedWord(lexer_.Peek(), W::Intersect)) {
    Token t;
    lexer_.GetNextToken(t);
    bool all = false, corresponding = false;
    std::vector<std::string> fields;
    SetOperation(all, corresponding, fields);
    node->AddNode(QueryExprNode::Type::Intersect, Primary(), all, corresponding,
                  std::move(fields));
  }
  return node;
}

std::unique_ptr<QueryExprNode> SQLUnion::Primary() {
  Token t;
  // A parenthesis restarts at the lowest precedence, so (A UNION B) INTERSECT C groups as written.
  if (lexer_.Peek().token_type == TT::LeftParenthesis) {
    lexer_.GetNextToken(t);
    std::unique_ptr<QueryExprNode> node = ParseExpression();
    if (lexer_.Peek().token_type != TT::RightParenthesis)
      RaiseTokenExpected(30194, ")", lexer_.Peek());
    lexer_.GetNextToken(t);
    return node;
  }
  if (!TokenIsReservedWord(lexer_.Peek(), W::Select)) {
    // The command counts as blank only if nothing has been consumed yet. An end after "(" or after
    // a set operator is reported as SELECT expected.
    if (lexer_.Peek().token_type == TT::None && lexer_.GetCurrentTokenNo() == 0)
      throw Exception(30155, "Blank SQL command");
    RaiseTokenExpected(30194, "SELECT", lexer_.Peek());
  }
  auto node = std::make_unique<QueryExprNode>();
  // SQLSelect reads itself from the shared lexer and leaves the cursor after its own clauses.
  node->select_command = std::make_unique<SQLSelect>(lexer_, environment_);
  return node;
}

bool SQLUnion::AllConditionsApplied() const { return root_->AllConditionsApplied(); }

std::unique_ptr<AO> SQLUnion::Build(QueryExprNode& node, StatementTables& tables,
                                    AO* parent_query_ao, bool allow_not_applied_conditions) {
  // Leaf SELECTs inside a compound are always built with request_live set to true, whatever the
  // caller asked for.
  if (node.node_type == QueryExprNode::Type::Select)
    return node.select_command->BuildAOTree(tables, true, parent_query_ao,
                                            allow_not_applied_conditions);
  std::unique_ptr<AO> left = Build(*node.left, tables, parent_query_ao,
                                   allow_not_applied_conditions);
  std::unique_ptr<AO> right = Build(*node.right, tables, parent_query_ao,
                                    allow_not_applied_conditions);
  // Union is the default, and the two checks pick the other operator types.
  UnionType type = UnionType::Union;
  if (node.node_type == QueryExprNode::Type::Except) type = UnionType::Except;
  if (node.node_type == QueryExprNode::Type::Intersect) type = UnionType::Intersect;
  // The operator gets the negated ALL flag, so without ALL the value passed is true.
  return std::make_unique<AOUnion>(std::move(left), std::move(right), type, parent_query_ao,
                                   node.corresponding, !node.all, node.corresponding_fields);
}

std::unique_ptr<AO> SQLUnion::BuildAOTree(StatementTables& tables, bool request_live,
                                          AO* parent_query_ao,
                                          bool allow_not_applied_conditions) {
  std::unique_ptr<AO> tree;
  // Only a lone SELECT receives the caller's request_live.
  if (root_->node_type == QueryExprNode::Type::Select) {
    tree = root_->select_command->BuildAOTree(tables, request_live, parent_query_ao,
                                              allow_not_applied_conditions);
  } else {
    tree = Build(*root_, tables, parent_query_ao, allow_not_applied_conditions);
  }
  // The statement's ORDER BY, possibly lifted from the last SELECT, is applied over the whole
  // tree.
  ApplyOrderBy(*tree, order_by_);
  return tree;
}

std::unique_ptr<SQLStatement> MakeSelectStatement(Lexer& lexer,
                                                  const StatementEnvironment& environment) {
  // Every statement that is read as a SELECT is wrapped in a SQLUnion, even a single SELECT.
  return std::make_unique<SQLUnion>(lexer, environment);
}

}  // namespace vov
