#pragma once
// The kinds of statement a script may hold, told apart by their first tokens, and the maker of
// each kind's statement object.

#include <memory>

#include "db/query/sql_statement.h"

namespace vov {

enum class StatementKind {
  Select,  // SELECT or "(": a query expression
  Insert,
  Update,
  Delete,
  CreateTable,
  CreateIndex,  // CREATE UNIQUE, CREATE INDEX
  DropTable,
  DropIndex,
  AlterTable,
  RenameTable,
  Truncate,
  StartTransaction,
  Commit,
  Rollback,
};

// Parses the statement of its kind from the lexer's current command, cursor on its first token.
using StatementMaker = std::unique_ptr<SQLStatement> (*)(Lexer& lexer,
                                                         const StatementEnvironment& environment);

// The maker of each kind's statements.
StatementMaker MakerOf(StatementKind kind);

}  // namespace vov
