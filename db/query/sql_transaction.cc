/*
 * Parses START TRANSACTION, COMMIT and ROLLBACK by checking their leading words, and on execution
 * passes each one to the database component that the statement environment points at. ExpectWord
 * does all the checking. It throws with the caller's code for a blank command, a wrong word or an
 * early end. COMMIT also records whether FLUSH appears later in the command. The three factories
 * wrap the constructors as SQLStatement pointers.
 */
#include "db/query/sql_transaction.h"

#include <string>

#include "db/components/database.h"
#include "db/platform/exception.h"
#include "db/sql/lexer.h"
#include "db/sql/token.h"

namespace vov {

namespace {

using W = ReservedWord;

// The codes one statement raises for a command without tokens and for a missing word.
void ExpectWord(const Lexer& lexer, int32_t token_no, ReservedWord word, int32_t blank_code,
                int32_t wrong_code, int32_t ended_code) {
  const Token& token = lexer.Peek(token_no);
  // Only the first position can be blank, because a None token there means the command has no
  // tokens at all.
  if (token_no == 0 && token.token_type == TokenType::None) {
    throw Exception(blank_code, "Blank SQL command");
  }
  if (TokenIsReservedWord(token, word)) return;
  // A None token further on means the command ended early: a bare START gives None at position 1
  // and so the early-end code. An ended_code of 0 sends this case on to the wrong-word error
  // below, with empty found text.
  if (token.token_type == TokenType::None && ended_code != 0) {
    throw Exception(ended_code, "Unexpected end of SQL command found at line %d, column %d",
                    {int64_t{token.line_num}, int64_t{token.column_num}});
  }
  const std::string found = token.token_type == TokenType::None ? std::string() : token.text;
  throw Exception(wrong_code, "Token '%s' expected, but '%s' found at line %d, column %d",
                  {std::string(ReservedWordText(word)), found, int64_t{token.line_num},
                   int64_t{token.column_num}});
}

Database& DatabaseOf(const StatementEnvironment& environment) { return *environment.database; }

}  // namespace

SQLStartTransaction::SQLStartTransaction(Lexer& lexer, const StatementEnvironment& environment)
    : SQLStatement(lexer, environment) {
  // Only these two words are checked; the tokens after TRANSACTION are not examined.
  ExpectWord(lexer, 0, W::Start, 30457, 30458, 0);
  ExpectWord(lexer, 1, W::Transaction, 30457, 30460, 30459);
}

void SQLStartTransaction::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  // The count is zeroed before the call, so it stays zero even if the database throws.
  rows_affected_ = 0;
  DatabaseOf(environment_).StartTransaction();
}

SQLCommit::SQLCommit(Lexer& lexer, const StatementEnvironment& environment)
    : SQLStatement(lexer, environment) {
  ExpectWord(lexer, 0, W::Commit, 30461, 30462, 0);
  const SQLCommand& command = lexer.Command(lexer.CurrentCommandNo());
  // Scans from the token after the cursor to the end of the command, so FLUSH anywhere later sets
  // the flag. COMMIT WORK FLUSH and COMMIT FLUSH both set it, and other words there are ignored.
  for (int32_t i = lexer.GetCurrentTokenNo() + 1; i < command.NumTokens(); ++i) {
    if (TokenIsReservedWord(command.tokens[static_cast<size_t>(i)], W::Flush)) flush_ = true;
  }
}

void SQLCommit::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  rows_affected_ = 0;
  DatabaseOf(environment_).Commit(flush_);
}

SQLRollback::SQLRollback(Lexer& lexer, const StatementEnvironment& environment)
    : SQLStatement(lexer, environment) {
  // Only ROLLBACK itself is checked, and any tokens after it are ignored.
  ExpectWord(lexer, 0, W::Rollback, 30463, 30464, 0);
}

void SQLRollback::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  rows_affected_ = 0;
  DatabaseOf(environment_).Rollback();
}

std::unique_ptr<SQLStatement> MakeStartTransaction(Lexer& lexer,
                                                   const StatementEnvironment& environment) {
  return std::make_unique<SQLStartTransaction>(lexer, environment);
}

std::unique_ptr<SQLStatement> MakeCommit(Lexer& lexer, const StatementEnvironment& environment) {
  return std::make_unique<SQLCommit>(lexer, environment);
}

std::unique_ptr<SQLStatement> MakeRollback(Lexer& lexer,
                                           const StatementEnvironment& environment) {
  return std::make_unique<SQLRollback>(lexer, environment);
}

}  // namespace vov
