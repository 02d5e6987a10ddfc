/*
 * Parses an UPDATE into a target table reference, the column names, and either one expression per
 * column or a row subquery, plus an internal select that yields the rows meeting WHERE. ExecSQL
 * opens that select, opens a second table component on the same table to write through, and binds
 * the expressions to that table's current row. RowLoop then changes each chosen row. Outside a
 * transaction the run holds a write lock and a batch and is retried as a whole after failures.
 * TakeBack restores memory-table rows before each retry.
 */
#include "db/query/sql_update.h"

#include <chrono>
#include <optional>
#include <thread>

#include "db/components/table.h"
#include "db/engine/local_cursor.h"
#include "db/platform/exception.h"
#include "db/query/sql_assign_value.h"
#include "db/query/sql_internal_select.h"
#include "db/query/sql_select_subquery.h"
#include "db/query/sql_update_support.h"
#include "db/sql/cursor_row_source.h"
#include "db/sql/expression.h"
#include "db/sql/expression_parser.h"
#include "db/sql/lexer.h"

namespace vov {

namespace {

using TT = TokenType;
using W = ReservedWord;

// Error codes thrown by the parser and executor, each paired at its use with the message it
// raises.
constexpr int32_t kBlank = 30216;
constexpr int32_t kTableExpected = 30217;
constexpr int32_t kSetExpected = 30220;
constexpr int32_t kEqualsExpected = 30221;
constexpr int32_t kCommaExpected = 30222;
constexpr int32_t kUnexpectedEnd = 30223;
constexpr int32_t kRowCloseExpected = 30494;
constexpr int32_t kRowEqualsExpected = 30495;
constexpr int32_t kTableLocked = 20223;
constexpr int32_t kCountMismatch = 20259;

}  // namespace

std::unique_ptr<SQLStatement> SQLUpdate::Make(Lexer& lexer,
                                              const StatementEnvironment& environment) {
  return std::make_unique<SQLUpdate>(lexer, environment);
}

SQLUpdate::SQLUpdate(Lexer& lexer, const StatementEnvironment& environment)
    : SQLStatement(lexer, environment) {
  // Parsing happens in the constructor, so a malformed statement throws before it can be executed.
  Parse();
}

SQLUpdate::~SQLUpdate() = default;

void SQLUpdate::Parse() {
  Lexer& lexer = lexer_;
  Token token;
  // The current token is UPDATE; skipping it puts the cursor on the table reference.
  if (!lexer.GetCurrentToken(token)) throw Exception(kBlank, "Blank SQL command");
  lexer.GetNextToken(token);
  if (lexer.Peek().token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, lexer.Peek());
  reference_ = ParseTableReference(lexer, TableReferenceCodes{kTableExpected, kTableExpected,
                                                              30177, 30238});
  // A reference that names a memory table makes the statement work in memory.
  into_memory_ = reference_.in_memory;
  if (lexer.Peek().token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, lexer.Peek());
  if (!TokenIsReservedWord(lexer.Peek(), W::Set))
    DmlTokenExpected(kSetExpected, "SET", lexer.Peek());
  lexer.GetNextToken(token);
  // A "(" right after SET selects the row form; anything else is read as column = value pairs.
  if (lexer.Peek().token_type == TT::LeftParenthesis)
    ParseRowAssignment();
  else
    ParseAssignments();
  // The position of WHERE, or -1 when the assignments end the command, goes with the reference to
  // the internal select, which reads the condition from there.
  int32_t where_token_no = -1;
  if (TokenIsReservedWord(lexer.Peek(), W::Where)) where_token_no = lexer.GetCurrentTokenNo();
  internal_selecter_ = std::make_unique<SQLInternalSelect>(
      environment_, SQLInternalSelect::SelectLexer(reference_, lexer, where_token_no));
  // The statement is read to its end.
  lexer.SetCurrentTokenNo(lexer.Command(lexer.CurrentCommandNo()).NumTokens());
}

// Reads name = value pairs until the end of the command or WHERE. SET a = 1, b = a + 1 WHERE ...
// yields the names {a, b} and two expressions, in the same order.
void SQLUpdate::ParseAssignments() {
  Lexer& lexer = lexer_;
  Token token;
  for (;;) {
    if (lexer.Peek().token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, lexer.Peek());
    field_names_.push_back(NameOfToken(lexer.Peek()));
    lexer.GetNextToken(token);
    if (lexer.Peek().token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, lexer.Peek());
    if (!TokenIsSymbol(lexer.Peek(), "=")) DmlTokenExpected(kEqualsExpected, "=", lexer.Peek());
    lexer.GetNextToken(token);
    // The parser gets a subquery context, so a value may contain subqueries, and it stops at the
    // first token that is not part of the value.
    field_values_.push_back(std::make_unique<Expression>(ExpressionParser(lexer, SubqueryParseContext(environment_)).ParseValue()));
    const Token& next = lexer.Peek();
    // After a value, only the end, WHERE or a comma may follow.
    if (next.token_type == TT::None || TokenIsReservedWord(next, W::Where)) return;
    if (next.token_type != TT::Comma) DmlTokenExpected(kCommaExpected, ",", next);
    lexer.GetNextToken(token);
  }
}

// Reads (name, ...) = (SELECT ...). Names are collected until ")", and after it "=", "(" and
// SELECT are required, each failure raising the row error code.
void SQLUpdate::ParseRowAssignment() {
  Lexer& lexer = lexer_;
  Token token;
  // Parse has already seen this "(", so it is consumed without a check.
  lexer.GetNextToken(token);  // "("
  for (;;) {
    if (lexer.Peek().token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, lexer.Peek());
    field_names_.push_back(NameOfToken(lexer.Peek()));
    lexer.GetNextToken(token);
    if (lexer.Peek().token_type == TT::Comma) {
      lexer.GetNextToken(token);
      continue;
    }
    if (lexer.Peek().token_type != TT::RightParenthesis)
      DmlTokenExpected(kRowCloseExpected, ")", lexer.Peek());
    lexer.GetNextToken(token);
    break;
  }
  if (!TokenIsSymbol(lexer.Peek(), "=")) DmlTokenExpected(kRowEqualsExpected, "=", lexer.Peek());
  lexer.GetNextToken(token);
  if (lexer.Peek().token_type != TT::LeftParenthesis)
    DmlTokenExpected(kRowEqualsExpected, "(", lexer.Peek());
  lexer.GetNextToken(token);
  if (!TokenIsReservedWord(lexer.Peek(), W::Select))
    DmlTokenExpected(kRowEqualsExpected, "SELECT", lexer.Peek());
  // The SELECT token is kept so that a column-count mismatch found at run time can report where
  // the subquery begins.
  row_position_ = lexer.Peek();
  // The subquery is built through the shared hook and leaves the cursor on its closing ")".
  row_values_ = DmlSelects().row_subquery(lexer, environment_);
  if (lexer.Peek().token_type != TT::RightParenthesis)
    DmlTokenExpected(kRowCloseExpected, ")", lexer.Peek());
  lexer.GetNextToken(token);
}

void SQLUpdate::RowLoop(Table& result, Table& table) {
  std::vector<framework::Field*> fields;
  // Names are resolved once per run, in the order they were written, so that index i matches
  // values[i] and field_values_[i].
  for (const std::string& name : field_names_)
    fields.push_back(table.FieldByName(QString::fromStdString(name)));
  std::vector<Variant> values(fields.size());
  // Old values are kept only for memory tables outside a transaction, the same case in which
  // TakeBack has to put them back.
  const bool keep_old = table.InMemory() && !table.Handle()->InTransaction();
  // Clearing here means a retry's TakeBack undoes only the rows of the run that failed.
  changed_.clear();
  // The chosen rows are all known before the first changes, so that no change can disturb the
  // walk, and a filtered view need not find its rows again after every change.
  std::vector<QByteArray> chosen;
  // Collects the bookmarks of every row the internal select shows before any row is written.
  for (result.First(); !result.Eof(); result.Next()) chosen.push_back(result.GetBookmark());
  for (const QByteArray& bookmark : chosen) {
    // The writing table is moved to the chosen row, and the expressions read their columns from
    // its current record.
    table.GotoBookmark(bookmark);
    // Every value is taken from the row as it stands before any of them is stored.
    if (row_values_) {
      // The subquery is reopened for each row and only its first row is used. With no row, every
      // field is set to NULL. The count is checked only when a row comes back: SET (a, b) =
      // (SELECT x ...) fails with 1 <> 2.
      row_values_->Open();
      const bool has_row = row_values_->Next();
      if (has_row && row_values_->FieldCount() != static_cast<int32_t>(fields.size()))
        throw Exception(kCountMismatch,
                        "Number of field names does not equal the number of field values: %d <> "
                        "%d. Found at line %d, column %d",
                        {int64_t(fields.size()), int64_t{row_values_->FieldCount()},
                         int64_t{row_position_.line_num}, int64_t{row_position_.column_num}});
      for (size_t i = 0; i < fields.size(); ++i) {
        if (has_row)
          values[i] = row_values_->Value(static_cast<int32_t>(i));
        else
          values[i].SetNull(BaseFieldType::Unknown);
      }
    } else {
      Variant current;
      table.GetFieldValue(current, 0, false);  // the cursor's record is the table's row now
      // All values are computed before Edit, so each expression sees the row before any
      // assignment.
      for (size_t i = 0; i < fields.size(); ++i) values[i] = field_values_[i]->GetValue(true);
    }
    if (keep_old) {
      // The old values are read at index FieldNo() - 1 before the edit, in the same order as
      // fields.
      OldRow old{bookmark, std::vector<Variant>(fields.size())};
      for (size_t i = 0; i < fields.size(); ++i)
        table.GetFieldValue(old.values[i], fields[i]->FieldNo() - 1, false);
      changed_.push_back(std::move(old));
    }
    table.Edit();
    // A failed assignment or Post cancels the edit so the table is not left in edit state, then
    // rethrows to ExecSQL.
    try {
      for (size_t i = 0; i < fields.size(); ++i) AssignValueToField(&values[i], *fields[i]);
      table.Post();
    } catch (...) {
      table.Cancel();
      throw;
    }
    // The count grows only after a successful Post.
    ++rows_affected_;
  }
}

// Undoes the latest change first, walking the recorded rows backwards after cancelling any pending
// edit. Any error is swallowed, and the record is cleared whatever happens.
void SQLUpdate::TakeBack(Table& table) noexcept {
  // A memory table's batch keeps what it posted when given up: the old values go back here.
  try {
    table.Cancel();
    std::vector<framework::Field*> fields;
    for (const std::string& name : field_names_)
      fields.push_back(table.FieldByName(QString::fromStdString(name)));
    for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) {
      table.GotoBookmark(it->bookmark);
      table.Edit();
      for (size_t i = 0; i < fields.size(); ++i) AssignValueToField(&it->values[i], *fields[i]);
      table.Post();
    }
  } catch (...) {
    // The statement's own error is the one to report.
  }
  changed_.clear();
}

void SQLUpdate::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  rows_affected_ = 0;
  // The internal select's result picks the rows, and a second table on the same session, database
  // or memory store and name does the writing.
  Table& result = internal_selecter_->Open();
  Table table;
  table.SetSessionName(result.SessionName());
  if (result.InMemory())
    table.SetInMemory(true);
  else
    table.SetDatabaseName(result.DatabaseName());
  table.SetTableName(result.TableName());
  table.Open();
  LocalCursor& result_cursor = *result.Handle();
  // The table-data mutex is held for the whole run. TableWriteLock releases it only while it waits
  // between lock tries.
  std::unique_lock<DatabaseMutex> data_lock = result_cursor.LockTableData();
  CursorRowSource rows(*table.Handle());
  for (auto& value : field_values_) {
    // Column references lose the target's alias or table name and then read their values from the
    // writing table's current row.
    value->SetRoot(UnaliasColumns(value->ReleaseRoot(), reference_.alias, reference_.table_name));
    value->AssignRows(&rows);
  }
  LocalCursor& cursor = *table.Handle();
  // Inside a transaction there is a single pass with no table lock, batch or retry.
  if (cursor.InTransaction()) {
    RowLoop(result, table);
    return;
  }
  // The timing is copied once. With attempts = 3, two failed runs each pause for retry_delay_ms,
  // and the third failure rethrows. With attempts of 1 or less, the first failure rethrows.
  const WriteLockTiming timing = DmlWriteLockTiming();
  for (int32_t attempt = 1;; ++attempt) {
    {
      TableWriteLock lock(result_cursor, &data_lock, kTableLocked);
      cursor.BeginBatchUpdate();
      try {
        RowLoop(result, table);
        cursor.EndBatchUpdate();
        return;
      } catch (...) {
        // A failed run gives up the batch, restores memory-table rows and zeroes the count, so a
        // retry starts from the same state.
        cursor.CancelBatchUpdate();
        TakeBack(table);
        rows_affected_ = 0;
        if (attempt >= timing.attempts) throw;
      }
    }  // the locks go back before the pause
    // The pause comes after the lock has been released, so other sessions can get the table
    // meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(timing.retry_delay_ms));
  }
}

}  // namespace vov
