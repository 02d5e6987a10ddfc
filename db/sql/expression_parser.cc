/*
 * Parses the lexer's tokens into an expression tree by recursive descent, one method per
 * precedence level. The boolean levels run Or, And, Not, TruthTest and Predicate; the value levels
 * run Concat, Sum, Term, Signed, Primary and Function, and each level calls the next one for its
 * operands. Every method shares one position, the lexer's current token number: Peek reads at it,
 * Advance moves it, and Predicate and RowPredicate save and restore it to try a reading and back
 * out. DepthGuard counts nesting at the recursive levels, and its error is the only one that
 * escapes those backtracking attempts. Subqueries and LASTAUTOINC are handed to callbacks in the
 * parse context, and each raises an error when its callback is absent.
 */
#include "db/sql/expression_parser.h"

#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"
#include "db/sql/expr_errors.h"
#include "db/sql/sql_literal.h"

namespace vov {

namespace {

using D = DataOperator;
using W = ReservedWord;
using TT = TokenType;

// Pairs a reserved word with the operator its node is built with; Function scans the three tables
// below in turn and stops at the first entry whose word matches.
struct FunctionOp {
  W word;
  D op;
};

constexpr FunctionOp kNumericFunctions[] = {
    {W::Abs, D::VOV},     {W::Acos, D::ACOS}, {W::Asin, D::ASIN}, {W::Atan, D::ATAN},
    {W::Ceil, D::CEIL},   {W::Cos, D::COS},   {W::Exp, D::EXP},   {W::Floor, D::FLOOR},
    {W::Log, D::LOG},     {W::Rand, D::RAND}, {W::Sign, D::SIGN}, {W::Sin, D::SIN},
    {W::Sqr, D::SQR},     {W::Sqrt, D::SQRT},
};
constexpr FunctionOp kStringFunctions[] = {
    {W::Upper, D::UPPER}, {W::Lower, D::LOWER}, {W::Trim, D::TRIM},
    {W::Ltrim, D::LTRIM}, {W::Rtrim, D::RTRIM}, {W::Length, D::LENGTH},
};
constexpr FunctionOp kAggregates[] = {
    {W::Count, D::COUNT}, {W::Sum, D::SUM}, {W::Avg, D::AVG}, {W::Min, D::MIN}, {W::Max, D::MAX},
};

struct SymbolOp {
  const char* symbol;
  D op;
};
// Predicate and RowPredicate test the current token against each entry in this order and take the
// first that matches.
constexpr SymbolOp kComparisonSymbols[] = {
    {"=", D::EQ}, {"<>", D::NE}, {"<=", D::LE}, {">=", D::GE}, {"<", D::LT}, {">", D::GT},
};

// Rounding modes accepted as ROUND's optional third argument; the word that matches selects the
// mode set on the node.
constexpr std::pair<W, RoundMode> kRoundModes[] = {
    {W::Halfeven, RoundMode::HalfEven}, {W::Halfpos, RoundMode::HalfPos},
    {W::Halfneg, RoundMode::HalfNeg},   {W::Halfdown, RoundMode::HalfDown},
    {W::Halfup, RoundMode::HalfUp},     {W::Rndneg, RoundMode::RndNeg},
    {W::Rndpos, RoundMode::RndPos},     {W::Rnddown, RoundMode::RndDown},
    {W::Rndup, RoundMode::RndUp},
};

// Leaf node holding a literal value; Binary and Unary below attach their children in order and
// return the same node, so calls can nest.
ExprNodePtr Const(Variant v) { return std::make_unique<ConstNode>(std::move(v)); }

ExprNodePtr Binary(ExprNodePtr node, ExprNodePtr a, ExprNodePtr b) {
  node->AddChild(std::move(a));
  node->AddChild(std::move(b));
  return node;
}

ExprNodePtr Unary(ExprNodePtr node, ExprNodePtr a) {
  node->AddChild(std::move(a));
  return node;
}

// A token can name a field or table when it is a BracketedString, a delimited String, or a String
// starting with a letter, '_' or a byte of 0x80 or more, so non-ASCII UTF-8 names pass. Symbols
// such as "+" also arrive as String tokens, and the first-character test keeps them out. An empty
// undelimited String is no name; "_id" passes and "1a" does not.
bool IsName(const Token& t) {
  return t.token_type == TT::String ? (t.delimited || (!t.text.empty() &&
                                                       (std::isalpha(static_cast<unsigned char>(t.text[0])) ||
                                                        t.text[0] == '_' ||
                                                        static_cast<unsigned char>(t.text[0]) >= 0x80)))
                                    : t.token_type == TT::BracketedString;
}

}  // namespace

// Case-insensitive linear search of the field type table. Unknown comes back when no row matches,
// and CastExpr turns that into an error.
AdvancedFieldType SQLTypeNameToAdvanced(const std::string& name) {
  const SqlFieldType* rows = FieldTypeTable();
  for (int i = 0; i < kFieldTypeTableSize; ++i)
    if (SameNameIgnoringCase(rows[i].sql_name, name)) return rows[i].advanced;
  return AdvancedFieldType::Unknown;
}

// A constructor that throws gets no destructor call, so the increment is undone here before
// throwing to keep the counter balanced. At depth kMaxDepth the next guard raises it to kMaxDepth
// + 1, puts it back to kMaxDepth and throws kExpressionTooDeep.
ExpressionParser::DepthGuard::DepthGuard(ExpressionParser& p) : p_(p) {
  if (++p_.depth_ > kMaxDepth) {
    --p_.depth_;
    const Token& t = p_.Peek();
    throw Exception(err::kExpressionTooDeep, "Expression nested too deeply at line %d, column %d",
                    {int64_t{t.line_num}, int64_t{t.column_num}});
  }
}

ExpressionParser::ExpressionParser(Lexer& lexer, ExpressionParseContext context)
    : lexer_(lexer), context_(std::move(context)) {}

// The lexer's token number is the parser's only position, which is why saving and setting it is
// enough to backtrack.
void ExpressionParser::Advance() { lexer_.SetCurrentTokenNo(lexer_.GetCurrentTokenNo() + 1); }

bool ExpressionParser::IsWord(ReservedWord w, int ahead) const {
  return TokenIsReservedWord(Peek(ahead), w);
}

bool ExpressionParser::IsSymbol(const char* s, int ahead) const {
  return TokenIsSymbol(Peek(ahead), s);
}

bool ExpressionParser::AcceptWord(ReservedWord w) {
  if (!IsWord(w)) return false;
  Advance();
  return true;
}

bool ExpressionParser::AcceptSymbol(const char* s) {
  if (!IsSymbol(s)) return false;
  Advance();
  return true;
}

// Text of the current token for error messages, or "end of command" when input is exhausted.
std::string ExpressionParser::Found() const {
  const Token& t = Peek();
  return t.token_type == TT::None ? std::string("end of command") : t.text;
}

// Always throws. Callers rely on this and go on as if the token had been found, for example
// TruthTest's last branch, which leaves `test` unset.
void ExpressionParser::Expected(int32_t code, const std::string& what) const {
  const Token& t = Peek();
  throw Exception(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                  {what, Found(), int64_t{t.line_num}, int64_t{t.column_num}});
}

void ExpressionParser::ExpectWord(ReservedWord w) {
  if (!AcceptWord(w)) Expected(err::kTokenExpected, std::string(ReservedWordText(w)));
}

// Checks only the token type; `text` is used just for the message.
void ExpressionParser::ExpectToken(TokenType type, const char* text) {
  if (Peek().token_type != type) Expected(err::kTokenExpected, text);
  Advance();
}

// Skips over any run of "(" without consuming it, so "((SELECT" counts as well. This is used to
// tell a subquery from a parenthesised value or row.
bool ExpressionParser::AtStartOfSelect() const {
  int i = 0;
  while (Peek(i).token_type == TT::LeftParenthesis) ++i;
  return IsWord(W::Select, i);
}

// Entry point for a boolean condition. Empty input gets its own error code. Parsing stops at the
// first token it cannot use and leaves that token unread.
ExprNodePtr ExpressionParser::ParseCondition() {
  if (Peek().token_type == TT::None) {
    const Token& t = Peek();
    throw Exception(err::kUnexpectedEnd, "Unexpected end of SQL command found at line %d, column %d",
                    {int64_t{t.line_num}, int64_t{t.column_num}});
  }
  return Or();
}

// Entry point for a value, with its own end-of-input code; like ParseCondition, it leaves any
// trailing tokens unread.
ExprNodePtr ExpressionParser::ParseValue() {
  if (Peek().token_type == TT::None) {
    const Token& t = Peek();
    throw Exception(err::kValueUnexpectedEnd,
                    "Unexpected end of SQL command found at line %d, column %d",
                    {int64_t{t.line_num}, int64_t{t.column_num}});
  }
  return ValueExpr();
}

ExprNodePtr ExpressionParser::Or() {
  DepthGuard guard(*this);
  ExprNodePtr first = And();
  // A single operand is returned as it is, so a plain condition gets no OR node.
  if (!IsWord(W::Or)) return first;
  // One n-ary node: a long chain must not become a deep tree.
  auto node = std::make_unique<BooleanNode>(D::OR);
  node->AddChild(std::move(first));
  while (AcceptWord(W::Or)) node->AddChild(And());
  return node;
}

// Builds the same flat node for AND over Not operands. AND binds tighter than OR, so "a OR b AND
// c" gives OR(a, AND(b, c)).
ExprNodePtr ExpressionParser::And() {
  ExprNodePtr first = Not();
  if (!IsWord(W::And)) return first;
  auto node = std::make_unique<BooleanNode>(D::AND);
  node->AddChild(std::move(first));
  while (AcceptWord(W::And)) node->AddChild(Not());
  return node;
}

// Each NOT wraps what follows, so "NOT NOT x" gives two nested nodes; the guard bounds long runs
// of NOT.
ExprNodePtr ExpressionParser::Not() {
  DepthGuard guard(*this);
  if (AcceptWord(W::Not)) return Unary(std::make_unique<BooleanNode>(D::NOT), Not());
  return TruthTest();
}

// Handles IS [NOT] TRUE, FALSE or UNKNOWN after a predicate. The loop condition leaves IS [NOT]
// NULL to Predicate, which has already consumed it by the time this runs. Tests can be chained, as
// in "x IS TRUE IS FALSE".
ExprNodePtr ExpressionParser::TruthTest() {
  ExprNodePtr p = Predicate();
  while (IsWord(W::Is) && !IsWord(W::Null, 1) && !(IsWord(W::Not, 1) && IsWord(W::Null, 2))) {
    Advance();
    const bool negate = AcceptWord(W::Not);
    ExprNodePtr test;
    if (AcceptWord(W::True)) {
      test = Unary(std::make_unique<BooleanNode>(D::TRUE_), std::move(p));
    } else if (AcceptWord(W::False)) {
      test = Unary(std::make_unique<BooleanNode>(D::FALSE_), std::move(p));
    } else if (AcceptWord(W::Unknown)) {
      // UNKNOWN becomes a null test with NOT folded into the choice of ISNOTNULL, so `continue`
      // skips the NOT wrapping below.
      test = Unary(std::make_unique<BooleanNode>(negate ? D::ISNOTNULL : D::ISNULL), std::move(p));
      p = std::move(test);
      continue;
    } else {
      Expected(err::kTokenExpected, "TRUE, FALSE or UNKNOWN");
    }
    // For TRUE and FALSE, a negation is a separate NOT node over the test.
    p = negate ? Unary(std::make_unique<BooleanNode>(D::NOT), std::move(test)) : std::move(test);
  }
  return p;
}

// Tries, in order: EXISTS, a row predicate, a parenthesised condition, then a value followed by a
// comparison, LIKE, BETWEEN, IN or IS [NOT] NULL, or the value alone.
ExprNodePtr ExpressionParser::Predicate() {
  DepthGuard guard(*this);
  if (AcceptWord(W::Exists)) {
    ExpectToken(TT::LeftParenthesis, "(");
    // The EXISTS subquery is limited to neither one field nor one row. A missing ")" gets its own
    // error code here, not kTokenExpected.
    ExprNodePtr sub = Subquery(false, false);
    if (Peek().token_type != TT::RightParenthesis) {
      const Token& t = Peek();
      throw Exception(err::kSubqueryParenthesis, "Missing symbol ')' at line %d, column %d",
                      {int64_t{t.line_num}, int64_t{t.column_num}});
    }
    Advance();
    return Unary(std::make_unique<BooleanNode>(D::EXISTS), std::move(sub));
  }
  // A row needs a comma inside the parentheses. Without one, RowPredicate rewinds and returns
  // null, and the next reading is tried.
  if (Peek().token_type == TT::LeftParenthesis && !AtStartOfSelect()) {
    if (ExprNodePtr row = RowPredicate()) return row;
  }
  // A parenthesised condition, unless what follows the ")" continues a value: then the
  // parentheses belonged to the value.
  if (Peek().token_type == TT::LeftParenthesis && !AtStartOfSelect()) {
    // The saved position lets this attempt be abandoned. For "(a + b) * 2 > c", the inner Or reads
    // "a + b" and stops at ")". The "*" after it continues a value, so the position is rewound and
    // ValueExpr reads "(a + b) * 2" before ">" is compared.
    const int32_t saved = lexer_.GetCurrentTokenNo();
    try {
      Advance();
      ExprNodePtr inner = Or();
      if (Peek().token_type == TT::RightParenthesis) {
        Advance();
        const Token& next = Peek();
        const bool continues =
            next.token_type == TT::String && !next.delimited &&
            (TokenIsSymbol(next, "+") || TokenIsSymbol(next, "-") || TokenIsSymbol(next, "*") ||
             TokenIsSymbol(next, "/") || TokenIsSymbol(next, "||") || TokenIsSymbol(next, "=") ||
             TokenIsSymbol(next, "<>") || TokenIsSymbol(next, "<") || TokenIsSymbol(next, ">") ||
             TokenIsSymbol(next, "<=") || TokenIsSymbol(next, ">="));
        const bool predicate_word = IsWord(W::Like) || IsWord(W::Between) || IsWord(W::In) ||
                                    (IsWord(W::Not) && (IsWord(W::Like, 1) ||
                                                        IsWord(W::Between, 1) || IsWord(W::In, 1))) ||
                                    (IsWord(W::Is) && (IsWord(W::Null, 1) ||
                                                        (IsWord(W::Not, 1) && IsWord(W::Null, 2))));
        if (!continues && !predicate_word) return inner;
      }
    } catch (const Exception& e) {
      // Any other error only means the parentheses do not hold a condition, and the value reading
      // retries from the saved position. The depth error is rethrown so that too-deep input fails
      // at once instead of being read again.
      if (e.NativeError() == err::kExpressionTooDeep) throw;
    }
    lexer_.SetCurrentTokenNo(saved);
  }
  ExprNodePtr left = ValueExpr();
  // With ALL, ANY or SOME (SOME is read as ANY), the right side must be a parenthesised subquery
  // of one field. Otherwise it is a single value.
  for (const SymbolOp& c : kComparisonSymbols) {
    if (!IsSymbol(c.symbol)) continue;
    Advance();
    Quantifier q = Quantifier::UNDEFINED;
    if (AcceptWord(W::All))
      q = Quantifier::ALL;
    else if (AcceptWord(W::Any) || AcceptWord(W::Some))
      q = Quantifier::ANY;
    if (q != Quantifier::UNDEFINED) {
      ExpectToken(TT::LeftParenthesis, "(");
      ExprNodePtr sub = Subquery(true, false);
      ExpectToken(TT::RightParenthesis, ")");
      return Binary(std::make_unique<ComparisonNode>(c.op, true, q), std::move(left),
                    std::move(sub));
    }
    return Binary(std::make_unique<ComparisonNode>(c.op, true), std::move(left), ValueExpr());
  }
  // NOT is consumed only when LIKE, BETWEEN or IN follows it; any other NOT is left in place.
  const bool negate = IsWord(W::Not) && (IsWord(W::Like, 1) || IsWord(W::Between, 1) ||
                                         IsWord(W::In, 1));
  if (negate) Advance();
  if (AcceptWord(W::Like)) {
    auto node = std::make_unique<BooleanNode>(negate ? D::NOTLIKE : D::LIKE);
    node->AddChild(std::move(left));
    node->AddChild(ValueExpr());
    // ESCAPE takes a quoted string or a non-null parameter; anything else leaves the escape empty
    // and raises kLikeEscape. Length is counted in UTF-16 units, so a character that needs a
    // surrogate pair is also rejected.
    if (AcceptWord(W::Escape)) {
      const Token& t = Peek();
      std::u16string escape;
      if (t.token_type == TT::QuotedString) {
        escape = Utf8ToUtf16(t.text);
      } else if (t.token_type == TT::Parameter && t.param_value && !t.param_value->IsNull()) {
        escape = t.param_value->AsWideString();
      }
      if (escape.size() != 1)
        throw Exception(err::kLikeEscape,
                        "Invalid escape character length (should be a single character) at line "
                        "%d, column %d",
                        {int64_t{t.line_num}, int64_t{t.column_num}});
      Advance();
      node->SetEscape(escape);
    }
    return node;
  }
  if (AcceptWord(W::Between)) {
    auto node = std::make_unique<BooleanNode>(negate ? D::NOTBETWEEN : D::BETWEEN);
    node->AddChild(std::move(left));
    node->AddChild(ValueExpr());
    // ValueExpr never consumes AND, so in "x BETWEEN 1 AND 2 AND y" this reads up to 2 and the
    // enclosing And takes "y".
    ExpectWord(W::And);
    node->AddChild(ValueExpr());
    return node;
  }
  if (AcceptWord(W::In)) {
    auto node = std::make_unique<BooleanNode>(negate ? D::NOTIN : D::IN);
    node->AddChild(std::move(left));
    ExpectToken(TT::LeftParenthesis, "(");
    // The list holds either one subquery of one field or one or more values. An empty "()" fails
    // in ValueExpr.
    if (AtStartOfSelect()) {
      node->AddChild(Subquery(true, false));
    } else {
      node->AddChild(ValueExpr());
      while (Peek().token_type == TT::Comma) {
        Advance();
        node->AddChild(ValueExpr());
      }
    }
    ExpectToken(TT::RightParenthesis, ")");
    return node;
  }
  // IS is skipped, then an optional NOT, then NULL, which the lookahead has already confirmed.
  if (IsWord(W::Is) && (IsWord(W::Null, 1) || (IsWord(W::Not, 1) && IsWord(W::Null, 2)))) {
    Advance();
    const bool not_null = AcceptWord(W::Not);
    Advance();
    return Unary(std::make_unique<BooleanNode>(not_null ? D::ISNOTNULL : D::ISNULL),
                 std::move(left));
  }
  // A bare value stands as the predicate, such as a boolean field or TRUE.
  return left;
}

// A row of at least two values in parentheses, compared with a row or a row subquery, or
// looked for with [NOT] IN. Nothing (the cursor unmoved) when the parenthesis holds no row.
ExprNodePtr ExpressionParser::RowPredicate() {
  // Only the first value's errors are swallowed, since they mean the parentheses hold no row.
  // After a comma has been seen, every error propagates.
  const int32_t saved = lexer_.GetCurrentTokenNo();
  std::vector<ExprNodePtr> left;
  try {
    Advance();
    left.push_back(ValueExpr());
  } catch (const Exception& e) {
    if (e.NativeError() == err::kExpressionTooDeep) throw;
    left.clear();
  }
  if (left.empty() || Peek().token_type != TT::Comma) {
    lexer_.SetCurrentTokenNo(saved);
    return nullptr;
  }
  while (Peek().token_type == TT::Comma) {
    Advance();
    left.push_back(ValueExpr());
  }
  ExpectToken(TT::RightParenthesis, ")");
  // Number of values on the left; each row on the right must have exactly this many.
  const size_t width = left.size();
  // Moves the left values into a new node. Each path calls it once, because it empties `left`.
  auto row_node = [&](D op) {
    auto node = std::make_unique<RowValueNode>(op, width);
    for (ExprNodePtr& v : left) node->AddChild(std::move(v));
    return node;
  };
  for (const SymbolOp& c : kComparisonSymbols) {
    if (!IsSymbol(c.symbol)) continue;
    Advance();
    auto node = row_node(c.op);
    ExpectToken(TT::LeftParenthesis, "(");
    if (AtStartOfSelect()) {
      node->AddChild(Subquery(false, false));
      ExpectToken(TT::RightParenthesis, ")");
    } else {
      // RowItems also consumes the row's ")" and checks its width.
      RowItems(*node, width);
    }
    return node;
  }
  const bool negate = IsWord(W::Not) && IsWord(W::In, 1);
  if (negate) Advance();
  // A row that is followed by neither a comparison nor IN is an error and is not backtracked, so
  // "(a, b)" on its own fails here.
  if (!AcceptWord(W::In)) Expected(err::kTokenExpected, "=, <>, <, >, <=, >= or IN");
  auto node = row_node(negate ? D::NOTIN : D::IN);
  ExpectToken(TT::LeftParenthesis, "(");
  if (AtStartOfSelect()) {
    node->AddChild(Subquery(false, false));
  } else {
    // Each row in the list has its own parentheses and is separated by commas, as in "(a, b) IN
    // ((1, 2), (3, 4))".
    for (;;) {
      ExpectToken(TT::LeftParenthesis, "(");
      RowItems(*node, width);
      if (Peek().token_type != TT::Comma) break;
      Advance();
    }
  }
  ExpectToken(TT::RightParenthesis, ")");
  return node;
}

// The values of one row after its "(", up to and with its ")"; as many as the left row has.
void ExpressionParser::RowItems(ExprNode& node, size_t width) {
  // With a left width of 2, "(1, 2, 3)" parses fully and then raises kRowWidths with L1 = 2 and L2
  // = 3.
  size_t count = 0;
  for (;;) {
    node.AddChild(ValueExpr());
    ++count;
    if (Peek().token_type != TT::Comma) break;
    Advance();
  }
  ExpectToken(TT::RightParenthesis, ")");
  if (count != width)
    throw Exception(err::kRowWidths, "Error - different list lengths. L1 = %d, L2 = %d",
                    {int64_t(width), int64_t(count)});
}

// Common entry for every value operand; its guard counts toward the depth limit.
ExprNodePtr ExpressionParser::ValueExpr() {
  DepthGuard guard(*this);
  return Concat();
}

// "||" is the loosest value operator, kept in one flat CONCAT node; "a || b + 1" gives CONCAT(a, b
// + 1).
ExprNodePtr ExpressionParser::Concat() {
  ExprNodePtr first = Sum();
  if (!IsSymbol("||")) return first;
  auto node = std::make_unique<StringFunctionNode>(D::CONCAT);
  node->AddChild(std::move(first));
  while (AcceptSymbol("||")) node->AddChild(Sum());
  return node;
}

// A left-associative chain of two operators of one level, kept as one flat node.
ExprNodePtr ExpressionParser::Chain(D node_op, const char* first_symbol, D first_op,
                                    const char* second_symbol, D second_op,
                                    ExprNodePtr (ExpressionParser::*operand)()) {
  // The operand level is called through a member pointer, so Sum and Term share this loop. The
  // node's own operator is always `node_op`; each later operand is stored as a step with the
  // operator actually read. For example, "a - b + c" gives an ADD node with first child a and
  // steps (SUB, b), (ADD, c), in that order.
  ExprNodePtr first = (this->*operand)();
  if (!IsSymbol(first_symbol) && !IsSymbol(second_symbol)) return first;
  auto node = std::make_unique<ArithmeticNode>(node_op);
  node->AddChild(std::move(first));
  for (;;) {
    if (AcceptSymbol(first_symbol))
      node->AddStep(first_op, (this->*operand)());
    else if (AcceptSymbol(second_symbol))
      node->AddStep(second_op, (this->*operand)());
    else
      return node;
  }
}

// "+" and "-" over Term operands; Term binds tighter, so "a + b * c" keeps "b * c" as one operand.
ExprNodePtr ExpressionParser::Sum() {
  return Chain(D::ADD, "+", D::ADD, "-", D::SUB, &ExpressionParser::Term);
}

ExprNodePtr ExpressionParser::Term() {
  return Chain(D::MUL, "*", D::MUL, "/", D::DIV, &ExpressionParser::Signed);
}

// Unary minus is a one-child SUB node and unary plus is dropped; "--x" nests two SUB nodes. Signed
// sits below Term, so "-a * b" parses as (-a) * b.
ExprNodePtr ExpressionParser::Signed() {
  DepthGuard guard(*this);
  if (AcceptSymbol("-")) return Unary(std::make_unique<ArithmeticNode>(D::SUB), Signed());
  if (AcceptSymbol("+")) return Signed();
  return Primary();
}

// The callback is handed the lexer at the current position to read the SELECT; the flags that
// limit the result to one field or one row go to the node.
ExprNodePtr ExpressionParser::Subquery(bool one_field, bool one_row) {
  if (!context_.subquery) {
    const Token& t = Peek();
    throw Exception(err::kSubqueryUnavailable, "Subquery is not allowed here at line %d, column %d",
                    {int64_t{t.line_num}, int64_t{t.column_num}});
  }
  return std::make_unique<SubqueryNode>(context_.subquery(lexer_), one_field, one_row);
}

ExprNodePtr ExpressionParser::Primary() {
  const Token& t = Peek();
  switch (t.token_type) {
    case TT::Int:
    case TT::Float: {
      Variant v = NumberLiteral(t);
      Advance();
      return Const(std::move(v));
    }
    case TT::QuotedString: {
      Variant v = StringLiteral(t);
      Advance();
      return Const(std::move(v));
    }
    case TT::Parameter: {
      // A parameter without a value becomes the same value that NULL produces in Function.
      Variant v = t.param_value ? *t.param_value : Variant(BaseFieldType::SignedInt32);
      Advance();
      return Const(std::move(v));
    }
    case TT::LeftParenthesis: {
      if (AtStartOfSelect()) {
        Advance();
        ExprNodePtr sub = Subquery(true, false);
        ExpectToken(TT::RightParenthesis, ")");
        return sub;
      }
      Advance();
      ExprNodePtr inner = ValueExpr();
      ExpectToken(TT::RightParenthesis, ")");
      return inner;
    }
    case TT::ReservedWord: {
      Variant v;
      // A date or time literal is tried first. Otherwise the word names a function, and Function
      // itself advances past it.
      if (ReadDateTimeLiteral(lexer_, &v)) return Const(std::move(v));
      return Function(t.reserved_word);
    }
    default:
      break;
  }
  // A name followed by "(" is not a field and falls through to the error. "t.name" makes a
  // qualified field only when a name follows the dot.
  if (IsName(t) && Peek(1).token_type != TT::LeftParenthesis) {
    std::string table, name = t.text;
    Advance();
    if (Peek().token_type == TT::Dot && IsName(Peek(1))) {
      Advance();
      table = std::move(name);
      name = Peek().text;
      Advance();
    }
    return std::make_unique<FieldNode>(std::move(table), std::move(name));
  }
  const Token& bad = Peek();
  throw Exception(err::kBooleanExpected, "Value expected, but '%s' found at line %d, column %d",
                  {Found(), int64_t{bad.line_num}, int64_t{bad.column_num}});
}

ExprNodePtr ExpressionParser::Function(ReservedWord word) {
  const std::string name(ReservedWordText(word));
  // Copied, not referenced, so the function word's text and position are still at hand for the
  // final error and LASTAUTOINC's error after the parser has moved on.
  const Token start = Peek();
  auto argument_expected = [&]() {
    const Token& t = Peek();
    throw Exception(err::kArgumentExpected, "Argument expected for function '%s' at line %d, column %d",
                    {name, int64_t{t.line_num}, int64_t{t.column_num}});
  };
  Advance();
  auto open = [&] { ExpectToken(TT::LeftParenthesis, "("); };
  auto close = [&] { ExpectToken(TT::RightParenthesis, ")"); };
  // An argument cannot be empty: ")" or end of input raises kArgumentExpected naming the function.
  auto argument = [&]() -> ExprNodePtr {
    if (Peek().token_type == TT::RightParenthesis || Peek().token_type == TT::None)
      argument_expected();
    return ValueExpr();
  };
  // Accepts a comma, or an alternative keyword when one is given, so "SUBSTRING(s FROM 2 FOR 3)"
  // reads like "SUBSTRING(s, 2, 3)".
  auto separator = [&](ReservedWord alternative) {
    if (Peek().token_type == TT::Comma || (alternative != W::None && IsWord(alternative))) {
      Advance();
      return true;
    }
    return false;
  };
  switch (word) {
    // These words take no parentheses and become nodes directly.
    case W::Null:
      return Const(Variant(BaseFieldType::SignedInt32));
    case W::True:
    case W::False: {
      Variant v;
      v.SetAsBoolean(word == W::True);
      return Const(std::move(v));
    }
    case W::Sysdate:
    case W::Now:
    case W::CurrentTimestamp:
      return std::make_unique<DateFunctionNode>(D::SYSDATE);
    case W::CurrentDate:
      return std::make_unique<DateFunctionNode>(D::CURRENT_DATE);
    case W::CurrentTime:
      return std::make_unique<DateFunctionNode>(D::CURRENT_TIME);
    case W::Rownum:
      return std::make_unique<SystemNode>();
    case W::Case:
      return CaseExpr();
    case W::Cast:
      return CastExpr();
    default:
      break;
  }
  // Functions of exactly one argument, each wrapped around its single operand.
  for (const FunctionOp& f : kNumericFunctions)
    if (f.word == word) {
      open();
      auto node = Unary(std::make_unique<ArithmeticNode>(f.op), argument());
      close();
      return node;
    }
  for (const FunctionOp& f : kStringFunctions)
    if (f.word == word) {
      open();
      auto node = Unary(std::make_unique<StringFunctionNode>(f.op), argument());
      close();
      return node;
    }
  for (const FunctionOp& f : kAggregates)
    if (f.word == word) {
      open();
      // "COUNT(*)" becomes COUNTALL. DISTINCT is read for every aggregate except this form.
      if (word == W::Count && AcceptSymbol("*")) {
        close();
        return std::make_unique<AggregatedNode>(D::COUNTALL, false);
      }
      const bool distinct = AcceptWord(W::Distinct);
      auto node = Unary(std::make_unique<AggregatedNode>(f.op, distinct), argument());
      close();
      return node;
    }
  switch (word) {
    case W::Power: {
      open();
      auto node = std::make_unique<ArithmeticNode>(D::POWER);
      node->AddChild(argument());
      if (!separator(W::None)) {
        const Token& t = Peek();
        throw Exception(err::kArgumentExpected,
                        "comma (\",\") expected but not found at line %d, column %d",
                        {int64_t{t.line_num}, int64_t{t.column_num}});
      }
      node->AddChild(argument());
      close();
      return node;
    }
    case W::Round: {
      open();
      auto node = std::make_unique<ArithmeticNode>(D::ROUND);
      node->AddChild(argument());
      // ROUND takes one to three arguments; a rounding-mode word can follow only after a second
      // argument.
      if (separator(W::None)) {
        node->AddChild(argument());
        if (separator(W::None)) {
          bool found = false;
          for (auto [w, mode] : kRoundModes)
            if (AcceptWord(w)) {
              node->SetRoundMode(mode);
              found = true;
              break;
            }
          if (!found) Expected(err::kTokenExpected, "HALFEVEN, HALFPOS, HALFNEG, HALFDOWN, "
                                                    "HALFUP, RNDNEG, RNDPOS, RNDDOWN or RNDUP");
        }
      }
      close();
      return node;
    }
    case W::Pos:
    case W::Position: {
      open();
      auto node = std::make_unique<StringFunctionNode>(D::POS);
      node->AddChild(argument());
      if (!separator(W::In)) argument_expected();
      node->AddChild(argument());
      close();
      return node;
    }
    case W::Substring: {
      open();
      auto node = std::make_unique<StringFunctionNode>(D::SUBSTRING);
      node->AddChild(argument());
      if (!separator(W::From)) argument_expected();
      node->AddChild(argument());
      if (separator(W::For)) node->AddChild(argument());
      close();
      return node;
    }
    case W::Todate:
    case W::Tostring: {
      open();
      auto node = std::make_unique<DateFunctionNode>(word == W::Todate ? D::TODATE : D::TOSTRING);
      node->AddChild(argument());
      // TOSTRING also accepts FROM before its format; TODATE accepts only a comma. The format must
      // be a quoted literal, not an expression.
      if (!separator(word == W::Tostring ? W::From : W::None)) argument_expected();
      const Token& f = Peek();
      if (f.token_type != TT::QuotedString)
        throw Exception(err::kTokenExpected,
                        "Const DateFormat string expected, but '%s' found at line %d, column %d",
                        {Found(), int64_t{f.line_num}, int64_t{f.column_num}});
      node->SetFormat(f.text);
      Advance();
      close();
      return node;
    }
    case W::Extract: {
      open();
      // Form is "EXTRACT(part FROM value)"; the part must be one of these words.
      constexpr std::pair<W, DateTimeExtractField> kFields[] = {
          {W::Year, DateTimeExtractField::Year},     {W::Month, DateTimeExtractField::Month},
          {W::Day, DateTimeExtractField::Day},       {W::Hour, DateTimeExtractField::Hour},
          {W::Minute, DateTimeExtractField::Minute}, {W::Second, DateTimeExtractField::Second}};
      auto node = std::make_unique<DateFunctionNode>(D::EXTRACT);
      bool found = false;
      for (auto [w, f] : kFields)
        if (AcceptWord(w)) {
          node->SetExtractField(f);
          found = true;
          break;
        }
      if (!found) Expected(err::kExtractField, "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND");
      ExpectWord(W::From);
      node->AddChild(argument());
      close();
      return node;
    }
    case W::Coalesce: {
      open();
      // COALESCE needs at least one argument, and an empty list has its own error code.
      if (Peek().token_type == TT::RightParenthesis) {
        const Token& t = Peek();
        throw Exception(err::kCoalesceArguments, "COALESCE arguments are missing at line %d, column %d",
                        {int64_t{t.line_num}, int64_t{t.column_num}});
      }
      auto node = std::make_unique<CaseNode>(CaseNode::Kind::Coalesce);
      node->AddCoalesce(argument());
      while (separator(W::None)) node->AddCoalesce(argument());
      close();
      return node;
    }
    case W::Mimetobin: {
      open();
      auto node = Unary(std::make_unique<BlobNode>(), argument());
      close();
      return node;
    }
    case W::LastAutoinc: {
      open();
      // Form is "LASTAUTOINC(table [MEMORY], column)". The syntax is fully read before the
      // callback's presence is checked.
      const Token table = Peek();
      if (!IsName(table)) Expected(err::kTokenExpected, "table name");
      Advance();
      const bool in_memory = AcceptWord(W::Memory);
      if (!separator(W::None)) argument_expected();
      const Token column = Peek();
      if (!IsName(column)) Expected(err::kTokenExpected, "column name");
      Advance();
      close();
      if (!context_.last_autoinc)
        throw Exception(err::kSubqueryUnavailable,
                        "LASTAUTOINC is not allowed here at line %d, column %d",
                        {int64_t{start.line_num}, int64_t{start.column_num}});
      return context_.last_autoinc(table.text, in_memory, column.text);
    }
    default:
      break;
  }
  throw Exception(err::kBooleanExpected, "Value expected, but '%s' found at line %d, column %d",
                  {start.text, int64_t{start.line_num}, int64_t{start.column_num}});
}

// CASE directly followed by WHEN is the searched form, whose WHEN clauses are conditions.
// Otherwise an input value comes first and each WHEN is a value for it. ELSE is optional and END
// is required.
ExprNodePtr ExpressionParser::CaseExpr() {
  if (IsWord(W::When)) {
    auto node = std::make_unique<CaseNode>(CaseNode::Kind::Searched);
    while (AcceptWord(W::When)) {
      ExprNodePtr when = Or();
      ExpectWord(W::Then);
      node->AddWhen(std::move(when), ValueExpr());
    }
    if (AcceptWord(W::Else)) node->SetElse(ValueExpr());
    ExpectWord(W::End);
    return node;
  }
  auto node = std::make_unique<CaseNode>(CaseNode::Kind::Simple);
  node->SetInput(ValueExpr());
  if (!IsWord(W::When)) Expected(err::kTokenExpected, "WHEN");
  while (AcceptWord(W::When)) {
    ExprNodePtr when = ValueExpr();
    ExpectWord(W::Then);
    node->AddWhen(std::move(when), ValueExpr());
  }
  if (AcceptWord(W::Else)) node->SetElse(ValueExpr());
  ExpectWord(W::End);
  return node;
}

// Accepts "CAST(v AS type)" or "CAST(v, type)". An optional parenthesised value after the type
// name becomes the node's second child.
ExprNodePtr ExpressionParser::CastExpr() {
  ExpectToken(TT::LeftParenthesis, "(");
  ExprNodePtr value = ValueExpr();
  if (Peek().token_type == TT::Comma || IsWord(W::As))
    Advance();
  else
    Expected(err::kTokenExpected, "AS");
  const Token& type_token = Peek();
  // The token's text is looked up whatever the token's type, so any token that spells a known type
  // name is accepted.
  const AdvancedFieldType type = SQLTypeNameToAdvanced(type_token.text);
  if (type == AdvancedFieldType::Unknown)
    throw Exception(err::kCastType, "Cannot convert an expression to specified type: '%s'",
                    {type_token.text});
  Advance();
  auto node = std::make_unique<CastNode>(type);
  node->AddChild(std::move(value));
  if (Peek().token_type == TT::LeftParenthesis) {
    Advance();
    node->AddChild(ValueExpr());
    ExpectToken(TT::RightParenthesis, ")");
  }
  ExpectToken(TT::RightParenthesis, ")");
  return node;
}

}  // namespace vov
