#include "db/query/sql_delete.h"

#include <QByteArray>
#include <optional>
#include <vector>

#include "db/components/table.h"
#include "db/engine/local_cursor.h"
#include "db/platform/exception.h"
#include "db/query/sql_internal_select.h"
#include "db/query/sql_update_support.h"
#include "db/sql/lexer.h"

namespace vov {

namespace {

using TT = TokenType;

constexpr int32_t kUnexpectedEnd = 30224;
constexpr int32_t kTableExpected = 30180;
constexpr int32_t kTableLocked = 20223;

}  // namespace

std::unique_ptr<SQLStatement> SQLDelete::Make(Lexer& lexer,
                                              const StatementEnvironment& environment) {
  return std::make_unique<SQLDelete>(lexer, environment);
}

SQLDelete::SQLDelete(Lexer& lexer, const StatementEnvironment& environment)
    : SQLStatement(lexer, environment) {
  const SQLCommand& command = lexer.Command(lexer.CurrentCommandNo());
  const int32_t first = lexer.GetCurrentTokenNo();
  if (first + 1 >= command.NumTokens()) DmlUnexpectedEnd(kUnexpectedEnd, command.end);
  // The rebuilt statement ends nowhere in the text: a table missing at the end is reported
  // where this statement ends.
  if (first + 2 == command.NumTokens() && TokenIsReservedWord(command.tokens[size_t(first) + 1],
                                                              ReservedWord::From))
    DmlExpected(kTableExpected, "Table name", command.end);
  internal_selecter_ = std::make_unique<SQLInternalSelect>(
      environment_, SQLInternalSelect::SelectLexer(lexer, first + 1));
  into_memory_ = internal_selecter_->Reference().in_memory;
  lexer.SetCurrentTokenNo(command.NumTokens());
}

SQLDelete::~SQLDelete() = default;

void SQLDelete::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  rows_affected_ = 0;
  Table& result = internal_selecter_->Open();
  LocalCursor& result_cursor = *result.Handle();
  std::unique_lock<DatabaseMutex> data_lock = result_cursor.LockTableData();
  std::optional<TableWriteLock> lock;
  if (!result_cursor.InTransaction()) lock.emplace(result_cursor, &data_lock, kTableLocked);
  // The chosen rows are all known before the first goes: a deletion makes a filtered view
  // find its rows again, so deleting while walking the view would search the table once for
  // every deleted row.
  std::vector<QByteArray> chosen;
  for (result.First(); !result.Eof(); result.Next()) chosen.push_back(result.GetBookmark());
  if (chosen.empty()) return;
  Table table;
  table.SetSessionName(result.SessionName());
  if (result.InMemory())
    table.SetInMemory(true);
  else
    table.SetDatabaseName(result.DatabaseName());
  table.SetTableName(result.TableName());
  table.Open();
  LocalCursor& cursor = *table.Handle();
  cursor.BeginBatchUpdate();  // nothing inside a transaction
  try {
    for (const QByteArray& bookmark : chosen) {
      table.GotoBookmark(bookmark);
      table.Delete();
      ++rows_affected_;
    }
    cursor.EndBatchUpdate();
  } catch (...) {
    cursor.CancelBatchUpdate();
    rows_affected_ = 0;
    throw;
  }
}

}  // namespace vov
