#pragma once
// The token reading the table definition statements share: a cursor over the lexer's current
// command with checks that raise the statements' errors, each naming the token found and where.

#include <cstdint>
#include <string>

#include "db/sql/lexer.h"

namespace vov {

class DDLParser {
 public:
  // The lexer must outlive the parser; its current command and cursor are used.
  explicit DDLParser(Lexer& lexer) : lexer_(lexer) {}

  const Token& Cur(int ahead = 0) const { return lexer_.Peek(ahead); }
  void Next() { lexer_.SetCurrentTokenNo(lexer_.GetCurrentTokenNo() + 1); }
  bool AtEnd() const { return Cur().token_type == TokenType::None; }
  bool CommandIsBlank() const;
  // A bare word (reserved or not) equal to `word` ignoring case; never a delimited name.
  bool AtWord(const char* word, int ahead = 0) const;
  bool AtSymbol(TokenType type, int ahead = 0) const { return Cur(ahead).token_type == type; }
  // Steps over `word` when it is there.
  bool Accept(const char* word);

  // "<what> expected, but '<token>' found at line %d, column %d".
  [[noreturn]] void Expected(int32_t code, const std::string& what) const;
  // "Token '<expected>' expected, but '<token>' found at line %d, column %d".
  [[noreturn]] void TokenExpected(int32_t code, const std::string& expected) const;
  // "Unexpected token '<token>' found at line %d, column %d".
  [[noreturn]] void Unexpected(int32_t code) const;
  // "Unexpected end of SQL command found at line %d, column %d".
  [[noreturn]] void UnexpectedEnd(int32_t code) const;
  [[noreturn]] static void Blank(int32_t code);

  // Steps over `word`, else TokenExpected(code).
  void ExpectWord(const char* word, int32_t code);
  // A decimal integer with an optional sign; `code` for any other token.
  int64_t ReadInteger(int32_t code);
  // A name (bare, reserved, bracketed, quoted or a parameter's text); `code` otherwise.
  std::string ReadName(int32_t code, const char* what);

  Lexer& lexer() { return lexer_; }

 private:
  Lexer& lexer_;
};

}  // namespace vov
