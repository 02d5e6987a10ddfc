/*
 * Reads a table reference from the lexer and provides the components that reach it.
 * ParseTableReference reads the tokens in a fixed order: optional MEMORY, a name, an optional dot
 * and second name, an optional alias, then an optional PASSWORD. It uses TokenIsName and
 * NameOfToken for every name and raises with the caller's codes on the first mismatch.
 * ReferencedDatabase uses the environment's database, or, when a file is named, opens a private
 * component in the same session with a name made unique by NewUniqueNameSuffix. MakeTable builds
 * unopened table components on whichever database it holds.
 */
#include "db/query/sql_table_reference.h"

#include <cctype>

#include <QUuid>

#include "db/components/database.h"
#include "db/components/table.h"
#include "db/platform/exception.h"
#include "db/engine/variant.h"
#include "db/platform/text_utf8.h"
#include "db/sql/lexer.h"
#include "db/sql/token.h"

namespace vov {

namespace {

using TT = TokenType;
using W = ReservedWord;

// A token of type None, past the end of the command, shows as empty found text.
[[noreturn]] void Expected(int32_t code, const char* what, const Token& token) {
  const std::string found = token.token_type == TT::None ? std::string() : token.text;
  throw Exception(code, std::string(what) + " expected, but '%s' found at line %d, column %d",
                  {found, int64_t{token.line_num}, int64_t{token.column_num}});
}

// Words that end a reference instead of naming its alias.
bool EndsReference(const Token& token) {
  // A bare reserved word after the table, such as WHERE, starts the next clause, but a delimited
  // one can still be an alias.
  return token.token_type == TT::ReservedWord && !token.delimited;
}

}  // namespace

bool TokenIsName(const Token& token) {
  switch (token.token_type) {
    case TT::String:
      // An operator or punctuation is no name; a word in backticks always is.
      return token.delimited || (!token.text.empty() && (std::isalpha(static_cast<unsigned char>(
                                                             token.text[0])) ||
                                                         token.text[0] == '_' ||
                                                         static_cast<unsigned char>(token.text[0]) >= 0x80));
    // These are always accepted here, and callers that refuse some of them, for an alias for
    // instance, check on their own.
    case TT::QuotedString:
    case TT::BracketedString:
    case TT::ReservedWord:
    case TT::Parameter:
      return true;
    default:
      return false;
  }
}

std::string NameOfToken(const Token& token) {
  if (token.token_type == TT::Parameter) {
    // A parameter without a value, or with a null value, gives an empty name. Otherwise its
    // wide-string value is converted to UTF-8.
    if (token.param_value == nullptr || token.param_value->IsNull()) return std::string();
    return Utf16ToUtf8(token.param_value->AsWideString());
  }
  return token.text;
}

SQLTableReference ParseTableReference(Lexer& lexer, const TableReferenceCodes& codes,
                                      bool allow_alias) {
  SQLTableReference reference;
  Token token;
  lexer.GetCurrentToken(token);
  // MEMORY is taken as a modifier only when the token after it can be a name. Otherwise MEMORY
  // itself is read as the table's name.
  if (TokenIsReservedWord(token, W::Memory) && TokenIsName(lexer.Peek(1))) {
    reference.in_memory = true;
    lexer.GetNextToken(token);
    lexer.GetCurrentToken(token);
  }
  if (!TokenIsName(token)) Expected(codes.name_expected, "Table name", token);
  reference.table_name = NameOfToken(token);
  lexer.GetNextToken(token);
  // A dot makes the first name the database file and the name after the dot the table:
  // sales.orders gives file sales and table orders.
  if (lexer.Peek().token_type == TT::Dot) {
    lexer.GetNextToken(token);
    lexer.GetCurrentToken(token);
    if (!TokenIsName(token)) Expected(codes.second_name_expected, "Table name", token);
    reference.database_file_name = reference.table_name;
    reference.table_name = NameOfToken(token);
    lexer.GetNextToken(token);
  }
  if (allow_alias) {
    lexer.GetCurrentToken(token);
    if (TokenIsReservedWord(token, W::As)) {
      lexer.GetNextToken(token);
      lexer.GetCurrentToken(token);
      // After AS, any name is accepted, a reserved word included, except a parameter.
      if (!TokenIsName(token) || token.token_type == TT::Parameter)
        Expected(codes.alias_expected, "Field pseudonym", token);
      reference.alias = NameOfToken(token);
      lexer.GetNextToken(token);
    } else if (TokenIsName(token) && !EndsReference(token) && token.token_type != TT::Parameter &&
               token.token_type != TT::QuotedString) {
      reference.alias = NameOfToken(token);
      lexer.GetNextToken(token);
    }
  }
  lexer.GetCurrentToken(token);
  if (TokenIsReservedWord(token, W::Password)) {
    lexer.GetNextToken(token);
    lexer.GetCurrentToken(token);
    // The password can be a quoted string or a parameter, and NameOfToken reads the parameter's
    // value.
    if (token.token_type != TT::QuotedString && token.token_type != TT::Parameter) {
      throw Exception(codes.password_expected,
                      "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found "
                      "at line %d, column %d",
                      {token.token_type == TT::None ? std::string() : token.text,
                       int64_t{token.line_num}, int64_t{token.column_num}});
    }
    reference.password = NameOfToken(token);
    lexer.GetNextToken(token);
  }
  return reference;
}

std::string NewUniqueNameSuffix() {
  // The braced, upper-case text form of a random QUuid.
  return QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toStdString();
}

ReferencedDatabase::ReferencedDatabase(const StatementEnvironment& environment,
                                       const SQLTableReference& reference, const char* prefix)
    : environment_(environment), database_(environment.database) {
  // When no file is named, the query's own database is used and nothing is opened.
  if (reference.database_file_name.empty()) return;
  private_ = std::make_unique<Database>();
  // The prefix and a fresh UUID keep this component's name apart from every other private one in
  // the session.
  private_->SetDatabaseName(prefix + NewUniqueNameSuffix());
  private_->SetSessionName(environment.database->SessionName());
  private_->SetDatabaseFileName(reference.database_file_name);
  private_->SetPassword(reference.password);
  private_->SetSilentMode(true);
  private_->Open();
  // database_ points at the private component only after Open has been called on it.
  database_ = private_.get();
}

ReferencedDatabase::~ReferencedDatabase() = default;

std::unique_ptr<Table> ReferencedDatabase::MakeTable(const SQLTableReference& reference) {
  auto table = std::make_unique<Table>();
  table->SetSessionName(database_->SessionName());
  // A memory table gets no database name. Any other table is bound to the database this object
  // holds, which is the private component for a file reference.
  if (reference.in_memory || environment_.in_memory) {
    table->SetInMemory(true);
  } else {
    table->SetDatabaseName(database_->DatabaseName());
  }
  table->SetTableName(reference.table_name);
  return table;
}

}  // namespace vov
