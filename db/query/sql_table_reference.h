#pragma once
// A table as statements name it: [MEMORY] name [. name] [[AS] alias] [PASSWORD 'password'],
// where two names are a database file and a table in it; and the database component and table
// component that reach it.

#include <cstdint>
#include <memory>
#include <string>

#include "db/query/sql_statement.h"

namespace vov {

class Database;
class Table;
struct Token;

struct SQLTableReference {
  bool in_memory = false;          // MEMORY was given
  std::string database_file_name;  // empty: the query's own database
  std::string table_name;
  std::string alias;
  std::string password;
};

// The codes a statement raises for a reference it cannot read.
struct TableReferenceCodes {
  int32_t name_expected = 30230;      // no name where the table's name (or the file's) belongs
  int32_t second_name_expected = 30231;  // nothing after "file ."
  int32_t alias_expected = 30177;     // AS without a name
  int32_t password_expected = 30238;  // PASSWORD without its quoted text
};

// Whether the token can name a table or a column: a bare word, a reserved word, a bracketed or
// quoted name, or a parameter.
bool TokenIsName(const Token& token);
// The name a TokenIsName token gives; a parameter's value read as text.
std::string NameOfToken(const Token& token);

// Reads a reference from the lexer's cursor and leaves the cursor on the token after it. With
// `allow_alias` false an alias is not looked for (INSERT names no alias).
SQLTableReference ParseTableReference(Lexer& lexer, const TableReferenceCodes& codes,
                                      bool allow_alias = true);

// The database a reference's table lives in: the query's own, or, when the reference names a
// file, a private database component of the query's session opened on it (silently, with the
// reference's password) and closed with this object. `prefix` starts the private component's
// unique name ("TEMP_DB" for statements on data, "ExternalDb" for table definitions).
class ReferencedDatabase {
 public:
  ReferencedDatabase(const StatementEnvironment& environment, const SQLTableReference& reference,
                     const char* prefix);
  ~ReferencedDatabase();
  ReferencedDatabase(const ReferencedDatabase&) = delete;
  ReferencedDatabase& operator=(const ReferencedDatabase&) = delete;

  Database& Get() { return *database_; }
  // A table component on the reference's table in this database, in the memory database when
  // the reference or the query says so; not opened.
  std::unique_ptr<Table> MakeTable(const SQLTableReference& reference);

 private:
  const StatementEnvironment environment_;
  std::unique_ptr<Database> private_;
  Database* database_ = nullptr;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the suffix that makes private names unique.
std::string NewUniqueNameSuffix();

}  // namespace vov
