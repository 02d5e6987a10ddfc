#pragma once
// The SQL lexer: turns a whole script into commands of tokens in one pass at construction, and
// offers the parsers a token cursor that can be read, advanced, peeked and reset to a saved
// position. Parameter markers become tokens that carry their own copy of the caller's value.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/variant.h"
#include "db/sql/token.h"

namespace vov {

class SQLParams;

// One statement of a script: the tokens between two semicolons.
struct SQLCommand {
  std::vector<Token> tokens;
  int32_t current_token_no = 0;  // the read cursor, 0-based
  // A None token at where the command ended (its ";" or the end of the text): what the cursor
  // reads past the last token, so that "unexpected end" errors can say where.
  Token end;

  int32_t NumTokens() const { return static_cast<int32_t>(tokens.size()); }
};

class Lexer {
 public:
  // Tokenises `sql_script` completely; every lexical error is raised from here (30059 .. 30062,
  // 30358). `sql_params` may be null and is read only here: parameter tokens keep copies. With
  // `no_params` parameter markers are ordinary characters.
  Lexer(std::string_view sql_script, const SQLParams* sql_params, bool no_params);
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  const std::string& SQL() const { return sql_; }
  int32_t NumCommands() const { return static_cast<int32_t>(commands_.size()); }
  const SQLCommand& Command(int32_t command_no) const { return commands_.at(command_no); }

  // Moves to the next command; false once past the last. Starts before the first.
  bool GetNextCommand();
  int32_t CurrentCommandNo() const { return current_command_no_; }
  // Makes command `command_no` current (its own cursor stays where it was); false, and no
  // move, when there is no such command. Subqueries return to their SELECT this way.
  bool SetCurrentCommandNo(int32_t command_no);

  // The token at the cursor; past the end a None token and false.
  bool GetCurrentToken(Token& token) const;
  // The token after the cursor, without moving; past the end a None token and false.
  bool LookNextToken(Token& token) const;
  // LookNextToken, then the cursor advances (also at the end).
  bool GetNextToken(Token& token);
  int32_t GetCurrentTokenNo() const;
  // Sets the cursor (any position from 0, also past the end, so that a saved position can
  // always be restored); true when a token lies there.
  bool SetCurrentTokenNo(int32_t token_no);
  bool SetCurrentTokenNo(int32_t token_no, Token& token);
  // Advances token by token until one of `types`; false at the end of the command.
  bool GetNextSpecifiedToken(Token& token, TokenTypes types);
  // Without copying: the token `ahead` places after the cursor, or a None token that carries
  // the command's end position.
  const Token& Peek(int32_t ahead = 0) const;

  // For running the same text again with other parameter values: every cursor goes back to
  // the start and each parameter token takes the value `sql_params` now has under its name.
  // False, with nothing changed, when the text has a positional "?" marker or a parameter has
  // no value there: the text must then be read afresh.
  bool Rewind(const SQLParams* sql_params);

  // For statement code that builds token lists: a new empty command that becomes current, and
  // a copy of `token` appended to it with the cursor on it (its parameter value copied too).
  void AddCommand();
  void AddToken(const Token& token);

  // A listing of every command and token, for diagnostics.
  std::string Test(bool show_details) const;

 private:
  SQLCommand* Current();
  const SQLCommand* Current() const;

  std::string sql_;  // the whole text, UTF-8
  std::vector<SQLCommand> commands_;
  int32_t current_command_no_ = -1;
  // The values of parameter tokens; a deque keeps their addresses while it grows.
  std::deque<Variant> param_values_;
};

}  // namespace vov
