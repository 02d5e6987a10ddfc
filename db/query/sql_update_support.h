#pragma once
// What INSERT, UPDATE and DELETE share: their parse error texts, the table write lock they take
// outside a transaction, and the hooks through which they run a SELECT of their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "db/engine/database_mutex.h"
#include "db/query/sql_statement.h"

namespace vov {

class DataSet;
class Lexer;
class LocalCursor;
class SubqueryRows;
struct Token;

// "<what> expected, but '<token>' found at line L, column C".
[[noreturn]] void DmlExpected(int32_t code, const std::string& what, const Token& token);
// "Token '<expected>' expected, but '<token>' found at line L, column C".
[[noreturn]] void DmlTokenExpected(int32_t code, const char* expected, const Token& token);
// "Unexpected end of SQL command found at line L, column C".
[[noreturn]] void DmlUnexpectedEnd(int32_t code, const Token& end);
// The text of a token as messages show it; "" for the end of the command.
std::string DmlFoundText(const Token& token);

// How hard a statement outside a transaction tries for the write lock of its table: `tries`
// single attempts `delay_ms` apart (the table data lock let go meanwhile), and for UPDATE
// `attempts` runs of the whole change, `retry_delay_ms` apart, before its error stands.
struct WriteLockTiming {
  int32_t tries = 1125;
  int32_t delay_ms = 80;
  int32_t attempts = 15;
  int32_t retry_delay_ms = 100;
};
// The timing every statement uses; tests shorten it.
WriteLockTiming& DmlWriteLockTiming();

// The write lock (RW, and XIRW when it can be had at once) of the table `cursor` is open on,
// given back on every path. `data_lock` is the table data lock the caller holds; it is let go
// between tries so that other sessions of this process can go on.
class TableWriteLock {
 public:
  // Raises `locked_code` "Table is locked" when every try failed.
  TableWriteLock(LocalCursor& cursor, std::unique_lock<DatabaseMutex>* data_lock,
                 int32_t locked_code);
  ~TableWriteLock();
  TableWriteLock(const TableWriteLock&) = delete;
  TableWriteLock& operator=(const TableWriteLock&) = delete;

 private:
  LocalCursor& cursor_;
  bool xirw_ = false;  // the exclusive-intent lock was had as well
};

// A SELECT whose rows an INSERT copies: parsed from the lexer's cursor when made, then run.
class InsertSelectSource {
 public:
  virtual ~InsertSelectSource() = default;
  // Runs the SELECT (not live) and gives its result, open; it lives until the next run or the
  // source's end.
  virtual DataSet& Run() = 0;
};

struct DmlSelectHooks {
  // Reads a SELECT from the lexer's cursor and leaves the cursor after it.
  std::function<std::unique_ptr<InsertSelectSource>(Lexer&, const StatementEnvironment&)>
      insert_select;
  // Reads a parenthesised SELECT's inner text from the lexer's cursor (on SELECT), leaving the
  // cursor on its ")", as rows a row-valued SET takes.
  std::function<std::unique_ptr<SubqueryRows>(Lexer&, const StatementEnvironment&)> row_subquery;
};
// Both read whole query expressions (SQLUnion); tests may put others in.
DmlSelectHooks& DmlSelects();

}  // namespace vov
