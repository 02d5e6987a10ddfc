#pragma once
// The tokens the SQL lexer makes of a script: their kinds, the reserved words and the token
// record the parsers read.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "db/sql/reserved_words.h"

namespace vov {

class Variant;

enum class TokenType : uint8_t {
  None = 0,             // no token: the end of the command
  String = 1,           // a bare word, an operator, or a name in backticks
  QuotedString = 2,     // text in single or double quotes
  BracketedString = 3,  // a name in square brackets
  Int = 4,
  Float = 5,
  ReservedWord = 6,
  Parameter = 7,
  LeftParenthesis = 8,
  RightParenthesis = 9,
  Comma = 10,
  Dot = 11,
};

// A set of token types.
class TokenTypes {
 public:
  constexpr TokenTypes(std::initializer_list<TokenType> types) {
    for (TokenType t : types) bits_ |= Bit(t);
  }
  constexpr bool Has(TokenType t) const { return (bits_ & Bit(t)) != 0; }

 private:
  static constexpr uint16_t Bit(TokenType t) { return uint16_t(1u << static_cast<unsigned>(t)); }
  uint16_t bits_ = 0;
};

enum class ReservedWord : uint16_t {
#define VOV_RESERVED_WORD_ENUM(name, text) name,
  VOV_RESERVED_WORDS(VOV_RESERVED_WORD_ENUM)
#undef VOV_RESERVED_WORD_ENUM
  None,  // every token that is no reserved word
};
inline constexpr int kReservedWordCount = static_cast<int>(ReservedWord::None);
static_assert(kReservedWordCount == 292);

struct Token {
  TokenType token_type = TokenType::None;
  ReservedWord reserved_word = ReservedWord::None;
  // UTF-8. Quoted, bracketed and backtick tokens: the content without the enclosing characters;
  // parameters: the parameter's name ("Param1", "Param2" .. for question marks).
  std::string text;
  // Parameter tokens only: the value, owned by the lexer that made the token.
  const Variant* param_value = nullptr;
  int32_t line_num = 0;    // 1-based position of the first character; for the end of a
  int32_t column_num = 0;  // command, where it ended
  // The text stood between quotes, brackets or backticks: never an operator or a keyword.
  bool delimited = false;
};

// True when the token is the reserved word `word`; with ReservedWord::None, when it is any
// reserved word at all. Every keyword test of the parsers goes through here.
bool TokenIsReservedWord(const Token& token, ReservedWord word);
// True when the token is the bare operator or punctuation `symbol` ("+", "<=", "||", "*" ..),
// never when the same characters stood in backticks.
bool TokenIsSymbol(const Token& token, std::string_view symbol);

// "SELECT" for ReservedWord::Select; "" for None.
std::string_view ReservedWordText(ReservedWord word);
// The reserved word a bare word stands for, ignoring case; None when it is none.
ReservedWord FindReservedWord(std::string_view word);
// "tktString" and so on: the kind's name in diagnostic listings.
std::string_view TokenTypeName(TokenType type);

}  // namespace vov
