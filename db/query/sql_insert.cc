/*
 * Parses an INSERT into a target reference, an optional column list, and either rows of value
 * expressions or a SELECT source, then runs it through a table component opened on the target.
 * Values are evaluated per row and assigned by column name or by position; selected rows are first
 * imported into a private temporary table and copied from there. Each run posts inside a batch
 * update: on failure the batch is cancelled, a memory table outside a transaction has its posted
 * rows deleted again by bookmark, and the affected-row count returns to zero.
 */
#include "db/query/sql_insert.h"

#include <optional>

#include "db/components/database.h"
#include "db/components/table.h"
#include "db/engine/local_cursor.h"
#include "db/framework/field.h"
#include "db/platform/exception.h"
#include "db/query/sql_assign_value.h"
#include "db/query/sql_select_subquery.h"
#include "db/query/sql_update_support.h"
#include "db/sql/expression.h"
#include "db/sql/expression_parser.h"
#include "db/sql/lexer.h"

namespace vov {

namespace {

using TT = TokenType;
using W = ReservedWord;

constexpr int32_t kBlank = 30204;
constexpr int32_t kEndAfterInsert = 30203;
constexpr int32_t kIntoExpected = 30206;
constexpr int32_t kTableExpected = 30207;
constexpr int32_t kSecondTableExpected = 30208;
constexpr int32_t kFieldNameExpected = 2156;
constexpr int32_t kCloseOrCommaExpected = 30212;
constexpr int32_t kUnexpectedEnd = 30213;
constexpr int32_t kOpenExpected = 30214;
constexpr int32_t kEmptyValue = 30357;
constexpr int32_t kCountMismatch = 20259;
constexpr int32_t kMissingClose = 20256;
constexpr int32_t kEndExpected = 20260;
constexpr int32_t kValueUndefined = 30356;
constexpr int32_t kTableLocked = 20224;
constexpr int32_t kImportFailed = 10403;

// Reports the two counts in the order given, with `at`'s line and column; InsertValues passes a
// default-constructed token, so its message carries that token's line and column.
[[noreturn]] void CountMismatch(size_t names, size_t values, const Token& at) {
  throw Exception(kCountMismatch,
                  "Number of field names does not equal the number of field values: %d <> %d. "
                  "Found at line %d, column %d",
                  {int64_t(names), int64_t(values), int64_t{at.line_num}, int64_t{at.column_num}});
}

// Values name no column: one that tries is refused when it is bound.
class NoRows : public RowSource {
 public:
  int32_t FindColumn(const std::string&, const std::string&) const override { return -1; }
  AdvancedFieldType ColumnType(int32_t) const override { return AdvancedFieldType::Unknown; }
  int32_t ColumnSize(int32_t) const override { return 0; }
  void ReadColumn(int32_t, Variant&) override {}
};

}  // namespace

std::unique_ptr<SQLStatement> SQLInsert::Make(Lexer& lexer,
                                              const StatementEnvironment& environment) {
  return std::make_unique<SQLInsert>(lexer, environment);
}

SQLInsert::SQLInsert(Lexer& lexer, const StatementEnvironment& environment)
    : SQLStatement(lexer, environment) {
  Parse();
}

SQLInsert::~SQLInsert() = default;

void SQLInsert::Parse() {
  Lexer& lexer = lexer_;
  Token token;
  if (!lexer.GetCurrentToken(token)) throw Exception(kBlank, "Blank SQL command");
  lexer.GetNextToken(token);
  // After INSERT is consumed, Peek shows the following token; TT::None there means the command
  // stopped right after INSERT.
  if (lexer.Peek().token_type == TT::None) DmlUnexpectedEnd(kEndAfterInsert, lexer.Peek());
  if (!TokenIsReservedWord(lexer.Peek(), W::Into))
    DmlTokenExpected(kIntoExpected, "INTO", lexer.Peek());
  lexer.GetNextToken(token);
  if (lexer.Peek().token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, lexer.Peek());
  // The parsed reference is kept whole: ExecSQL makes the target table from it again on every run.
  reference_ = ParseTableReference(
      lexer, TableReferenceCodes{kTableExpected, kSecondTableExpected, 30177, 30238}, false);
  into_memory_ = reference_.in_memory;
  // A '(' directly followed by SELECT opens a parenthesised query, not a column list: INSERT INTO
  // t (SELECT * FROM s) skips this block, while INSERT INTO t (a, b) VALUES (1, 2) reads a and b
  // here.
  if (lexer.Peek().token_type == TT::LeftParenthesis &&
      !TokenIsReservedWord(lexer.Peek(1), W::Select)) {
    lexer.GetNextToken(token);
    for (;;) {
      const Token& name = lexer.Peek();
      if (name.token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, name);
      if (!TokenIsName(name) || name.token_type == TT::Parameter)
        DmlExpected(kFieldNameExpected, "Field name", name);
      field_names_.push_back(NameOfToken(name));
      lexer.GetNextToken(token);
      const Token& next = lexer.Peek();
      if (next.token_type == TT::Comma) {
        lexer.GetNextToken(token);
        continue;
      }
      if (next.token_type == TT::RightParenthesis) {
        lexer.GetNextToken(token);
        break;
      }
      if (next.token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, next);
      DmlExpected(kCloseOrCommaExpected, "')' or ',' symbol", next);
    }
  }
  if (lexer.Peek().token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, lexer.Peek());
  if (TokenIsReservedWord(lexer.Peek(), W::Values)) {
    ParseValues();
    return;
  }
  // Without VALUES the source must be a SELECT, optionally in parentheses; any other token here is
  // reported as a missing '(' whether or not one was read.
  const bool parenthesised = lexer.Peek().token_type == TT::LeftParenthesis;
  if (parenthesised) lexer.GetNextToken(token);
  if (!TokenIsReservedWord(lexer.Peek(), W::Select))
    DmlExpected(kOpenExpected, "'(' symbol", lexer.Peek());
  // The SELECT's first token is kept so that a column-count mismatch found at run time can point
  // to it.
  select_position_ = lexer.Peek();
  internal_selecter_ = DmlSelects().insert_select(lexer, environment_);
  if (parenthesised) {
    const Token& close = lexer.Peek();
    if (close.token_type != TT::RightParenthesis)
      throw Exception(kMissingClose, "Missing symbol ')' at line %d, column %d",
                      {int64_t{close.line_num}, int64_t{close.column_num}});
    lexer.GetNextToken(token);
  }
  if (lexer.Peek().token_type != TT::None)
    DmlExpected(kEndExpected, "End of SQL command", lexer.Peek());
}

void SQLInsert::ParseValues() {
  Lexer& lexer = lexer_;
  Token token;
  lexer.GetNextToken(token);  // VALUES
  for (;;) {
    // Copied rather than referenced: its position is still used for a count mismatch after the
    // row's tokens have been consumed.
    const Token open = lexer.Peek();
    if (open.token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, open);
    if (open.token_type != TT::LeftParenthesis) DmlExpected(kOpenExpected, "'(' symbol", open);
    lexer.GetNextToken(token);
    std::vector<std::unique_ptr<Expression>> row;
    for (;;) {
      const Token& start = lexer.Peek();
      if (start.token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, start);
      // A value slot that starts with ',' or ')' is empty, as in (1,,2) or (), and is refused with
      // that token's text and position.
      if (start.token_type == TT::Comma || start.token_type == TT::RightParenthesis)
        throw Exception(kEmptyValue, "Error parsing parameter '%s' at line %d, column %d",
                        {start.text, int64_t{start.line_num}, int64_t{start.column_num}});
      // Each value is kept as an unevaluated expression; InsertValues evaluates it again on every
      // run.
      row.push_back(std::make_unique<Expression>(ExpressionParser(lexer, SubqueryParseContext(environment_)).ParseValue()));
      const Token& next = lexer.Peek();
      if (next.token_type == TT::Comma) {
        lexer.GetNextToken(token);
        continue;
      }
      if (next.token_type == TT::RightParenthesis) {
        lexer.GetNextToken(token);
        break;
      }
      if (next.token_type == TT::None) DmlUnexpectedEnd(kUnexpectedEnd, next);
      DmlExpected(kCloseOrCommaExpected, "')' or ',' symbol", next);
    }
    // Every row, not just the first, must fill the listed columns exactly.
    if (!field_names_.empty() && row.size() != field_names_.size())
      CountMismatch(field_names_.size(), row.size(), open);
    field_values_.push_back(std::move(row));
    const Token& next = lexer.Peek();
    // A row followed by the end of the command closes the list; only a comma may join another row,
    // as in VALUES (1, 2), (3, 4).
    if (next.token_type == TT::None) return;
    if (next.token_type != TT::Comma) DmlExpected(kCloseOrCommaExpected, "')' or ',' symbol", next);
    lexer.GetNextToken(token);
  }
}

void SQLInsert::InsertValues(Table& table) {
  NoRows no_rows;
  const std::vector<framework::Field*>& all = table.Fields();
  for (auto& row : field_values_) {
    std::vector<framework::Field*> fields;
    for (size_t i = 0; i < row.size(); ++i) {
      // With a column list the values go by name; without one the i-th value goes to the i-th
      // table column. With three table columns, (1, 2) fills the first two and (1, 2, 3, 4) raises
      // 3 <> 4 before any record is appended.
      if (field_names_.size() == row.size())
        fields.push_back(table.FieldByName(QString::fromStdString(field_names_[i])));
      else if (i < all.size())
        fields.push_back(all[i]);
      else
        CountMismatch(all.size(), row.size(), Token{});
    }
    // Insert appends a record; any failure while filling or posting it cancels that record alone
    // and rethrows, leaving earlier rows to ExecSQL's batch handling.
    table.Insert();
    try {
      for (size_t i = 0; i < row.size(); ++i) {
        row[i]->AssignRows(&no_rows);
        const Variant& value = row[i]->GetValue(true);
        // A non-null value of Unknown type is refused, naming the target field and its kind,
        // before anything is assigned to that field.
        if (value.DataType() == BaseFieldType::Unknown && !value.IsNull())
          throw Exception(kValueUndefined, "Parameter Value undefined (FieldName='%s', Type='%s')",
                          {fields[i]->FieldName().toStdString(),
                           framework::FieldKindName(fields[i]->DataType()).toStdString()});
        AssignValueToField(&value, *fields[i]);
      }
      table.Post();
    } catch (...) {
      table.Cancel();
      throw;
    }
    // The bookmark is taken after Post, once the record is in the table, so TakeBack can find it
    // again.
    if (keep_posted_) posted_.push_back(table.GetBookmark());
    ++rows_affected_;
  }
}

void SQLInsert::InsertSelected(Table& table, framework::DataSet& rows) {
  const std::vector<framework::Field*>& source = rows.Fields();
  // The selected columns must match a column list one for one: three listed columns and a
  // two-column SELECT raise 3 <> 2 at the SELECT's position.
  if (!field_names_.empty() && source.size() != field_names_.size())
    CountMismatch(field_names_.size(), source.size(), select_position_);
  // The i-th selected column goes to the i-th listed column, or else to the i-th column.
  std::vector<framework::Field*> targets;
  for (size_t i = 0; i < source.size(); ++i) {
    if (!field_names_.empty())
      targets.push_back(table.FieldByName(QString::fromStdString(field_names_[i])));
    else if (i < table.Fields().size())
      targets.push_back(table.Fields()[i]);
    else
      CountMismatch(table.Fields().size(), source.size(), select_position_);
  }
  // A reference dynamic_cast throws std::bad_cast when rows is not of this DataSet type, whose
  // GetFieldValue reads a column by index.
  auto& from = dynamic_cast<DataSet&>(rows);
  for (rows.First(); !rows.Eof(); rows.Next()) {
    table.Insert();
    try {
      for (size_t i = 0; i < targets.size(); ++i) {
        Variant value;
        from.GetFieldValue(value, static_cast<int32_t>(i), false);
        AssignValueToField(&value, *targets[i]);
      }
      table.Post();
    } catch (...) {
      table.Cancel();
      throw;
    }
    if (keep_posted_) posted_.push_back(table.GetBookmark());
    ++rows_affected_;
  }
}

void SQLInsert::TakeBack(Table& table) noexcept {
  // A memory table's batch keeps what it posted when given up: the rows go one by one.
  if (!table.InMemory()) return;
  try {
    // Cancel first drops a record still being edited; the posted rows then go newest first, each
    // found again by its bookmark.
    table.Cancel();
    for (auto it = posted_.rbegin(); it != posted_.rend(); ++it) {
      table.GotoBookmark(*it);
      table.Delete();
    }
  } catch (...) {
    // The statement's own error is the one to report.
  }
}

void SQLInsert::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  rows_affected_ = 0;
  posted_.clear();
  ReferencedDatabase database(environment_, reference_, "TEMP_DB");
  std::unique_ptr<Table> table = database.MakeTable(reference_);
  if (!internal_selecter_) {
    table->Open();
    LocalCursor& cursor = *table->Handle();
    keep_posted_ = table->InMemory() && !cursor.InTransaction();
    // Rows go in one by one, each under its own record lock; outside a transaction they are
    // one batch, so that a failing row leaves nothing of the statement behind.
    cursor.BeginBatchUpdate();
    try {
      InsertValues(*table);
      cursor.EndBatchUpdate();
    } catch (...) {
      cursor.CancelBatchUpdate();
      // Inside a transaction the posted rows are left in place; only the count is reset.
      if (!cursor.InTransaction()) TakeBack(*table);
      rows_affected_ = 0;
      throw;
    }
    return;
  }
  // The selected rows are copied aside first, so that a SELECT from the target itself sees
  // none of the rows the statement adds.
  framework::DataSet& selected = internal_selecter_->Run();
  // The copy gets a name made unique per run, and avoids temporary files when either the
  // environment or the target reference is in memory.
  Table temporary;
  temporary.SetSessionName(environment_.database->SessionName());
  temporary.SetTemporary(true);
  temporary.SetDisableTempFiles(environment_.in_memory || reference_.in_memory);
  temporary.SetTableName("TmpTableForInsert" + NewUniqueNameSuffix());
  std::string log;
  if (!temporary.ImportTable(selected, log))
    throw Exception(kImportFailed, "Error importing table. Cannot copy data due to error: %s\r\n",
                    {log});
  // From here on the copy is closed and deleted on every way out of ExecSQL, normal or by
  // exception; errors while dropping it are swallowed so they cannot replace the statement's own.
  struct DropTemporary {
    Table& t;
    ~DropTemporary() {
      try {
        t.Close();
        t.DeleteTable();
      } catch (...) {
        // A temporary table the session could not drop goes with the session.
      }
    }
  } drop{temporary};
  // The copy is opened before the target; because the write lock is declared after the guard, it
  // is released on return before the copy is dropped.
  temporary.Open();
  table->Open();
  LocalCursor& cursor = *table->Handle();
  keep_posted_ = table->InMemory() && !cursor.InTransaction();
  std::optional<TableWriteLock> lock;
  // Outside a transaction the target is write-locked for the whole copy, with kTableLocked as the
  // lock's error code; inside one no table lock is taken here.
  if (!cursor.InTransaction()) lock.emplace(cursor, nullptr, kTableLocked);
  cursor.BeginBatchUpdate();
  try {
    InsertSelected(*table, temporary);
    cursor.EndBatchUpdate();
  } catch (...) {
    cursor.CancelBatchUpdate();
    if (!cursor.InTransaction()) TakeBack(*table);
    rows_affected_ = 0;
    throw;
  }
}

}  // namespace vov
