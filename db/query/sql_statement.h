#pragma once
// The base of every statement object of a script. Each kind of statement reads its own syntax
// from the lexer's current command in its constructor (raising on the first error) and does its
// work in ExecSQL through the table and database components of the query it runs for.

#include <cstdint>
#include <memory>
#include <string>

namespace vov {

class AO;
class Database;
class Lexer;
class LocalCursor;

// What a statement runs against: the query's own database component (the statement may open a
// private one of the same session for a table of another file) and the query's flags.
struct StatementEnvironment {
  Database* database = nullptr;  // never null while statements run
  bool in_memory = false;        // every table the statement names is in the memory database
};

class SQLStatement {
 public:
  // Both must outlive the statement.
  SQLStatement(Lexer& lexer, const StatementEnvironment& environment)
      : lexer_(lexer), environment_(environment) {}
  virtual ~SQLStatement() = default;
  SQLStatement(const SQLStatement&) = delete;
  SQLStatement& operator=(const SQLStatement&) = delete;

  // Runs the statement; may run again. `read_only` is set by statements that give a result
  // (whether it may be changed through the query); others leave it alone. A subquery passes the
  // outer query's operator and cursor.
  virtual void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao,
                       bool request_live, bool& read_only) = 0;
  // The result of the last run, positioned anywhere; none for statements without rows. It lives
  // as long as the statement, or until the next run.
  virtual LocalCursor* GetResultCursor() { return nullptr; }

  int32_t RowsAffected() const { return rows_affected_; }
  bool IntoMemory() const { return into_memory_; }

 protected:
  Lexer& lexer_;
  StatementEnvironment environment_;
  int32_t rows_affected_ = 0;
  bool into_memory_ = false;  // the MEMORY keyword was given
};

}  // namespace vov
