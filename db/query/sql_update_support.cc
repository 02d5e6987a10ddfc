/*
 * Shared helpers for DML statements. They build the error messages that report line and column,
 * keep one process-wide write-lock timing, and provide TableWriteLock, which holds a table's write
 * locks for its lifetime. DmlSelects hands out factories for INSERT's select source and for row
 * subqueries. SelectInsertSource runs a SQLUnion and shows its result cursor through a DataSet
 * that borrows the cursor without owning it.
 */
#include "db/query/sql_update_support.h"

#include <chrono>
#include <thread>
#include <vector>

#include "db/components/database.h"
#include "db/components/table.h"
#include "db/disk/lock_types.h"
#include "db/engine/local_cursor.h"
#include "db/engine/table_data.h"
#include "db/platform/exception.h"
#include "db/query/sql_internal_select.h"
#include "db/query/sql_select_subquery.h"
#include "db/query/sql_union.h"
#include "db/sql/expr_node.h"
#include "db/sql/lexer.h"
#include "db/sql/token.h"

namespace vov {

namespace {

// A zero or negative delay returns at once without sleeping.
void SleepMs(int32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The result of INSERT's SELECT as a dataset over the statement's own result cursor, which the
// statement keeps: the dataset never frees it.
class StatementResultDataSet : public DataSet {
 public:
  explicit StatementResultDataSet(SQLStatement& statement) : statement_(statement) {}
  ~StatementResultDataSet() override {
    try {
      CloseForDestruction();
    } catch (...) {
      // Nobody is left to hear of a failed close.
    }
  }

 protected:
  // The handle wraps the statement's cursor; DestroyHandle below releases it without deleting, so
  // the statement keeps ownership.
  std::unique_ptr<LocalCursor> CreateHandle() override {
    LocalCursor* cursor = statement_.GetResultCursor();
    if (cursor == nullptr) throw Exception(10260, "Nil pointer occured");
    return std::unique_ptr<LocalCursor>(cursor);
  }
  void DestroyHandle(std::unique_ptr<LocalCursor>& handle) override {
    static_cast<void>(handle.release());
  }

 private:
  SQLStatement& statement_;
};

// INSERT's SELECT: a query expression read from the lexer, run without a live result.
class SelectInsertSource : public InsertSelectSource {
 public:
  // environment_ is declared before select_, so select_ is built with a reference to this object's
  // own copy, which lives exactly as long as it does.
  SelectInsertSource(Lexer& lexer, const StatementEnvironment& environment)
      : environment_(environment), select_(lexer, environment_) {}
  ~SelectInsertSource() override { result_.reset(); }

  DataSet& Run() override {
    // Any earlier dataset over the cursor is dropped before the query runs again.
    result_.reset();
    bool read_only = true;
    // Runs as a root statement with no parent and no live result.
    select_.ExecSQL(true, nullptr, nullptr, false, read_only);
    result_ = std::make_unique<StatementResultDataSet>(select_);
    // The dataset is opened in the environment's session, in memory or in the named database.
    result_->SetSessionName(environment_.database->SessionName());
    if (environment_.in_memory)
      result_->SetInMemory(true);
    else
      result_->SetDatabaseName(environment_.database->DatabaseName());
    result_->Open();
    return *result_;
  }

 private:
  const StatementEnvironment environment_;
  SQLUnion select_;
  std::unique_ptr<StatementResultDataSet> result_;
};

}  // namespace

std::string DmlFoundText(const Token& token) {
  // An end-of-command token shows as empty text in every message built from it.
  return token.token_type == TokenType::None ? std::string() : token.text;
}

void DmlExpected(int32_t code, const std::string& what, const Token& token) {
  throw Exception(code, what + " expected, but '%s' found at line %d, column %d",
                  {DmlFoundText(token), int64_t{token.line_num}, int64_t{token.column_num}});
}

void DmlTokenExpected(int32_t code, const char* expected, const Token& token) {
  throw Exception(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                  {std::string(expected), DmlFoundText(token), int64_t{token.line_num},
                   int64_t{token.column_num}});
}

void DmlUnexpectedEnd(int32_t code, const Token& end) {
  throw Exception(code, "Unexpected end of SQL command found at line %d, column %d",
                  {int64_t{end.line_num}, int64_t{end.column_num}});
}

// A single shared instance is returned by reference. Callers copy it when they start, so a change
// made meanwhile does not alter a lock wait or retry loop already running.
WriteLockTiming& DmlWriteLockTiming() {
  static WriteLockTiming timing;
  return timing;
}

// Tries the RW lock up to timing.tries times. Between tries it releases the caller's table-data
// mutex, sleeps delay_ms and locks it again. With tries = 3 there are two sleeps and then the
// locked_code error.
TableWriteLock::TableWriteLock(LocalCursor& cursor, std::unique_lock<DatabaseMutex>* data_lock,
                               int32_t locked_code)
    : cursor_(cursor) {
  TableData* data = cursor.GetTableData();
  if (data == nullptr) throw Exception(10260, "Nil pointer occured");
  const WriteLockTiming timing = DmlWriteLockTiming();
  for (int32_t tried = 1;; ++tried) {
    if (data->LockTable(cursor, static_cast<int32_t>(LockType::RW), 1, 0, true)) break;
    if (tried >= timing.tries) throw Exception(locked_code, "Table is locked");
    if (data_lock) data_lock->unlock();
    SleepMs(timing.delay_ms);
    if (data_lock) data_lock->lock();
  }
  // xirw_ records whether this lock was granted, so the destructor releases only what was taken.
  xirw_ = data->LockTable(cursor, static_cast<int32_t>(LockType::XIRW), 1, 0, false);
}

// Releases XIRW before RW, the reverse of the order of taking, and does nothing if the table data
// is gone.
TableWriteLock::~TableWriteLock() {
  TableData* data = cursor_.GetTableData();
  if (data == nullptr) return;
  try {
    if (xirw_) data->UnlockTable(cursor_, static_cast<int32_t>(LockType::XIRW), true);
    data->UnlockTable(cursor_, static_cast<int32_t>(LockType::RW), true);
  } catch (...) {
    // A lock that cannot be given back now goes with the session.
  }
}

DmlSelectHooks& DmlSelects() {
  // Both factories are created once and shared; the second builds a row subquery through a
  // subquery parse context.
  static DmlSelectHooks hooks{
      [](Lexer& lexer, const StatementEnvironment& environment) {
        return std::unique_ptr<InsertSelectSource>(
            std::make_unique<SelectInsertSource>(lexer, environment));
      },
      [](Lexer& lexer, const StatementEnvironment& environment) {
        // Subqueries read the environment for as long as they live: the statement keeps both.
        return SubqueryParseContext(environment).subquery(lexer);
      }};
  return hooks;
}

}  // namespace vov
