/*
 * Implements the DDLParser token cursor. Every read goes through the lexer's Peek and every step
 * moves the lexer's current token number, so the parser and any other reader of the same lexer
 * share one position. The error helpers all throw an Exception carrying the caller's code and the
 * text, line and column of the token found. ReadInteger and ReadName check a token and step past
 * it in one call.
 */
#include "db/query/ddl_parser.h"

#include <charconv>

#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/query/sql_table_reference.h"

namespace vov {

namespace {

std::string FoundText(const Token& token) {
  // The end of the command is a None token; its text is reported as empty rather than whatever the
  // token holds.
  return token.token_type == TokenType::None ? std::string() : token.text;
}

}  // namespace

bool DDLParser::CommandIsBlank() const {
  // A negative current command number means there is no command at all.
  return lexer_.CurrentCommandNo() < 0 ||
         lexer_.Command(lexer_.CurrentCommandNo()).NumTokens() == 0;
}

bool DDLParser::AtWord(const char* word, int ahead) const {
  const Token& token = Cur(ahead);
  // A delimited token never counts as a keyword, so a delimited INDEX can still serve as a name.
  return !token.delimited &&
         (token.token_type == TokenType::ReservedWord || token.token_type == TokenType::String) &&
         SameNameIgnoringCase(token.text, word);
}

bool DDLParser::Accept(const char* word) {
  if (!AtWord(word)) return false;
  Next();
  return true;
}

void DDLParser::Expected(int32_t code, const std::string& what) const {
  const Token& t = Cur();
  throw Exception(code, what + " expected, but '%s' found at line %d, column %d",
                  {FoundText(t), int64_t{t.line_num}, int64_t{t.column_num}});
}

void DDLParser::TokenExpected(int32_t code, const std::string& expected) const {
  const Token& t = Cur();
  throw Exception(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                  {expected, FoundText(t), int64_t{t.line_num}, int64_t{t.column_num}});
}

void DDLParser::Unexpected(int32_t code) const {
  const Token& t = Cur();
  throw Exception(code, "Unexpected token '%s' found at line %d, column %d",
                  {FoundText(t), int64_t{t.line_num}, int64_t{t.column_num}});
}

void DDLParser::UnexpectedEnd(int32_t code) const {
  const Token& t = Cur();
  throw Exception(code, "Unexpected end of SQL command found at line %d, column %d",
                  {int64_t{t.line_num}, int64_t{t.column_num}});
}

void DDLParser::Blank(int32_t code) { throw Exception(code, std::string("Blank SQL command")); }

void DDLParser::ExpectWord(const char* word, int32_t code) {
  if (!Accept(word)) TokenExpected(code, word);
}

// The sign arrives as its own String token. Joining it to the digits before from_chars lets the
// lowest int64 value parse, and an out-of-range number fails through r.ec. For example, tokens "-"
// and "42" give the text "-42", the value -42 and two steps.
int64_t DDLParser::ReadInteger(int32_t code) {
  bool negative = false;
  int sign_tokens = 0;
  if (Cur().token_type == TokenType::String && !Cur().delimited &&
      (Cur().text == "-" || Cur().text == "+")) {
    negative = Cur().text == "-";
    sign_tokens = 1;
  }
  const Token& number = Cur(sign_tokens);
  int64_t value = 0;
  const std::string text = (negative ? "-" : "") + number.text;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (number.token_type != TokenType::Int || r.ec != std::errc() ||
      r.ptr != text.data() + text.size()) {
    // The cursor moves past the sign first, so the error names the bad number token rather than
    // the sign.
    if (sign_tokens) Next();
    Expected(code, "Integer");
  }
  // This steps one token, or two with a sign.
  for (int i = 0; i <= sign_tokens; ++i) Next();
  return value;
}

std::string DDLParser::ReadName(int32_t code, const char* what) {
  if (!TokenIsName(Cur())) Expected(code, what);
  std::string name = NameOfToken(Cur());
  Next();
  return name;
}

}  // namespace vov
