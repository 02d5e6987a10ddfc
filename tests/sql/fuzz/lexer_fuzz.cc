// Arbitrary script text through the lexer, with and without parameter markers: commands of
// tokens or the engine's exception, never a crash or a read past the text. Every token must lie
// at a position inside the text.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/platform/exception.h"
#include "db/sql/lexer.h"
#include "db/sql/sql_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sql(reinterpret_cast<const char*>(data), size);
  vov::SQLParams params;
  vov::SQLParam* p = params.AddCreated();
  p->SetName("id");
  p->SetAsInteger(1);
  for (bool no_params : {false, true}) {
    try {
      vov::Lexer lex(sql, &params, no_params);
      vov::Token t;
      while (lex.GetNextCommand()) {
        if (lex.Command(lex.CurrentCommandNo()).NumTokens() == 0) std::abort();
        do {
          if (t.line_num < 0 || t.column_num < 0) std::abort();
          if (t.token_type == vov::TokenType::Parameter && t.param_value == nullptr) std::abort();
        } while (lex.GetNextToken(t));
      }
      (void)lex.Test(true);
    } catch (const vov::Exception&) {
    }
  }
  return 0;
}
