#pragma once
// The base of statements that give rows (SELECT and query expressions): the INTO clause, the
// ORDER BY of the whole statement, the operator tree of the last run and the running itself:
// build the tree, open and lock its tables, execute it, unlock, and copy the result into the
// INTO table.
//
// Another statement runs an internal SELECT (UPDATE, DELETE, INSERT ... SELECT) this way: put
// "SELECT * FROM table WHERE ..." into a Lexer (or reuse its own tokens), make an SQLUnion on
// it with the same StatementEnvironment, and call ExecSQL(false, nullptr, nullptr,
// /*request_live=*/true, read_only). A one-table query then gives the base table's own cursor
// through GetResultCursor(), with the WHERE condition as its SQL filter: walking it visits
// exactly the matching rows, and their bookmarks position a table component on the same rows.
// With request_live false the rows are a private read-only copy instead.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/query/sql_select_parts.h"
#include "db/query/sql_statement.h"
#include "db/sql/ao.h"

namespace vov {


// How long a statement waits for its tables' shared locks: `attempts` rounds, `pause` apart.
struct TableLockRetry {
  int32_t attempts = 900;
  std::chrono::milliseconds pause{100};
};

// The tables a build opened and the private databases of other files; they live as long as
// the tree that reads them.
class StatementTables {
 public:
  StatementTables();
  ~StatementTables();
  StatementTables(const StatementTables&) = delete;
  StatementTables& operator=(const StatementTables&) = delete;

  // Opens a cursor on the reference's table (in its database, or in memory) and keeps it.
  // Opening reads no record, so a table another process holds opens all the same; the wait
  // for it is Lock's.
  LocalCursor& Open(const StatementEnvironment& environment, const SQLTableReference& reference);
  // The shared lock on every table opened here; false (and nothing held) when one was refused.
  bool Lock();
  // Gives back what Lock took; false when a lock could not be released.
  bool Unlock();
  void Clear() noexcept;

 private:
  struct Entry;
  std::vector<std::unique_ptr<Entry>> entries_;
};

class SQLCursorCommand : public SQLStatement {
 public:
  using SQLStatement::SQLStatement;
  ~SQLCursorCommand() override;

  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;
  LocalCursor* GetResultCursor() override;

  // The operator tree of the statement; the caller owns it. Its tables are held by
  // `tables`, which must outlive the tree.
  virtual std::unique_ptr<AO> BuildAOTree(StatementTables& tables, bool request_live,
                                          AO* parent_query_ao,
                                          bool allow_not_applied_conditions) = 0;
  // The WHERE and HAVING conditions were placed completely by the last build.
  virtual bool AllConditionsApplied() const = 0;
  // Whether the statement, or a SELECT in it, has an INTO clause.
  virtual bool HasInto() const { return !into_table_.empty(); }

  const std::string& IntoTable() const { return into_table_; }
  const std::string& IntoDatabase() const { return into_database_; }
  bool IntoImmediate() const { return into_immediate_; }
  AO* RootAO() const { return root_ao_.get(); }
  // Lets a test shorten the wait for locked tables.
  void SetLockRetry(TableLockRetry retry) { lock_retry_ = retry; }

  // Where operators make their result tables for this statement.
  AOResultStore ResultStore() const;

 protected:
  // Orders the rows of `ao` by `sorts` (column numbers count from 1 among its output).
  static void ApplyOrderBy(AO& ao, const std::vector<SortSpecification>& sorts);
  void CopyInto(LocalCursor& result);

  std::string into_database_;
  std::string into_table_;
  bool into_immediate_ = false;
  std::vector<SortSpecification> order_by_;

 private:
  void RunLocked(bool is_root, AO* parent_query_ao);

  // Declared before the tree: the tree's operators read the tables, so they go first.
  StatementTables tables_;
  std::unique_ptr<AO> root_ao_;
  TableLockRetry lock_retry_;
};

}  // namespace vov
