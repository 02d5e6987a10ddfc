/*
 * Implements the token cursor over the commands that ScanScript fills at construction. Each
 * command keeps its own read position, and Peek is the single reader the cursor methods build on:
 * past the end it answers with the command's end token, and with no current command it returns a
 * default-constructed static token. The current command number starts at -1, so GetNextCommand
 * must be called before any token can be read. Rewind and AddToken write into param_values_, whose
 * deque storage keeps the addresses that parameter tokens point to.
 */
#include "db/sql/lexer.h"

#include <climits>
#include <utility>

#include "db/sql/lexer_scan.h"
#include "db/sql/sql_params.h"

namespace vov {

namespace {

// Returned by reference when no command is current, so Peek always has a live token to hand back.
const Token& NoToken() {
  static const Token none;
  return none;
}

}  // namespace

Lexer::Lexer(std::string_view sql_script, const SQLParams* sql_params, bool no_params)
    : sql_(sql_script) {
  ScanScript(sql_, sql_params, no_params, &commands_, &param_values_);
}

bool Lexer::GetNextCommand() {
  // Stops at NumCommands, so calls past the last command keep returning false; with 2 commands the
  // number goes -1, 0, 1, 2 and then stays at 2.
  if (current_command_no_ < NumCommands()) ++current_command_no_;
  return current_command_no_ < NumCommands();
}

bool Lexer::SetCurrentCommandNo(int32_t command_no) {
  if (command_no < 0 || command_no >= NumCommands()) return false;
  current_command_no_ = command_no;
  return true;
}

SQLCommand* Lexer::Current() {
  return current_command_no_ >= 0 && current_command_no_ < NumCommands()
             ? &commands_[static_cast<size_t>(current_command_no_)]
             : nullptr;
}

// Shares the bounds check with the non-const overload; the cast only drops const to call it, and
// nothing is modified.
const SQLCommand* Lexer::Current() const { return const_cast<Lexer*>(this)->Current(); }

const Token& Lexer::Peek(int32_t ahead) const {
  const SQLCommand* c = Current();
  if (c == nullptr) return NoToken();
  // Widened to 64 bits so a cursor near INT32_MAX plus a positive ahead cannot overflow; a
  // negative result also reads the end token, e.g. cursor 0 with ahead -1 gives c->end.
  const int64_t at = int64_t{c->current_token_no} + ahead;
  return at >= 0 && at < c->NumTokens() ? c->tokens[static_cast<size_t>(at)] : c->end;
}

bool Lexer::GetCurrentToken(Token& token) const {
  token = Peek(0);
  return token.token_type != TokenType::None;
}

bool Lexer::LookNextToken(Token& token) const {
  token = Peek(1);
  return token.token_type != TokenType::None;
}

bool Lexer::GetNextToken(Token& token) {
  const bool found = LookNextToken(token);
  SQLCommand* c = Current();
  // The cursor moves even when no token follows, capped at INT32_MAX so repeated calls at the end
  // cannot wrap it negative.
  if (c != nullptr && c->current_token_no < INT32_MAX) ++c->current_token_no;
  return found;
}

int32_t Lexer::GetCurrentTokenNo() const {
  const SQLCommand* c = Current();
  return c != nullptr ? c->current_token_no : 0;
}

bool Lexer::SetCurrentTokenNo(int32_t token_no) {
  SQLCommand* c = Current();
  if (c == nullptr || token_no < 0) return false;
  c->current_token_no = token_no;
  // Positions past the end are stored anyway; the result only reports whether a token lies there.
  return token_no < c->NumTokens();
}

bool Lexer::SetCurrentTokenNo(int32_t token_no, Token& token) {
  const bool set = SetCurrentTokenNo(token_no);
  // Fills token even when the position is past the end, then with the command's end token.
  GetCurrentToken(token);
  return set;
}

bool Lexer::GetNextSpecifiedToken(Token& token, TokenTypes types) {
  // Starts from the token after the cursor: the current token itself is never tested.
  while (GetNextToken(token)) {
    if (types.Has(token.token_type)) return true;
  }
  return false;
}

void Lexer::AddCommand() {
  commands_.emplace_back();
  current_command_no_ = NumCommands() - 1;
}

bool Lexer::Rewind(const SQLParams* sql_params) {
  // A "?" anywhere (even quoted) may be a positional marker, whose value goes by its place in
  // the list rather than by the name it was given.
  if (sql_.find('?') != std::string::npos) return false;
  // Every value is looked up before any is written, so a missing name returns false with all slots
  // unchanged.
  std::vector<std::pair<const Variant*, const SQLParam*>> bindings;
  for (const SQLCommand& command : commands_) {
    for (const Token& token : command.tokens) {
      if (token.param_value == nullptr) continue;
      // Looked up by the token's text, which MakeParameter set to the name without its leading
      // ':'.
      const SQLParam* value = sql_params ? sql_params->GetParamByName(token.text) : nullptr;
      if (value == nullptr) return false;
      bindings.emplace_back(token.param_value, value);
    }
  }
  // The values are this lexer's own copies in param_values_: only the tokens hold them const.
  for (const auto& [slot, value] : bindings)
    *const_cast<Variant*>(slot) = static_cast<const Variant&>(*value);
  // Every command's cursor goes back to 0 and no command is current, as right after construction.
  for (SQLCommand& command : commands_) command.current_token_no = 0;
  current_command_no_ = -1;
  return true;
}

void Lexer::AddToken(const Token& token) {
  SQLCommand* c = Current();
  if (c == nullptr) {
    AddCommand();
    c = Current();
  }
  // Pushed first, then its parameter pointer is redirected to this lexer's own copy, so the stored
  // token never points into another lexer's values.
  c->tokens.push_back(token);
  if (token.param_value != nullptr) {
    // The token may come from another lexer: its value must live as long as this one.
    param_values_.emplace_back(*token.param_value);
    c->tokens.back().param_value = &param_values_.back();
  }
  c->current_token_no = c->NumTokens() - 1;
}

// Lines end with CR LF; with show_details each token also lists its type, reserved word, line and
// column.
std::string Lexer::Test(bool show_details) const {
  std::string out = "Number of commands: " + std::to_string(NumCommands());
  for (int32_t i = 0; i < NumCommands(); ++i) {
    out += "\r\nCommand #" + std::to_string(i + 1) + ":\r\n";
    for (const Token& t : commands_[static_cast<size_t>(i)].tokens) {
      out += t.text;
      out += "\r\n";
      if (!show_details) continue;
      out += "Type = ";
      out += TokenTypeName(t.token_type);
      out += "\r\nReservedWord = ";
      out += t.reserved_word == ReservedWord::None ? std::string_view("None")
                                                   : ReservedWordText(t.reserved_word);
      out += "\r\nLine = " + std::to_string(t.line_num) + "\r\n";
      out += "Column = " + std::to_string(t.column_num) + "\r\n";
    }
  }
  return out;
}

}  // namespace vov
