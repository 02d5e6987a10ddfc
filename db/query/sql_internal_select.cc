/*
 * Builds and runs the whole-row SELECT that UPDATE and DELETE walk, either rebuilt as a private
 * token list from another statement's tokens or read in place from a caller's lexer. Parsing
 * checks the form and remembers the command and token where the WHERE condition begins, but keeps
 * no parsed condition. Open makes a table component on the referenced table and, when there is a
 * condition, installs a WhereFilter that parses those tokens again into a fresh expression each
 * time the table asks. Close releases the table before the filter and database it depends on.
 */
#include "db/query/sql_internal_select.h"

#include "db/components/table.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/query/sql_select_subquery.h"
#include "db/query/sql_update_support.h"
#include "db/sql/expression.h"
#include "db/sql/expression_hooks.h"
#include "db/sql/expression_parser.h"
#include "db/sql/lexer.h"

namespace vov {

namespace {

using TT = TokenType;
using W = ReservedWord;

constexpr int32_t kEndExpected = 20260;
constexpr int32_t kFromExpected = 30184;

Token Word(const char* text, W word) {
  Token t;
  t.token_type = TT::ReservedWord;
  t.reserved_word = word;
  t.text = text;
  return t;
}

Token Text(TT type, const std::string& text) {
  Token t;
  t.token_type = type;
  t.text = text;
  return t;
}

}  // namespace

// Walks the tree depth first: a field whose qualifier matches the alias, ignoring case, is
// replaced by one qualified with the table, so alias e and table Employees turn e.Salary into
// Employees.Salary; other nodes get their children rebuilt in the order released. An empty alias
// changes nothing.
ExprNodePtr UnaliasColumns(ExprNodePtr node, const std::string& alias, const std::string& table) {
  if (auto* field = dynamic_cast<FieldNode*>(node.get())) {
    if (!alias.empty() && SameNameIgnoringCase(field->TableName(), alias))
      return std::make_unique<FieldNode>(table, field->FieldName());
    return node;
  }
  for (ExprNodePtr& child : node->ReleaseChildren())
    node->AddChild(UnaliasColumns(std::move(child), alias, table));
  return node;
}

// Builds the WHERE condition afresh from its tokens for each cursor the result asks it for.
class SQLInternalSelect::WhereFilter : public CursorExpressionBuilder {
 public:
  WhereFilter(SQLInternalSelect& owner, Table& table) : owner_(owner), table_(table) {}

  // The filter text and flags are ignored: whatever Open set as the filter, the expression is the
  // statement's condition, parsed anew for this cursor so that no two cursors share one.
  std::shared_ptr<ScanExpression> BuildFilter(const std::string&, bool, bool) override {
    Cursor& cursor = *table_.Handle();
    return std::make_shared<CursorExpression>(cursor, owner_.ParseCondition());
  }
  // Locate and field conditions need nothing from the statement and go to the cursor's ordinary
  // SQL builders.
  std::shared_ptr<ScanExpression> BuildLocate(const std::string& key_fields,
                                              const std::vector<Variant>& key_values,
                                              bool case_insensitive, bool partial_key) override {
    return SqlCursorExpressions(*table_.Handle())
        .BuildLocate(key_fields, key_values, case_insensitive, partial_key);
  }
  std::shared_ptr<ScanExpression> BuildFieldCondition(const std::string& field_name,
                                                      const std::string& op,
                                                      const Variant& value) override {
    return SqlCursorExpressions(*table_.Handle()).BuildFieldCondition(field_name, op, value);
  }

 private:
  SQLInternalSelect& owner_;
  Table& table_;
};

std::unique_ptr<Lexer> SQLInternalSelect::SelectLexer(const SQLTableReference& reference,
                                                      const Lexer& source,
                                                      int32_t where_token_no) {
  auto lexer = std::make_unique<Lexer>("", nullptr, true);
  lexer->AddCommand();
  lexer->AddToken(Word("select", W::Select));
  lexer->AddToken(Text(TT::String, "*"));
  lexer->AddToken(Word("from", W::From));
  if (reference.in_memory) lexer->AddToken(Word("MEMORY", W::Memory));
  if (!reference.database_file_name.empty()) {
    lexer->AddToken(Text(TT::QuotedString, reference.database_file_name));
    lexer->AddToken(Text(TT::Dot, "."));
  }
  // Names are added each as one bracketed-string token; a reference T with alias x and
  // where_token_no on WHERE a > 2 gives select * from [T] [x] WHERE a > 2.
  lexer->AddToken(Text(TT::BracketedString, reference.table_name));
  if (!reference.alias.empty()) lexer->AddToken(Text(TT::BracketedString, reference.alias));
  if (!reference.password.empty()) {
    lexer->AddToken(Word("PASSWORD", W::Password));
    lexer->AddToken(Text(TT::QuotedString, reference.password));
  }
  // Parse accepts only WHERE as the first copied token; anything else is refused by the owning
  // constructor's end check.
  if (where_token_no >= 0) {
    const SQLCommand& command = source.Command(source.CurrentCommandNo());
    for (int32_t i = where_token_no; i < command.NumTokens(); ++i)
      lexer->AddToken(command.tokens[size_t(i)]);
  }
  lexer->SetCurrentTokenNo(0);
  return lexer;
}

std::unique_ptr<Lexer> SQLInternalSelect::SelectLexer(const Lexer& source, int32_t from_token_no) {
  const SQLCommand& command = source.Command(source.CurrentCommandNo());
  auto lexer = std::make_unique<Lexer>("", nullptr, true);
  lexer->AddCommand();
  Token select = Word("select", W::Select);
  Token star = Text(TT::String, "*");
  if (command.NumTokens() > 0) {
    // The two made tokens borrow the position of the source's first token, so an error found in
    // them points at the start of the original statement.
    select.line_num = star.line_num = command.tokens[0].line_num;
    select.column_num = star.column_num = command.tokens[0].column_num;
  }
  lexer->AddToken(select);
  lexer->AddToken(star);
  for (int32_t i = from_token_no; i < command.NumTokens(); ++i)
    lexer->AddToken(command.tokens[size_t(i)]);
  lexer->SetCurrentTokenNo(0);
  return lexer;
}

SQLInternalSelect::SQLInternalSelect(const StatementEnvironment& environment,
                                     std::unique_ptr<Lexer> statement)
    : environment_(environment), own_lexer_(std::move(statement)) {
  Parse(*own_lexer_);
  const Token& rest = own_lexer_->Peek();
  // A rebuilt statement must be used up entirely; the borrowing constructor leaves any rest to its
  // caller.
  if (rest.token_type != TT::None) DmlExpected(kEndExpected, "End of SQL command", rest);
}

SQLInternalSelect::SQLInternalSelect(const StatementEnvironment& environment, Lexer& lexer)
    : environment_(environment) {
  Parse(lexer);
}

SQLInternalSelect::~SQLInternalSelect() { Close(); }

void SQLInternalSelect::Parse(Lexer& lexer) {
  lexer_ = &lexer;
  command_no_ = lexer.CurrentCommandNo();
  Token token;
  lexer.GetCurrentToken(token);
  if (!TokenIsReservedWord(token, W::Select)) DmlTokenExpected(kFromExpected, "SELECT", token);
  lexer.GetNextToken(token);
  // Only the whole row is taken: anything but "*" where FROM should follow is refused there.
  if (!TokenIsSymbol(lexer.Peek(), "*")) DmlTokenExpected(kFromExpected, "FROM", lexer.Peek());
  lexer.GetNextToken(token);
  if (!TokenIsReservedWord(lexer.Peek(), W::From)) DmlTokenExpected(kFromExpected, "FROM", lexer.Peek());
  lexer.GetNextToken(token);
  reference_ = ParseTableReference(lexer, TableReferenceCodes{30180, 30181, 30177, 30238});
  if (TokenIsReservedWord(lexer.Peek(), W::Where)) {
    lexer.GetNextToken(token);
    // Only the condition's start is kept; the parse below is discarded, and ParseCondition
    // rebuilds the tree from this token whenever a filter is needed.
    condition_token_no_ = lexer.GetCurrentTokenNo();
    ExpressionParser(lexer, SubqueryParseContext(environment_)).ParseCondition();  // raises for a bad condition, ends after it
  }
}

std::unique_ptr<Expression> SQLInternalSelect::ParseCondition() {
  // The lexer may be a caller's that has moved on, so its command and token positions are put back
  // on success and on failure alike; the token number is read and restored while command_no_ is
  // current.
  const int32_t command = lexer_->CurrentCommandNo();
  lexer_->SetCurrentCommandNo(command_no_);
  const int32_t saved = lexer_->GetCurrentTokenNo();
  lexer_->SetCurrentTokenNo(condition_token_no_);
  ExprNodePtr root;
  try {
    root = ExpressionParser(*lexer_, SubqueryParseContext(environment_)).ParseCondition();
  } catch (...) {
    lexer_->SetCurrentTokenNo(saved);
    lexer_->SetCurrentCommandNo(command);
    throw;
  }
  lexer_->SetCurrentTokenNo(saved);
  lexer_->SetCurrentCommandNo(command);
  auto e = std::make_unique<Expression>(
      UnaliasColumns(std::move(root), reference_.alias, reference_.table_name));
  e->MoveAndNodesToRoot();
  return e;
}

Table& SQLInternalSelect::Open() {
  Close();
  database_ = std::make_unique<ReferencedDatabase>(environment_, reference_, "TEMP_DB");
  result_ = database_->MakeTable(reference_);
  if (condition_token_no_ >= 0) {
    filter_ = std::make_unique<WhereFilter>(*this, *result_);
    result_->SetExpressionBuilder(filter_.get());
    result_->SetFilter("WHERE");  // the builder reads the statement's own condition
    result_->SetFiltered(true);
  }
  result_->Open();
  result_->First();
  return *result_;
}

void SQLInternalSelect::Close() {
  // The result goes first, then the filter, then the database, since the table uses the filter as
  // its expression builder and was made from the database.
  if (result_) result_->Close();
  result_.reset();
  filter_.reset();
  database_.reset();
}

}  // namespace vov
