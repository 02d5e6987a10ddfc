#pragma once
// START TRANSACTION, COMMIT [FLUSH] and ROLLBACK: the query's database component begins, ends
// or undoes a transaction. Inside one, statements that change tables take no table locks; the
// transaction keeps their changes apart and undoes them.

#include <memory>

#include "db/query/sql_statement.h"

namespace vov {

class SQLStartTransaction : public SQLStatement {
 public:
  // The lexer's cursor on START.
  SQLStartTransaction(Lexer& lexer, const StatementEnvironment& environment);
  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;
};

class SQLCommit : public SQLStatement {
 public:
  // The lexer's cursor on COMMIT.
  SQLCommit(Lexer& lexer, const StatementEnvironment& environment);
  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;
  bool Flush() const { return flush_; }

 private:
  bool flush_ = false;  // FLUSH stood anywhere after COMMIT: write through to the device
};

class SQLRollback : public SQLStatement {
 public:
  // The lexer's cursor on ROLLBACK.
  SQLRollback(Lexer& lexer, const StatementEnvironment& environment);
  void ExecSQL(bool is_root, LocalCursor* parent_cursor, AO* parent_query_ao, bool request_live,
               bool& read_only) override;
};

std::unique_ptr<SQLStatement> MakeStartTransaction(Lexer& lexer,
                                                   const StatementEnvironment& environment);
std::unique_ptr<SQLStatement> MakeCommit(Lexer& lexer, const StatementEnvironment& environment);
std::unique_ptr<SQLStatement> MakeRollback(Lexer& lexer, const StatementEnvironment& environment);

}  // namespace vov
