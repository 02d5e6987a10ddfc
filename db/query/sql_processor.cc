/*
 * Classifies each command of a SQL script by its first tokens and runs the script through
 * SQLProcessor. Run builds or rewinds a Lexer over the kept text, then calls RunCommand for each
 * command. RunCommand asks KindOfStatement for the kind, gets a maker through maker_lookup_, then
 * builds and executes the statement and adds its row count. Only one statement object lives at a
 * time, and it is freed before each command, on re-preparing and in the destructor. When a run
 * fails while a transaction the script opened is still in force, that transaction is rolled back
 * before the error leaves Run.
 */
#include "db/query/sql_processor.h"

#include "db/components/database.h"
#include "db/engine/local_cursor.h"
#include "db/platform/exception.h"
#include "db/sql/lexer.h"
#include "db/sql/token.h"

namespace vov {

namespace {

using W = ReservedWord;

// These are the processor's own native error codes. The per-object codes for CREATE, DROP and
// ALTER are passed inline to ObjectTypeExpected.
constexpr int32_t kBlankScript = 30145;
constexpr int32_t kStatementUnavailable = 30146;  // a kind this build has no statement for
constexpr int32_t kEndOfCommandExpected = 20260;
constexpr int32_t kOtherReservedWord = 30153;
constexpr int32_t kNoStatement = 30154;
constexpr int32_t kRenameEnds = 30353;

// Gives the arguments for a message with two %d placeholders, line then column, each widened to
// int64_t.
std::vector<FormatArg> Where(const Token& token) {
  return {int64_t{token.line_num}, int64_t{token.column_num}};
}

// At the end-of-input token (TokenType::None) the quoted text is empty rather than whatever that
// token carries.
std::vector<FormatArg> FoundWhere(const Token& token) {
  const std::string found = token.token_type == TokenType::None ? std::string() : token.text;
  return {found, int64_t{token.line_num}, int64_t{token.column_num}};
}

// After CREATE, DROP or ALTER: the object type decides, and each word has its own codes.
struct ObjectCodes {
  // wrong_word is raised when a non-object word follows the verb; ended is raised when the command
  // stops right after the verb.
  int32_t wrong_word;
  int32_t ended;
};

// Never returns, so each if-chain in KindOfStatement needs no fallthrough return after calling it.
[[noreturn]] void ObjectTypeExpected(const ObjectCodes& codes, const Token& token) {
  if (token.token_type == TokenType::None) {
    throw Exception(codes.ended, "Unexpected end of SQL command found at line %d, column %d",
                    Where(token));
  }
  throw Exception(codes.wrong_word,
                  "Object type keyword expected, but '%s' found at line %d, column %d",
                  FoundWhere(token));
}

// Used only in RunCommand's "not available" message; "?" covers a value outside the listed kinds.
const char* KindName(StatementKind kind) {
  switch (kind) {
    case StatementKind::Select: return "SELECT";
    case StatementKind::Insert: return "INSERT";
    case StatementKind::Update: return "UPDATE";
    case StatementKind::Delete: return "DELETE";
    case StatementKind::CreateTable: return "CREATE TABLE";
    case StatementKind::CreateIndex: return "CREATE INDEX";
    case StatementKind::DropTable: return "DROP TABLE";
    case StatementKind::DropIndex: return "DROP INDEX";
    case StatementKind::AlterTable: return "ALTER TABLE";
    case StatementKind::RenameTable: return "RENAME TABLE";
    case StatementKind::Truncate: return "TRUNCATE";
    case StatementKind::StartTransaction: return "START TRANSACTION";
    case StatementKind::Commit: return "COMMIT";
    case StatementKind::Rollback: return "ROLLBACK";
  }
  return "?";
}

}  // namespace

// A leading parenthesis counts as a SELECT, as in a command that opens with "(SELECT". The lexer
// is const here, so classifying leaves it on the command's first token for the maker to read from.
StatementKind KindOfStatement(const Lexer& lexer) {
  const Token& first = lexer.Peek(0);
  if (first.token_type == TokenType::LeftParenthesis) return StatementKind::Select;
  const Token& second = lexer.Peek(1);
  if (TokenIsReservedWord(first, W::Select)) return StatementKind::Select;
  if (TokenIsReservedWord(first, W::Insert)) return StatementKind::Insert;
  if (TokenIsReservedWord(first, W::Update)) return StatementKind::Update;
  if (TokenIsReservedWord(first, W::Delete)) return StatementKind::Delete;
  if (TokenIsReservedWord(first, W::Truncate)) return StatementKind::Truncate;
  if (TokenIsReservedWord(first, W::Start)) return StatementKind::StartTransaction;
  if (TokenIsReservedWord(first, W::Commit)) return StatementKind::Commit;
  if (TokenIsReservedWord(first, W::Rollback)) return StatementKind::Rollback;
  if (TokenIsReservedWord(first, W::Create)) {
    if (TokenIsReservedWord(second, W::Table)) return StatementKind::CreateTable;
    if (TokenIsReservedWord(second, W::Unique) || TokenIsReservedWord(second, W::Index)) {
      return StatementKind::CreateIndex;
    }
    // "CREATE VIEW x" fails here with 30147, and a command that is just "CREATE" fails with 30148.
    ObjectTypeExpected({30147, 30148}, second);
  }
  if (TokenIsReservedWord(first, W::Drop)) {
    if (TokenIsReservedWord(second, W::Table)) return StatementKind::DropTable;
    if (TokenIsReservedWord(second, W::Index)) return StatementKind::DropIndex;
    ObjectTypeExpected({30149, 30150}, second);
  }
  if (TokenIsReservedWord(first, W::Alter)) {
    if (TokenIsReservedWord(second, W::Table)) return StatementKind::AlterTable;
    ObjectTypeExpected({30151, 30152}, second);
  }
  if (TokenIsReservedWord(first, W::Rename)) {
    // RENAME only needs some token after it; checking what that token is falls to the RENAME TABLE
    // statement.
    if (second.token_type == TokenType::None) {
      throw Exception(kRenameEnds, "Unexpected end of SQL command found at line %d, column %d",
                      Where(second));
    }
    return StatementKind::RenameTable;
  }
  // No verb matched, so for example "FOO bar" ends here quoting FOO with its line and column.
  throw Exception(TokenIsReservedWord(first, W::None) ? kOtherReservedWord : kNoStatement,
                  "SQL token expected, but '%s' found at line %d, column %d", FoundWhere(first));
}

// maker_lookup_ starts as MakerOf; SetMakerLookup may replace it.
SQLProcessor::SQLProcessor(const StatementEnvironment& environment)
    : environment_(environment), maker_lookup_(MakerOf) {}

// The statement is released here, ahead of every member, including the lexer it reads from.
SQLProcessor::~SQLProcessor() { FreeStatement(); }

void SQLProcessor::FreeStatement() noexcept {
  // A statement may still reach into the lexer while it goes, so it goes first.
  statement_.reset();
}

// Dropping the lexer makes the next Run tokenise again even when the new text equals the old.
void SQLProcessor::PrepareStatement(const std::string& sql_text) {
  FreeStatement();
  lexer_.reset();
  sql_text_ = sql_text;
}

// ExecuteQuery skips this positioning and drops the cursor.
LocalCursor* SQLProcessor::OpenQuery() {
  LocalCursor* cursor = Run();
  if (cursor != nullptr) cursor->InternalFirst();
  return cursor;
}

void SQLProcessor::ExecuteQuery() { Run(); }

// Counters are reset per run, so an UPDATE of 3 rows followed by a DELETE of 2 reports 5.
LocalCursor* SQLProcessor::Run() {
  rows_affected_ = 0;
  FreeStatement();
  script_transaction_ = false;
  // The same text run again keeps its tokens and takes only the new parameter values.
  if (!lexer_ || lexer_->SQL() != sql_text_ || !lexer_->Rewind(&sql_params_)) {
    lexer_.reset();
    lexer_ = std::make_unique<Lexer>(sql_text_, &sql_params_, false);
  }
  if (lexer_->NumCommands() == 0) throw Exception(kBlankScript, "Blank SQL command");
  try {
    while (lexer_->GetNextCommand()) RunCommand();
  } catch (...) {
    // Only a transaction this script opened and has not yet ended is undone; one already open
    // before the run is left to the caller.
    if (script_transaction_ && environment_.database != nullptr &&
        environment_.database->InTransaction()) {
      // The flag is cleared before Rollback, so it does not stay set if Rollback itself throws.
      script_transaction_ = false;
      try {
        environment_.database->Rollback();
      } catch (...) {
        // The statement's own error says more than a failed undo would.
      }
    }
    throw;
  }
  // Each RunCommand frees the previous statement, so only the last command's result can be
  // returned. A script ending in an INSERT may therefore yield null even after an earlier SELECT.
  return statement_ ? statement_->GetResultCursor() : nullptr;
}

void SQLProcessor::RunCommand() {
  // Freed before classifying, so a classification error leaves no statement from the previous
  // command behind.
  FreeStatement();
  const StatementKind kind = KindOfStatement(*lexer_);
  // An empty lookup function is treated like a lookup that finds no maker.
  const StatementMaker maker = maker_lookup_ ? maker_lookup_(kind) : nullptr;
  if (maker == nullptr) {
    const Token& first = lexer_->Peek(0);
    throw Exception(kStatementUnavailable,
                    "%s statements are not available (found at line %d, column %d)",
                    {std::string(KindName(kind)), int64_t{first.line_num},
                     int64_t{first.column_num}});
  }
  statement_ = maker(*lexer_, environment_);
  // Only SELECT is checked for leftovers. "SELECT a FROM t x y" takes x as the alias and fails
  // here on y.
  if (kind == StatementKind::Select && lexer_->Peek(0).token_type != TokenType::None) {
    throw Exception(kEndOfCommandExpected,
                    "End of SQL command expected, but '%s' found at line %d, column %d",
                    FoundWhere(lexer_->Peek(0)));
  }
  // Comparing the state before and after ExecSQL shows whether this command opened a transaction
  // (false to true) or ended one (true to false).
  const bool was_in_transaction =
      environment_.database != nullptr && environment_.database->InTransaction();
  statement_->ExecSQL(true, nullptr, nullptr, request_live_, read_only_);
  rows_affected_ += statement_->RowsAffected();
  const bool in_transaction =
      environment_.database != nullptr && environment_.database->InTransaction();
  if (!was_in_transaction && in_transaction) script_transaction_ = true;
  if (!in_transaction) script_transaction_ = false;
}

}  // namespace vov
