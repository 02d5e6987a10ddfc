// The answers a data provider gets from a query: it runs the text, takes a new text and
// parameter values, and reads the table and the order from the SQL text.

#include "db/platform/exception.h"
#include "db/query/query.h"
#include "db/query/sql_table_reference.h"
#include "db/sql/lexer.h"

namespace vov {

namespace {

using W = ReservedWord;
using TT = TokenType;

// Walks the tokens of the text's first command at the outer level (not inside parentheses);
// `visit` gets each token's position and returns false to stop.
template <typename Visit>
void WalkOuterTokens(const std::string& sql, Visit visit) {
  try {
    Lexer lexer(sql, nullptr, true);
    if (!lexer.GetNextCommand()) return;
    int depth = 0;
    for (int32_t i = 0; lexer.Peek(i).token_type != TT::None; ++i) {
      const Token& t = lexer.Peek(i);
      if (t.token_type == TT::LeftParenthesis) ++depth;
      if (t.token_type == TT::RightParenthesis) --depth;
      if (depth == 0 && !visit(lexer, i)) return;
    }
  } catch (const Exception&) {
    // Text the lexer refuses names no table and no order.
  }
}

}  // namespace

void Query::ProviderExecute() { ExecSQL(); }

void Query::ProviderSetCommandText(const std::string& text) {
  if (!text.empty()) SetSQL(text);
}

void Query::ProviderSetParams(const std::vector<ProviderParam>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    QueryParam* param = nullptr;
    if (!params[i].name.empty()) {
      param = &ParamByName(params[i].name);
    } else if (static_cast<int>(i) < params_.Count()) {
      param = &params_.Item(static_cast<int>(i));
    }
    if (param != nullptr) param->SetValue(params[i].value);
  }
  Close();
}

std::string Query::ProviderTableName() const {
  std::string name;
  WalkOuterTokens(sql_, [&](Lexer& lexer, int32_t i) {
    if (!TokenIsReservedWord(lexer.Peek(i), W::From)) return true;
    int32_t at = i + 1;
    if (TokenIsReservedWord(lexer.Peek(at), W::Memory)) ++at;
    if (TokenIsName(lexer.Peek(at))) {
      name = NameOfToken(lexer.Peek(at));
      // file . table: the table is the second name.
      if (lexer.Peek(at + 1).token_type == TT::Dot && TokenIsName(lexer.Peek(at + 2)))
        name = NameOfToken(lexer.Peek(at + 2));
    }
    return false;
  });
  return name;
}

std::string Query::DefaultOrderFields() const {
  std::string fields;
  WalkOuterTokens(sql_, [&](Lexer& lexer, int32_t i) {
    if (!TokenIsReservedWord(lexer.Peek(i), W::Order) ||
        !TokenIsReservedWord(lexer.Peek(i + 1), W::By))
      return true;
    // The last ORDER BY of the text orders the whole result.
    fields.clear();
    int32_t at = i + 2;
    while (TokenIsName(lexer.Peek(at))) {
      std::string column = NameOfToken(lexer.Peek(at));
      if (lexer.Peek(at + 1).token_type == TT::Dot && TokenIsName(lexer.Peek(at + 2))) {
        at += 2;
        column = NameOfToken(lexer.Peek(at));
      }
      fields += (fields.empty() ? "" : ";") + column;
      ++at;
      if (TokenIsReservedWord(lexer.Peek(at), W::Asc) ||
          TokenIsReservedWord(lexer.Peek(at), W::Desc))
        ++at;
      if (lexer.Peek(at).token_type != TT::Comma) break;
      ++at;
    }
    return true;
  });
  return fields;
}

}  // namespace vov
