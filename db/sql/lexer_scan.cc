/*
 * Scanner walks the script once, byte by byte, building commands of tokens and tracking line and
 * column for error messages. Run handles semicolons, whitespace and comments, feeds an open bare
 * word or number until a splitting byte ends it, and otherwise hands the byte to StartToken.
 * FinishToken classifies a closed bare token as number, parameter or reserved word. Push opens a
 * command lazily, so empty statements between semicolons add nothing. EndCommand checks the
 * command's parentheses and records its end position before the next command can begin; every
 * lexical error is thrown from inside this pass.
 */
#include "db/sql/lexer_scan.h"

#include <algorithm>
#include <array>
#include <string>

#include "db/platform/exception.h"
#include "db/sql/lexer.h"
#include "db/sql/sql_errors.h"
#include "db/sql/sql_params.h"

namespace vov {

namespace {

// ASCII only; letters beyond ASCII are recognised by their lead byte in FinishToken.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters that end an open bare word and start a token of their own.
constexpr std::array<bool, 256> MakeSplitTable() {
  // Built at compile time. Whitespace, ';' and comment starts never reach this table, because Run
  // handles them first.
  std::array<bool, 256> t{};
  for (char c : std::string_view("><=(),/*:?|.+-'\"[`")) t[static_cast<uint8_t>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kSplits = MakeSplitTable();
// Indexed by the unsigned byte, so bytes above 0x7F never give a negative index.
bool Splits(char c) { return kSplits[static_cast<uint8_t>(c)]; }

struct Position {
  int32_t line = 0;
  int32_t column = 0;
};

class Scanner {
 public:
  Scanner(std::string_view text, const SQLParams* params, bool no_params,
          std::vector<SQLCommand>* commands, std::deque<Variant>* param_values)
      : s_(text.data()),
        n_(text.size()),
        params_(params),
        no_params_(no_params),
        commands_(commands),
        param_values_(param_values) {}

  void Run();

 private:
  // Reads '\0' past the end, so lookahead at the last character needs no bounds check.
  char At(size_t i) const { return i < n_ ? s_[i] : '\0'; }
  Position Here() const { return {line_, col_}; }
  // Consumes one byte. Columns count UTF-16 units: a character beyond the basic plane takes
  // two; a CR moves nothing.
  void Step() {
    uint8_t b = static_cast<uint8_t>(s_[pos_++]);
    if (b < 0x80) {
      if (b == '\n') {
        ++line_;
        col_ = 1;
      } else if (b != '\r') {
        ++col_;
      }
    } else if (b >= 0xC0) {
      // Only lead bytes count, so continuation bytes (0x80 to 0xBF) add nothing; a 4-byte lead
      // adds two, e.g. an emoji moves the column by 2.
      col_ += b >= 0xF0 ? 2 : 1;
    }
  }

  void SkipLineComment();
  void SkipBlockComment();
  void StartToken(char c);
  void OpenBareToken(TokenType type, Position at);
  // True when c belongs to the open number; false when it ends it; raises for anything else.
  bool AppendToNumber(char c);
  void FinishToken();
  void Push(TokenType type, std::string text, Position at, bool delimited = false);
  void Push(Token token);
  // Reads text up to the closing character at `close` (a doubled closing character is one
  // literal; with `escapes` a backslash makes the next character literal).
  std::string ReadDelimited(char close, bool escapes, Position opening);
  void MakeParameter(Token* token);
  void EndCommand(Position at);
  [[noreturn]] void InvalidNumericSymbol(size_t at, Position where) const;

  const char* s_;
  size_t n_;
  size_t pos_ = 0;
  int32_t line_ = 1;
  int32_t col_ = 1;
  const SQLParams* params_;
  bool no_params_;
  std::vector<SQLCommand>* commands_;
  std::deque<Variant>* param_values_;
  int32_t next_positional_ = 0;  // "?" markers seen in the whole script

  // True from a command's first token until EndCommand closes it.
  bool command_open_ = false;
  std::vector<Position> open_parentheses_;  // of the current command, innermost last
  bool surplus_seen_ = false;
  Position surplus_;  // the first ")" of the current command that closed nothing

  // The open bare word or number: its text is the source from token_start_ to pos_.
  bool open_ = false;
  TokenType open_type_ = TokenType::None;
  Position open_at_;
  size_t token_start_ = 0;
  bool dot_ = false;           // the number has its "."
  bool exponent_ = false;      // ... its "E"
  bool exponent_digits_ = false;
  size_t exponent_last_ = 0;   // offset of the "E" or of its sign
  Position exponent_last_at_;
};

void Scanner::Run() {
  while (pos_ < n_) {
    const char c = s_[pos_];
    switch (c) {
      // The recorded end position is the semicolon's own, taken before Step moves past it.
      case ';':
        FinishToken();
        EndCommand(Here());
        Step();
        continue;
      // Whitespace only closes an open token; it never becomes one.
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        FinishToken();
        Step();
        continue;
      case '-':
        // '--' starts a comment even right after a word, e.g. 'a--x' scans as 'a' alone.
        if (At(pos_ + 1) == '-') {
          FinishToken();
          SkipLineComment();
          continue;
        }
        break;
      case '/':
        if (At(pos_ + 1) == '*') {
          FinishToken();
          SkipBlockComment();
          continue;
        }
        break;
      default:
        break;
    }
    // An open number takes c through AppendToNumber, and an open word takes every byte that does
    // not split, multi-byte characters included. Either way a splitting byte closes the token and
    // then starts its own.
    if (open_) {
      if (open_type_ == TokenType::Int) {
        if (AppendToNumber(c)) continue;
      } else if (!Splits(c)) {
        Step();
        continue;
      }
      FinishToken();
    }
    StartToken(c);
  }
  // Text may end without ';': the last token and command are closed here, and EndCommand does
  // nothing when no command is open.
  FinishToken();
  EndCommand(Here());
}

// Consumes through the newline, so the line count advances; at the end of the text it just stops.
void Scanner::SkipLineComment() {
  while (pos_ < n_) {
    const bool line_end = s_[pos_] == '\n';
    Step();
    if (line_end) return;
  }
}

void Scanner::SkipBlockComment() {
  Step();
  Step();
  while (pos_ < n_) {
    if (s_[pos_] == '*' && At(pos_ + 1) == '/') {
      Step();
      Step();
      return;
    }
    Step();
  }
  // An unclosed comment runs to the end of the text.
}

void Scanner::StartToken(char c) {
  const Position at = Here();
  const char next = At(pos_ + 1);
  switch (c) {
    // Both quote kinds give QuotedString with no escapes; backtick text becomes a String token but
    // accepts backslash escapes.
    case '\'':
    case '"':
      Step();
      Push(TokenType::QuotedString, ReadDelimited(c, false, at), at, true);
      return;
    case '[':
      Step();
      Push(TokenType::BracketedString, ReadDelimited(']', false, at), at, true);
      return;
    case '`':
      Step();
      Push(TokenType::String, ReadDelimited('`', true, at), at, true);
      return;
    case '(':
      Step();
      Push(TokenType::LeftParenthesis, "(", at);
      // Stacked so that EndCommand can report the innermost '(' still unclosed.
      open_parentheses_.push_back(at);
      return;
    case ')':
      Step();
      Push(TokenType::RightParenthesis, ")", at);
      // Only the first unmatched ')' of a command is kept; a later '(' cannot make up for it, so
      // ') (' still raises at the end of the command.
      if (!open_parentheses_.empty()) {
        open_parentheses_.pop_back();
      } else if (!surplus_seen_) {
        surplus_seen_ = true;
        surplus_ = at;
      }
      return;
    case ',':
      Step();
      Push(TokenType::Comma, ",", at);
      return;
    case '.':
      // OpenBareToken runs before Step, so the number's text starts at the '.' with dot_ already
      // set and '.5.3' raises at its second dot.
      if (IsDigit(next)) {
        OpenBareToken(TokenType::Int, at);  // ".5" is a number
        dot_ = true;
        Step();
      } else {
        Step();
        Push(TokenType::Dot, ".", at);  // so that t.col is three tokens
      }
      return;
    case '-':
    case '+':
    case '*':
    case '/':
    case '=':
      Step();
      Push(TokenType::String, std::string(1, c), at);
      return;
    case '|':
    case '<':
    case '>': {
      // The two-byte operators are '||', '<=', '<>' and '>='; a lone '|' is a one-byte String
      // token.
      const bool pair = (c == '|' && next == '|') || (c == '<' && (next == '=' || next == '>')) ||
                        (c == '>' && next == '=');
      std::string text(1, c);
      if (pair) text += next;
      Step();
      if (pair) Step();
      Push(TokenType::String, std::move(text), at);
      return;
    }
    case ':':
      // A ':' directly before a quote or '[' names a parameter by delimited text, e.g. :'a b'
      // names 'a b'; the token takes the colon's position.
      if (!no_params_ && (next == '\'' || next == '"' || next == '[')) {
        Step();
        const Position quote_at = Here();
        const char close = next == '[' ? ']' : next;
        Step();
        Token token;
        token.text = ":" + ReadDelimited(close, false, quote_at);
        token.line_num = at.line;
        token.column_num = at.column;
        MakeParameter(&token);
        Push(std::move(token));
        return;
      }
      // Any other ':' opens a bare word, so ':name' becomes a parameter in FinishToken.
      break;
    default:
      break;
  }
  // Every remaining byte, including '?', '_', letters and non-ASCII lead bytes, opens a bare word,
  // and a digit opens a number.
  OpenBareToken(IsDigit(c) ? TokenType::Int : TokenType::String, at);
  Step();
}

void Scanner::OpenBareToken(TokenType type, Position at) {
  if (!command_open_) {
    commands_->emplace_back();
    command_open_ = true;
  }
  open_ = true;
  open_type_ = type;
  open_at_ = at;
  token_start_ = pos_;
  // Clears the number flags so each number starts with no dot and no exponent; token_start_ is set
  // before the caller's Step, so the text includes the first byte.
  dot_ = exponent_ = exponent_digits_ = false;
}

bool Scanner::AppendToNumber(char c) {
  if (IsDigit(c)) {
    // Digits after the 'E' or its sign complete the exponent.
    if (exponent_) exponent_digits_ = true;
  } else if (c == '.') {
    // A second dot, or a dot inside the exponent, raises at that '.': '1.2.3' and '1e2.5' both
    // fail.
    if (dot_ || exponent_) InvalidNumericSymbol(pos_, Here());
    dot_ = true;
  } else if (c == 'e' || c == 'E') {
    if (exponent_) InvalidNumericSymbol(pos_, Here());
    exponent_ = true;
    exponent_last_ = pos_;
    exponent_last_at_ = Here();
  } else if ((c == '+' || c == '-') && (s_[pos_ - 1] == 'e' || s_[pos_ - 1] == 'E')) {
    exponent_last_ = pos_;
    exponent_last_at_ = Here();
  } else if (Splits(c)) {
    return false;
  } else {
    InvalidNumericSymbol(pos_, Here());
  }
  Step();
  return true;
}

void Scanner::FinishToken() {
  if (!open_) return;
  open_ = false;
  Token token;
  token.token_type = open_type_;
  token.line_num = open_at_.line;
  token.column_num = open_at_.column;
  // Copied straight from the source, so a bare word keeps its case and its multi-byte characters.
  token.text.assign(s_ + token_start_, pos_ - token_start_);
  if (open_type_ == TokenType::Int) {
    // An exponent needs its digits: "1e" and "1e+" are no numbers.
    if (exponent_ && !exponent_digits_) InvalidNumericSymbol(exponent_last_, exponent_last_at_);
    // '3' stays Int, while '3.', '.5' and '2e3' become Float.
    if (dot_ || exponent_) token.token_type = TokenType::Float;
  } else if (!no_params_ && (token.text[0] == ':' || token.text[0] == '?')) {
    MakeParameter(&token);
  } else if (IsLetter(token.text[0]) || static_cast<uint8_t>(token.text[0]) >= 0x80) {
    token.reserved_word = FindReservedWord(token.text);
    if (token.reserved_word != ReservedWord::None) token.token_type = TokenType::ReservedWord;
  }
  Push(std::move(token));
}

void Scanner::Push(TokenType type, std::string text, Position at, bool delimited) {
  Token token;
  token.token_type = type;
  token.text = std::move(text);
  token.line_num = at.line;
  token.column_num = at.column;
  token.delimited = delimited;
  Push(std::move(token));
}

// Opening the command here lets every kind of token start a command, not only bare words.
void Scanner::Push(Token token) {
  if (!command_open_) {
    commands_->emplace_back();
    command_open_ = true;
  }
  commands_->back().tokens.push_back(std::move(token));
}

std::string Scanner::ReadDelimited(char close, bool escapes, Position opening) {
  std::string text;
  size_t run = pos_;  // start of the characters not yet copied
  while (pos_ < n_) {
    const char c = s_[pos_];
    if (c == close) {
      text.append(s_ + run, pos_ - run);
      Step();
      // The first of a doubled pair ends the copied run and the second starts the next one:
      // 'it''s' reads as it's.
      if (At(pos_) != close) return text;
      run = pos_;  // a doubled closing character stands for one
      Step();
    } else if (escapes && c == '\\') {
      // The backslash is dropped and the next byte starts a new run, kept even when it is the
      // closing character; a backslash at the very end leaves the string unterminated.
      text.append(s_ + run, pos_ - run);
      Step();
      if (pos_ >= n_) break;
      run = pos_;
      Step();
    } else {
      Step();
    }
  }
  // Reached only when the text ends before the closing character; the opening delimiter's position
  // is reported.
  throw Exception(err::kUnterminatedString, "Unterminated string at line %d, column %d",
                  {int64_t{opening.line}, int64_t{opening.column}});
}

void Scanner::MakeParameter(Token* token) {
  const SQLParam* value = nullptr;
  if (token->text[0] == '?') {
    // Positional markers are counted over the whole script, not per command; the first '?' becomes
    // Param1 and takes item 0.
    const int32_t index = next_positional_++;
    token->text = "Param" + std::to_string(index + 1);
    if (params_ != nullptr && index < params_->Count()) value = &params_->Item(index);
  } else {
    // Named markers drop the leading ':' and are looked up by the rest.
    token->text.erase(0, 1);
    if (params_ != nullptr) value = params_->GetParamByName(token->text);
  }
  // A marker with no value, including every marker when params is null, fails at scan time.
  if (value == nullptr) {
    throw Exception(err::kParamValueNotFound, "Value for parameter '%s' not found",
                    {token->text});
  }
  token->token_type = TokenType::Parameter;
  token->reserved_word = ReservedWord::None;
  param_values_->emplace_back(static_cast<const Variant&>(*value));  // an owned copy
  // Earlier pointers stay valid because emplace_back on a deque keeps existing elements in place.
  token->param_value = &param_values_->back();
}

void Scanner::EndCommand(Position at) {
  // Between consecutive semicolons, or after a final ';', no command is open and nothing happens.
  if (!command_open_) return;
  // An unclosed '(' is reported before a surplus ')', at the innermost one still open.
  if (!open_parentheses_.empty()) {
    const Position p = open_parentheses_.back();
    throw Exception(err::kMissingRightParenthesis, "Missing symbol ')' at line %d, column %d",
                    {int64_t{p.line}, int64_t{p.column}});
  }
  if (surplus_seen_) {
    throw Exception(err::kUnexpectedRightParenthesis,
                    "Unexpected symbol ')' found at line %d, column %d",
                    {int64_t{surplus_.line}, int64_t{surplus_.column}});
  }
  // The parenthesis state needs no reset here, since any leftover state has already thrown.
  Token& end = commands_->back().end;
  end.line_num = at.line;
  end.column_num = at.column;
  command_open_ = false;
}

void Scanner::InvalidNumericSymbol(size_t at, Position where) const {
  // The whole character, also when it takes several bytes.
  size_t len = 1;
  const uint8_t b = static_cast<uint8_t>(s_[at]);
  // The length comes from the UTF-8 lead byte and is clamped so that a truncated sequence at the
  // end is not read past.
  if (b >= 0xC0) len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  len = std::min(len, n_ - at);
  throw Exception(err::kInvalidNumericSymbol, "Invalid numeric symbol '%s' at line %d, column %d",
                  {std::string(s_ + at, len), int64_t{where.line}, int64_t{where.column}});
}

}  // namespace

// A fresh Scanner per call, so positional numbering and line counts restart with each script.
void ScanScript(std::string_view text, const SQLParams* params, bool no_params,
                std::vector<SQLCommand>* commands, std::deque<Variant>* param_values) {
  Scanner(text, params, no_params, commands, param_values).Run();
}

}  // namespace vov
