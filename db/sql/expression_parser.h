#pragma once
// The parser of expressions over the lexer's tokens: search conditions and value expressions.
// Binding tighter to looser: sign, * /, + -, ||, comparisons and predicates, IS tests, NOT,
// AND, OR. Nesting is bounded, so hostile text raises an error instead of exhausting the stack.

#include <functional>
#include <memory>
#include <string>

#include "db/sql/expr_nodes.h"
#include "db/sql/lexer.h"

namespace vov {

// What the parser needs from the statement layer; either may be missing, and text that needs
// it is then refused.
struct ExpressionParseContext {
  // Parses the SELECT at the lexer's cursor (leaving the cursor after it) into its rows.
  std::function<std::unique_ptr<SubqueryRows>(Lexer&)> subquery;
  // LASTAUTOINC(table [MEMORY], column): the column's type and a reader of its last value.
  std::function<ExprNodePtr(const std::string& table, bool in_memory, const std::string& column)>
      last_autoinc;
};

class ExpressionParser {
 public:
  static constexpr int kMaxDepth = 200;

  // The lexer must outlive the parser; its current command and cursor are used.
  explicit ExpressionParser(Lexer& lexer, ExpressionParseContext context = {});

  // A search condition from the cursor; stops at the first token that continues nothing.
  // 30118 at the end of the command, 30066 when no condition starts here.
  ExprNodePtr ParseCondition();
  // One value expression; 30136 at the end of the command.
  ExprNodePtr ParseValue();

 private:
  ExprNodePtr Or();
  ExprNodePtr And();
  ExprNodePtr Not();
  ExprNodePtr TruthTest();
  ExprNodePtr Predicate();
  ExprNodePtr RowPredicate();
  void RowItems(ExprNode& node, size_t width);
  ExprNodePtr ValueExpr();
  ExprNodePtr Concat();
  ExprNodePtr Sum();
  ExprNodePtr Term();
  ExprNodePtr Chain(DataOperator node_op, const char* first_symbol, DataOperator first_op,
                    const char* second_symbol, DataOperator second_op,
                    ExprNodePtr (ExpressionParser::*operand)());
  ExprNodePtr Signed();
  ExprNodePtr Primary();
  ExprNodePtr Function(ReservedWord word);
  ExprNodePtr CaseExpr();
  ExprNodePtr CastExpr();
  ExprNodePtr Subquery(bool one_field, bool one_row);

  const Token& Peek(int ahead = 0) const { return lexer_.Peek(ahead); }
  void Advance();
  bool IsWord(ReservedWord w, int ahead = 0) const;
  bool IsSymbol(const char* s, int ahead = 0) const;
  bool AcceptWord(ReservedWord w);
  bool AcceptSymbol(const char* s);
  void ExpectWord(ReservedWord w);
  void ExpectToken(TokenType type, const char* text);
  [[noreturn]] void Expected(int32_t code, const std::string& what) const;
  std::string Found() const;
  bool AtStartOfSelect() const;

  Lexer& lexer_;
  ExpressionParseContext context_;
  int depth_ = 0;
  struct DepthGuard {
    explicit DepthGuard(ExpressionParser& p);
    ~DepthGuard() { --p_.depth_; }
    ExpressionParser& p_;
  };
};

// The advanced type a type name of SQL stands for (first row of the type table), Unknown when
// none.
AdvancedFieldType SQLTypeNameToAdvanced(const std::string& name);

}  // namespace vov
