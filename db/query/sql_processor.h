#pragma once
// Runs the SQL text of a query: the whole script is tokenised once, then each statement in turn
// is told apart by its first tokens, made, run, and its rows affected added up; the last
// statement's result cursor is what the query shows.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/query/sql_statement.h"
#include "db/query/sql_statement_kinds.h"
#include "db/sql/sql_params.h"

namespace vov {

class Lexer;
class LocalCursor;

// The kind of statement the lexer's current command holds, its cursor on the first token;
// raises the errors of a command that starts with no statement (30147 .. 30154, 30353).
StatementKind KindOfStatement(const Lexer& lexer);

class SQLProcessor {
 public:
  // The environment's database must outlive the processor.
  explicit SQLProcessor(const StatementEnvironment& environment);
  virtual ~SQLProcessor();
  SQLProcessor(const SQLProcessor&) = delete;
  SQLProcessor& operator=(const SQLProcessor&) = delete;

  // Whether the last result may not be changed through the query (a SELECT says).
  bool ReadOnly() const { return read_only_; }
  bool RequestLive() const { return request_live_; }
  void SetRequestLive(bool request_live) { request_live_ = request_live; }
  bool InMemory() const { return environment_.in_memory; }
  void SetInMemory(bool in_memory) { environment_.in_memory = in_memory; }
  // Summed over the statements of the last run.
  int64_t RowsAffected() const { return rows_affected_; }
  // The values of the text's parameters, read when a run tokenises the text.
  SQLParams& Params() { return sql_params_; }

  // Keeps the text; nothing is read until a run.
  void PrepareStatement(const std::string& sql_text);
  const std::string& SQLText() const { return sql_text_; }
  // Runs every statement of the text; the last one's result cursor on its first row, or null
  // when the last statement gives no rows. The cursor lives until the next run or the
  // processor's end.
  LocalCursor* OpenQuery();
  // Runs every statement and keeps no result.
  void ExecuteQuery();

  // Where the statement objects of each kind come from (MakerOf unless a test says otherwise).
  using MakerLookup = std::function<StatementMaker(StatementKind)>;
  void SetMakerLookup(MakerLookup lookup) { maker_lookup_ = std::move(lookup); }

 private:
  LocalCursor* Run();
  // Makes and runs the lexer's current command.
  void RunCommand();
  void FreeStatement() noexcept;

  StatementEnvironment environment_;
  bool read_only_ = false;
  bool request_live_ = false;
  int64_t rows_affected_ = 0;
  std::string sql_text_;
  SQLParams sql_params_;
  MakerLookup maker_lookup_;
  std::unique_ptr<Lexer> lexer_;
  std::unique_ptr<SQLStatement> statement_;  // the current command; at most one at a time
  // A START TRANSACTION of the running script began the transaction now in force, so a failure
  // before its COMMIT or ROLLBACK undoes it instead of leaving half of it to be committed.
  bool script_transaction_ = false;
};

// The processor the query component makes.
class LocalSQLProcessor : public SQLProcessor {
 public:
  using SQLProcessor::SQLProcessor;
};

}  // namespace vov
