/*
 * Exercises the SQL lexer from end to end. Each case lexes a script and compares a compact
 * rendering of every token's kind, text and line:column with an expected string, or it catches the
 * Exception thrown and checks the code and message. Parameter tests use a fixture list whose
 * values the tokens copy while lexing, so later edits to the list reach them only through Rewind.
 * Cursor tests walk commands and tokens with GetNextCommand, GetNextToken, Peek and
 * SetCurrentTokenNo, and rely on each command keeping its own position. A seeded random test glues
 * known pieces together and checks that the script splits back into exactly those pieces' tokens.
 */
#include "db/sql/lexer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "db/platform/exception.h"
#include "db/sql/sql_errors.h"
#include "db/sql/sql_params.h"

namespace vov {
namespace {

// Maps a token to the short code used in the expected strings. A String token whose delimited flag
// is set is a backtick name and renders as BT rather than S, so it can be told apart from an
// unquoted name with the same text. The trailing "?" covers a value outside the listed cases.
std::string KindOf(const Token& t) {
  switch (t.token_type) {
    case TokenType::None: return "-";
    case TokenType::String: return t.delimited ? "BT" : "S";
    case TokenType::QuotedString: return "Q";
    case TokenType::BracketedString: return "B";
    case TokenType::Int: return "I";
    case TokenType::Float: return "F";
    case TokenType::ReservedWord: return "W";
    case TokenType::Parameter: return "P";
    case TokenType::LeftParenthesis: return "LP";
    case TokenType::RightParenthesis: return "RP";
    case TokenType::Comma: return "C";
    case TokenType::Dot: return "D";
  }
  return "?";
}

// Every token as kind:text@line:column (reserved words by their table text), commands split by
// " | ".
std::string Render(const Lexer& lex, bool positions = true) {
  std::string out;
  // Commands are numbered from 0 to NumCommands()-1, and reading them through Command(c) does not
  // move the lexer's cursor.
  for (int32_t c = 0; c < lex.NumCommands(); ++c) {
    if (c > 0) out += " | ";
    bool first = true;
    for (const Token& t : lex.Command(c).tokens) {
      if (!first) out += ' ';
      first = false;
      out += KindOf(t) + ":";
      // Reserved words render by their table text, not their source text, so "select", "Select"
      // and "SELECT" all come out as W:SELECT. Other tokens show the text the lexer kept, with
      // quotes removed and doubled delimiters collapsed.
      out += t.token_type == TokenType::ReservedWord ? std::string(ReservedWordText(t.reserved_word))
                                                     : t.text;
      // With positions off, cases can be compared without knowing where each piece landed, which
      // the random test needs.
      if (positions) out += "@" + std::to_string(t.line_num) + ":" + std::to_string(t.column_num);
    }
  }
  return out;
}

// A list with "id" = 5 and "my id" = 'z'; positional markers read them in that order.
class LexerParams : public ::testing::Test {
 protected:
  // Order matters. Item(0) is "id" and Item(1) is "my id", which the positional "?" markers read
  // in turn and the tests that change Item(0) and Item(1) rely on.
  LexerParams() {
    SQLParam* id = params_.AddCreated();
    id->SetName("id");
    id->SetAsInteger(5);
    SQLParam* my = params_.AddCreated();
    my->SetName("my id");
    my->SetAsAnsiString("z");
  }
  SQLParams params_;
};

// One script with its expected Render output. An empty tokens string means the script yields no
// command at all.
struct TokenCase {
  const char* sql;
  const char* tokens;
};

TEST(LexerTest, TokenKindsAndPositions) {
  // Columns are 1-based and point at a token's first character, including an opening quote. In
  // "update lista set vege='N'" the quote sits at column 23, so the result is Q:N@1:23 although
  // the text is just N. Operators join only when adjacent and known: "x>5 < >" keeps the spaced <
  // and > apart. An unknown "!" stays inside the name, so "a!=b" gives "a!" and "=". A sign
  // belongs to a number only after an exponent mark, so "1E-5" is one Float, while "12+3" is I:12
  // S:+ I:3.
  const TokenCase cases[] = {
      // The reset statement of the bell schedule.
      {"update lista set vege='N'",
       "W:UPDATE@1:1 S:lista@1:8 W:SET@1:14 S:vege@1:18 S:=@1:22 Q:N@1:23"},
      {"SELECT select Select [select] `select`",
       "W:SELECT@1:1 W:SELECT@1:8 W:SELECT@1:15 B:select@1:22 BT:select@1:31"},
      {"x >= 1.5e+3", "S:x@1:1 S:>=@1:3 F:1.5e+3@1:6"},
      {"t.[my field]", "S:t@1:1 D:.@1:2 B:my field@1:3"},
      {"t.col a . b", "S:t@1:1 D:.@1:2 S:col@1:3 S:a@1:7 D:.@1:9 S:b@1:11"},
      {"a.b.c", "S:a@1:1 D:.@1:2 S:b@1:3 D:.@1:4 S:c@1:5"},
      {".5 x.5 1.5 7.", "F:.5@1:1 S:x@1:4 F:.5@1:5 F:1.5@1:8 F:7.@1:12"},
      {"1e5 1E-5 12+3 1-2 x-1 12",
       "F:1e5@1:1 F:1E-5@1:5 I:12@1:10 S:+@1:12 I:3@1:13 I:1@1:15 S:-@1:16 I:2@1:17 "
       "S:x@1:19 S:-@1:20 I:1@1:21 I:12@1:23"},
      {"a<>b<=c>=d||e|f<g>h=i+j-k*l/m",
       "S:a@1:1 S:<>@1:2 S:b@1:4 S:<=@1:5 S:c@1:7 S:>=@1:8 S:d@1:10 S:||@1:11 S:e@1:13 "
       "S:|@1:14 S:f@1:15 S:<@1:16 S:g@1:17 S:>@1:18 S:h@1:19 S:=@1:20 S:i@1:21 S:+@1:22 "
       "S:j@1:23 S:-@1:24 S:k@1:25 S:*@1:26 S:l@1:27 S:/@1:28 S:m@1:29"},
      {"x>5 < >", "S:x@1:1 S:>@1:2 I:5@1:3 S:<@1:5 S:>@1:7"},
      {"count(*), f(a,b)",
       "W:COUNT@1:1 LP:(@1:6 S:*@1:7 RP:)@1:8 C:,@1:9 S:f@1:11 LP:(@1:12 S:a@1:13 C:,@1:14 "
       "S:b@1:15 RP:)@1:16"},
      {"a!=b #t @v", "S:a!@1:1 S:=@1:3 S:b@1:4 S:#t@1:6 S:@v@1:9"},
      {"END-EXEC lastautoinc BlobCompressionAlgorithm rndup",
       "W:END@1:1 S:-@1:4 W:EXEC@1:5 W:LASTAUTOINC@1:10 W:BLOBCOMPRESSIONALGORITHM@1:22 "
       "W:RNDUP@1:47"},
      // Empty commands do not exist; white space and comments alone make none.
      {";;select 1;;", "W:SELECT@1:3 I:1@1:10"},
      {"  -- only\n /* c */ \t", ""},
      {"a;b ; c", "S:a@1:1 | S:b@1:3 | S:c@1:7"},
      // A comment separates like a space, also with none before it.
      {"a--c\nb", "S:a@1:1 S:b@2:1"},
      {"a/*c*/b 1/**/2", "S:a@1:1 S:b@1:7 I:1@1:9 I:2@1:14"},
      {"select 1 /* never closed ; drop t", "W:SELECT@1:1 I:1@1:8"},
      {"a /* x\ny */ b", "S:a@1:1 S:b@2:6"},
      // Quoted text, bracketed and backtick names are untouched by every scanning rule.
      {"'a;b' 'x--y' 'C:\\bell.mp3' '12:30' '/*' '?'",
       "Q:a;b@1:1 Q:x--y@1:7 Q:C:\\bell.mp3@1:14 Q:12:30@1:28 Q:/*@1:36 Q:?@1:41"},
      {"[a;b] [--] `x;/*y` \"a;b\"", "B:a;b@1:1 B:--@1:7 BT:x;/*y@1:12 Q:a;b@1:20"},
      {"'it''s' \"say \"\"hi\"\"\" [a]]b] `a``b` `a\\`b` `\\\\`",
       "Q:it's@1:1 Q:say \"hi\"@1:9 B:a]b@1:22 BT:a`b@1:29 BT:a`b@1:36 BT:\\@1:43"},
      {"'' [] ``", "Q:@1:1 B:@1:4 BT:@1:7"},
      // A token ends at its closing quote or bracket, and a quote starts a token of its own.
      {"'a'b [a]b x'a' 1'a' a[b]", "Q:a@1:1 S:b@1:4 B:a@1:6 S:b@1:9 S:x@1:11 Q:a@1:12 I:1@1:16 "
                                   "Q:a@1:17 S:a@1:21 B:b@1:22"},
      // Lines count at LF; a CR moves nothing; a tab is one column.
      {"select\n  'a\nb' ,\r\n x", "W:SELECT@1:1 Q:a\nb@2:3 C:,@3:4 S:x@4:2"},
      {"a\rb\t c", "S:a@1:1 S:b@1:2 S:c@1:5"},
      // Columns count UTF-16 units: a character beyond the basic plane takes two.
      {"'\xC3\xA9' x '\xF0\x9F\x98\x80' y \xC3\xA9t\xC3\xA9",
       "Q:\xC3\xA9@1:1 S:x@1:5 Q:\xF0\x9F\x98\x80@1:7 S:y@1:12 S:\xC3\xA9t\xC3\xA9@1:14"},
  };
  for (const TokenCase& c : cases) {
    // No case here holds an unquoted ":" or "?". With this setup and no list, such a marker raises
    // a missing-value error, as ErrorsNameTheirPosition shows.
    Lexer lex(c.sql, nullptr, false);
    EXPECT_EQ(Render(lex), c.tokens) << c.sql;
  }
}

// With the third argument true and no list, markers stay in String tokens. ":a" keeps its colon,
// "x:y" splits into "x" and ":y", and a colon before a quote stands alone as ":" while the quote
// still starts its own Q token.
TEST(LexerTest, NoParamsMakesMarkersPlainText) {
  const TokenCase cases[] = {
      {":a ?b x:y", "S::a@1:1 S:?b@1:4 S:x@1:7 S::y@1:8"},
      {":'a' '12:30'", "S::@1:1 Q:a@1:2 Q:12:30@1:6"},
  };
  for (const TokenCase& c : cases) {
    Lexer lex(c.sql, nullptr, true);
    EXPECT_EQ(Render(lex), c.tokens) << c.sql;
  }
}

TEST_F(LexerParams, MarkersBecomeParametersWithCopiedValues) {
  // Named markers find list entries ignoring case (:ID finds "id"), but the token keeps the name
  // as written. Quoted, double-quoted and bracketed names may hold spaces. Each unnamed "?" gets
  // Param1, Param2 and so on, numbered over the whole script rather than per command, and the
  // quoted '?:id' stays text.
  Lexer lex("select :id, :ID, :'my id', :\"my id\", :[My Id], ? ; x=? '?:id'", &params_, false);
  EXPECT_EQ(Render(lex),
            "W:SELECT@1:1 P:id@1:8 C:,@1:11 P:ID@1:13 C:,@1:16 P:my id@1:18 C:,@1:26 "
            "P:my id@1:28 C:,@1:36 P:My Id@1:38 C:,@1:46 P:Param1@1:48 | S:x@1:52 S:=@1:53 "
            "P:Param2@1:54 Q:?:id@1:56");
  const std::vector<Token>& first = lex.Command(0).tokens;
  const std::vector<Token>& second = lex.Command(1).tokens;
  // Indexes follow the rendering above: in the first command, 1 is :id, 3 is :ID, 5 is :'my id'
  // and 11 is the first "?"; in the second command, 2 is the second "?".
  ASSERT_NE(first[1].param_value, nullptr);
  // The copy keeps the type that SetAsInteger gave the list entry.
  EXPECT_EQ(first[1].param_value->DataType(), BaseFieldType::SignedInt32);
  EXPECT_EQ(first[1].param_value->AsInteger(), 5);
  EXPECT_EQ(first[5].param_value->AsAnsiString(), "z");
  EXPECT_EQ(first[11].param_value->AsInteger(), 5);   // the first "?" is the first value
  // The "?" after the ";" is Param2, so it takes list item 1 and not item 0.
  EXPECT_EQ(second[2].param_value->AsAnsiString(), "z");  // the count runs over the script
  EXPECT_EQ(first[0].param_value, nullptr);
  // The tokens keep their own copies: the list may change and go.
  EXPECT_NE(first[1].param_value, first[3].param_value);
  params_.Item(0).SetAsInteger(9);
  params_.Clear();
  EXPECT_EQ(first[1].param_value->AsInteger(), 5);
  EXPECT_EQ(second[2].param_value->AsAnsiString(), "z");
}

struct ErrorCase {
  const char* sql;
  int32_t code;
  const char* text;
};

// Each case must throw from the Lexer constructor. If it does not, the tokens it produced go into
// the failure message. Code and text are checked separately, so a right code with a wrong position
// still fails.
void ExpectErrors(const ErrorCase* cases, size_t n, const SQLParams* params) {
  for (size_t i = 0; i < n; ++i) {
    const ErrorCase& c = cases[i];
    try {
      Lexer lex(c.sql, params, false);
      ADD_FAILURE() << c.sql << ": no error, tokens " << Render(lex);
    } catch (const Exception& e) {
      EXPECT_EQ(e.NativeError(), c.code) << c.sql;
      EXPECT_EQ(e.Text(), c.text) << c.sql;
    }
  }
}

TEST(LexerTest, ErrorsNameTheirPosition) {
  // A position names the character that caused the error. For a missing ')' it is the '(' left
  // open after pairs match: in "((a)" the inner pair closes, which leaves column 1. For a string
  // error it is the opening delimiter; a doubled quote in "'it''" and a backslash before a
  // backtick both continue the text rather than closing it. For a bad number it is the first
  // character that cannot continue it: in "1.2.3" that is the second '.', at column 4.
  const ErrorCase cases[] = {
      {"select (a", err::kMissingRightParenthesis, "Missing symbol ')' at line 1, column 8"},
      // The unclosed one, not merely the last.
      {"((a)", err::kMissingRightParenthesis, "Missing symbol ')' at line 1, column 1"},
      {"select 1;\nselect f((2)", err::kMissingRightParenthesis,
       "Missing symbol ')' at line 2, column 9"},
      {"select a)", err::kUnexpectedRightParenthesis,
       "Unexpected symbol ')' found at line 1, column 9"},
      {"a) (b)", err::kUnexpectedRightParenthesis,
       "Unexpected symbol ')' found at line 1, column 2"},
      {"select 'abc", err::kUnterminatedString, "Unterminated string at line 1, column 8"},
      {"x = 'it''", err::kUnterminatedString, "Unterminated string at line 1, column 5"},
      {"a;\n b [c", err::kUnterminatedString, "Unterminated string at line 2, column 4"},
      {"`ab\\`", err::kUnterminatedString, "Unterminated string at line 1, column 1"},
      {"\"ab", err::kUnterminatedString, "Unterminated string at line 1, column 1"},
      // The open quote is the cause when it swallowed the closing parenthesis.
      {"select f('a)", err::kUnterminatedString, "Unterminated string at line 1, column 10"},
      {"select 12abc", err::kInvalidNumericSymbol,
       "Invalid numeric symbol 'a' at line 1, column 10"},
      {"1.2.3", err::kInvalidNumericSymbol, "Invalid numeric symbol '.' at line 1, column 4"},
      {"1e", err::kInvalidNumericSymbol, "Invalid numeric symbol 'e' at line 1, column 2"},
      {"1e+)", err::kInvalidNumericSymbol, "Invalid numeric symbol '+' at line 1, column 3"},
      {"1e5e3", err::kInvalidNumericSymbol, "Invalid numeric symbol 'e' at line 1, column 4"},
      {"1e5.3", err::kInvalidNumericSymbol, "Invalid numeric symbol '.' at line 1, column 4"},
      {"1_000", err::kInvalidNumericSymbol, "Invalid numeric symbol '_' at line 1, column 2"},
      {".5x", err::kInvalidNumericSymbol, "Invalid numeric symbol 'x' at line 1, column 3"},
      {"a\n  5\xC3\xA9", err::kInvalidNumericSymbol,
       "Invalid numeric symbol '\xC3\xA9' at line 2, column 4"},
      {"select :id", err::kParamValueNotFound, "Value for parameter 'id' not found"},
      {"select ?", err::kParamValueNotFound, "Value for parameter 'Param1' not found"},
  };
  // Without a list, every marker fails with kParamValueNotFound. The message names the marker,
  // using Param1 for a bare "?", and gives no position.
  ExpectErrors(cases, std::size(cases), nullptr);
}

TEST_F(LexerParams, MissingValuesAreErrors) {
  // Names must match apart from case, so "my  id" with two spaces misses "my id". Numbering of "?"
  // carries across commands: the third marker in "select ?, ?; select ?" is Param3, which the
  // two-entry list lacks. A bare ":" looks up an empty name, and an unclosed quote after ":" is a
  // string error at the quote, column 9.
  const ErrorCase cases[] = {
      {"select :nope", err::kParamValueNotFound, "Value for parameter 'nope' not found"},
      {"select :'my  id'", err::kParamValueNotFound, "Value for parameter 'my  id' not found"},
      {"select ?, ?; select ?", err::kParamValueNotFound,
       "Value for parameter 'Param3' not found"},
      {"select :", err::kParamValueNotFound, "Value for parameter '' not found"},
      {"select :'id", err::kUnterminatedString, "Unterminated string at line 1, column 9"},
  };
  ExpectErrors(cases, std::size(cases), &params_);
}

TEST(LexerTest, CursorReadsPeeksAndRestores) {
  Lexer lex("select a, b from t;\n  delete", nullptr, false);
  ASSERT_EQ(lex.NumCommands(), 2);
  Token t;
  // Before GetNextCommand the command number is -1 and no token is current. Reading then returns
  // false and leaves a None token.
  EXPECT_EQ(lex.CurrentCommandNo(), -1);
  EXPECT_FALSE(lex.GetCurrentToken(t));  // before the first command
  EXPECT_EQ(t.token_type, TokenType::None);

  ASSERT_TRUE(lex.GetNextCommand());
  ASSERT_TRUE(lex.GetCurrentToken(t));
  EXPECT_TRUE(TokenIsReservedWord(t, ReservedWord::Select));
  // ReservedWord::None works as a wildcard: it matches a token that is any reserved word.
  EXPECT_TRUE(TokenIsReservedWord(t, ReservedWord::None));
  EXPECT_FALSE(TokenIsReservedWord(t, ReservedWord::From));
  // LookNextToken reads the token after the current one without moving, so the number stays 0.
  ASSERT_TRUE(lex.LookNextToken(t));
  EXPECT_EQ(t.text, "a");
  EXPECT_EQ(lex.GetCurrentTokenNo(), 0);

  const int32_t saved = lex.GetCurrentTokenNo();
  // GetNextToken moves first and then reads, so from token 0 it returns "a" at number 1.
  ASSERT_TRUE(lex.GetNextToken(t));
  EXPECT_EQ(t.text, "a");
  EXPECT_EQ(lex.GetCurrentTokenNo(), 1);
  // Starting at "a", it skips tokens until one has a listed kind, here "from" at number 4.
  ASSERT_TRUE(lex.GetNextSpecifiedToken(t, {TokenType::ReservedWord}));
  EXPECT_TRUE(TokenIsReservedWord(t, ReservedWord::From));
  EXPECT_EQ(lex.GetCurrentTokenNo(), 4);
  // Restoring also returns the token now current, so t is "select" again.
  EXPECT_TRUE(lex.SetCurrentTokenNo(saved, t));
  EXPECT_TRUE(TokenIsReservedWord(t, ReservedWord::Select));

  // Past the end: None tokens with empty text at the command's end, the cursor still moving.
  ASSERT_TRUE(lex.SetCurrentTokenNo(5, t));
  EXPECT_EQ(t.text, "t");
  // Token 5 ("t") is the last one. Stepping past it yields a None token placed at the ";" that
  // ended the command (column 19), and the number still grows, to 6 and then to 7.
  EXPECT_FALSE(lex.GetNextToken(t));
  EXPECT_EQ(t.token_type, TokenType::None);
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.line_num, 1);
  EXPECT_EQ(t.column_num, 19);  // the ";"
  EXPECT_EQ(lex.GetCurrentTokenNo(), 6);
  EXPECT_FALSE(lex.GetNextToken(t));
  EXPECT_EQ(lex.GetCurrentTokenNo(), 7);
  EXPECT_FALSE(lex.GetCurrentToken(t));
  // Peek takes an offset from the current position: 7 - 2 = 5, which is "t".
  EXPECT_EQ(lex.Peek(-2).text, "t");
  // A position saved at the end is restored like any other.
  EXPECT_FALSE(lex.SetCurrentTokenNo(6));
  EXPECT_EQ(lex.GetCurrentTokenNo(), 6);
  // A negative number is refused. From past the end, no comma is found ahead.
  EXPECT_FALSE(lex.SetCurrentTokenNo(-1));
  EXPECT_FALSE(lex.GetNextSpecifiedToken(t, {TokenType::Comma}));

  ASSERT_TRUE(lex.SetCurrentTokenNo(0));
  // From token 0 the search stops at the first comma, number 2. The later check of command 0
  // relies on this position.
  EXPECT_TRUE(lex.GetNextSpecifiedToken(t, {TokenType::Comma, TokenType::Dot}));
  EXPECT_EQ(lex.GetCurrentTokenNo(), 2);

  ASSERT_TRUE(lex.GetNextCommand());
  EXPECT_EQ(lex.GetCurrentTokenNo(), 0);
  EXPECT_EQ(lex.Peek().line_num, 2);
  // One past "delete" lies the end of the text: two spaces and six letters put it at column 9.
  EXPECT_EQ(lex.Peek(1).column_num, 9);  // the end of the text
  // Once the commands run out, GetNextCommand keeps returning false and no token is current.
  EXPECT_FALSE(lex.GetNextCommand());
  EXPECT_FALSE(lex.GetNextCommand());
  EXPECT_FALSE(lex.GetCurrentToken(t));

  // Each command keeps its own cursor: a subquery returns to where its SELECT began.
  ASSERT_TRUE(lex.SetCurrentCommandNo(0));
  // Command 0 kept the position 2 that the comma search left it at.
  EXPECT_EQ(lex.GetCurrentTokenNo(), 2);
  // There is no command 2. The refusal leaves command 0 selected.
  EXPECT_FALSE(lex.SetCurrentCommandNo(2));
  EXPECT_EQ(lex.CurrentCommandNo(), 0);
}

TEST_F(LexerParams, AddedTokensOwnTheirValues) {
  // A lexer built from an empty script starts with no commands. AddCommand starts one and selects
  // it, and AddToken appends with the cursor on the newest token, so two tokens leave the number
  // at 1. The Parameter token's value stays readable after the source lexer's scope ends.
  Lexer built("", nullptr, false);
  EXPECT_EQ(built.NumCommands(), 0);
  {
    Lexer source("select :id", &params_, false);
    built.AddCommand();
    built.AddToken(source.Command(0).tokens[0]);
    built.AddToken(source.Command(0).tokens[1]);
  }
  ASSERT_EQ(built.NumCommands(), 1);
  EXPECT_EQ(built.CurrentCommandNo(), 0);
  EXPECT_EQ(built.GetCurrentTokenNo(), 1);
  Token t;
  ASSERT_TRUE(built.GetCurrentToken(t));
  EXPECT_EQ(t.token_type, TokenType::Parameter);
  ASSERT_NE(t.param_value, nullptr);
  EXPECT_EQ(t.param_value->AsInteger(), 5);  // the source lexer is gone
}

TEST_F(LexerParams, RewindTakesTheNewValuesByName) {
  Lexer lex("select :id, :'my id' from t; update t set a = :ID", &params_, false);
  while (lex.GetNextCommand()) lex.SetCurrentTokenNo(3);
  params_.Item(0).SetAsInteger(7);
  params_.Item(1).SetAsAnsiString("new");
  // Rewind looks up every named marker again by name, ignoring case. In the second command, :ID at
  // index 5 takes Item(0)'s new 7. It then goes back to before the first command, with each
  // command's cursor at 0.
  ASSERT_TRUE(lex.Rewind(&params_));
  const std::vector<Token>& first = lex.Command(0).tokens;
  const std::vector<Token>& second = lex.Command(1).tokens;
  EXPECT_EQ(first[1].param_value->AsInteger(), 7);
  EXPECT_EQ(first[3].param_value->AsAnsiString(), "new");
  EXPECT_EQ(second[5].param_value->AsInteger(), 7);
  // Read again from the start, as a fresh lexer would be.
  EXPECT_EQ(lex.CurrentCommandNo(), -1);
  ASSERT_TRUE(lex.GetNextCommand());
  EXPECT_EQ(lex.GetCurrentTokenNo(), 0);
  ASSERT_TRUE(lex.GetNextCommand());
  EXPECT_EQ(lex.GetCurrentTokenNo(), 0);
  EXPECT_FALSE(lex.GetNextCommand());
}

TEST_F(LexerParams, RewindRefusesWhatOnlyAFreshReadingGetsRight) {
  struct Case {
    const char* sql;
    bool drop_id;  // the list loses "id" before the rewind
  };
  const Case cases[] = {
      {"select :id", true},          // its value is gone: the fresh reading raises
      {"select ?", false},           // a positional value goes by its place in the list
      {"select :id, '?'", false},    // a quoted "?" cannot be told from a marker here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    SQLParams params;
    SQLParam* id = params.AddCreated();
    id->SetName("id");
    id->SetAsInteger(5);
    Lexer lex(c.sql, &params, false);
    ASSERT_TRUE(lex.GetNextCommand());
    // The cursor moves to token 1, so a rewind that wrongly went ahead would show up as a reset
    // position.
    lex.SetCurrentTokenNo(1);
    // The list value becomes 8, so a rewind that wrongly went ahead would show 8 instead of 5.
    id->SetAsInteger(8);
    if (c.drop_id) params.Clear();
    EXPECT_FALSE(lex.Rewind(&params));
    // Nothing changed: the old value and the cursor stay.
    EXPECT_EQ(lex.Command(0).tokens[1].param_value->AsInteger(), 5);
    EXPECT_EQ(lex.CurrentCommandNo(), 0);
    EXPECT_EQ(lex.GetCurrentTokenNo(), 1);
  }
}

TEST(LexerTest, ListingShowsEveryToken) {
  Lexer lex("select x;[a]", nullptr, false);
  // Test(false) lists each command's token texts under a header, with CRLF line ends and a blank
  // line between commands. Test(true) adds type, reserved word, line and column for each token.
  // The bracketed name appears as a, and its column 10 counts past the ";", because columns run
  // along the whole line. An empty script gives only the count line, with no line end after it.
  EXPECT_EQ(lex.Test(false), "Number of commands: 2\r\nCommand #1:\r\nselect\r\nx\r\n"
                             "\r\nCommand #2:\r\na\r\n");
  EXPECT_EQ(lex.Test(true),
            "Number of commands: 2\r\nCommand #1:\r\n"
            "select\r\nType = tktReservedWord\r\nReservedWord = SELECT\r\nLine = 1\r\nColumn = 1\r\n"
            "x\r\nType = tktString\r\nReservedWord = None\r\nLine = 1\r\nColumn = 8\r\n"
            "\r\nCommand #2:\r\n"
            "a\r\nType = tktBracketedString\r\nReservedWord = None\r\nLine = 1\r\nColumn = 10\r\n");
  EXPECT_EQ(Lexer("", nullptr, false).Test(true), "Number of commands: 0");
}

TEST(LexerTest, ReservedWordTableAndSymbols) {
  EXPECT_EQ(ReservedWordText(ReservedWord::Absolute), "ABSOLUTE");
  // Pins Rndup's numeric value, so adding or removing a word before it shows up here.
  EXPECT_EQ(static_cast<int>(ReservedWord::Rndup), 291);
  EXPECT_EQ(ReservedWordText(ReservedWord::LastAutoinc), "LASTAUTOINC");
  EXPECT_EQ(ReservedWordText(ReservedWord::None), "");
  // Every word of the table is found again under any case.
  for (int i = 0; i < kReservedWordCount; ++i) {
    const ReservedWord w = static_cast<ReservedWord>(i);
    std::string lower(ReservedWordText(w));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(FindReservedWord(lower), w) << lower;
  }
  // Lookup matches whole words only: a longer word with a valid prefix finds nothing.
  EXPECT_EQ(FindReservedWord("selects"), ReservedWord::None);
  EXPECT_EQ(FindReservedWord("BLOBCOMPRESSIONALGORITHMS"), ReservedWord::None);
  EXPECT_EQ(FindReservedWord(""), ReservedWord::None);

  Lexer lex("+ `+` '+' || `||`", nullptr, false);
  const std::vector<Token>& t = lex.Command(0).tokens;
  // TokenIsSymbol holds only for an unquoted String token. A backtick name or quoted text reading
  // "+" does not count.
  EXPECT_TRUE(TokenIsSymbol(t[0], "+"));
  EXPECT_FALSE(TokenIsSymbol(t[1], "+"));  // a name that happens to read "+"
  EXPECT_FALSE(TokenIsSymbol(t[2], "+"));
  EXPECT_TRUE(TokenIsSymbol(t[3], "||"));
  EXPECT_FALSE(TokenIsSymbol(t[4], "||"));
}

// Scripts put together at random from pieces whose tokens are known, glued with every kind of
// separator: quoted pieces carry the characters that mean something outside quotes.
TEST(LexerTest, RandomScriptsSplitAsTheirPieces) {
  struct Piece {
    const char* text;
    const char* tokens;
  };
  const Piece pieces[] = {
      {"'a;b'", "Q:a;b"},       {"'x--y'", "Q:x--y"},     {"'/*'", "Q:/*"},
      {"'12:30'", "Q:12:30"},   {"'C:\\b.mp3'", "Q:C:\\b.mp3"}, {"\"?\"", "Q:?"},
      {"[a;b]", "B:a;b"},       {"[--]", "B:--"},         {"`;*/`", "BT:;*/"},
      {"'it''s'", "Q:it's"},    {"t.col", "S:t D:. S:col"}, {"1.5e-3", "F:1.5e-3"},
      {"42", "I:42"},           {"(x)", "LP:( S:x RP:)"},  {"a||b", "S:a S:|| S:b"},
      {"where", "W:WHERE"},     {"<>", "S:<>"},            {"f(1,2)", "S:f LP:( I:1 C:, I:2 RP:)"},
  };
  // Every glue separates pieces on its own. The glue comments hold ";" or a quote, and these must
  // neither split a command nor open a string. "--;x\n" ends at the LF.
  const char* glue[] = {" ", "\n", "\r\n", "\t", "/*;*/", "--;x\n", " /* 'a */ "};
  // A fixed seed makes every run build the same 300 scripts, so a failure can be reproduced.
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    std::string sql;
    std::string expect;
    const int commands = 1 + static_cast<int>(rng() % 3);
    for (int c = 0; c < commands; ++c) {
      if (c > 0) {
        // The ";;\n" choice adds an empty command, which must vanish from the output.
        sql += rng() % 2 ? ";" : ";;\n";
        expect += " | ";
      }
      const int n = 1 + static_cast<int>(rng() % 6);
      for (int i = 0; i < n; ++i) {
        const Piece& p = pieces[rng() % std::size(pieces)];
        if (i > 0) expect += ' ';
        sql += glue[rng() % std::size(glue)];
        sql += p.text;
        expect += p.tokens;
      }
    }
    Lexer lex(sql, nullptr, false);
    // Compared without positions, because the glue lengths vary from piece to piece.
    ASSERT_EQ(Render(lex, false), expect) << sql;
  }
}

}  // namespace
}  // namespace vov
