#pragma once
// The typed constants that literal tokens stand for: numbers, quoted texts, and the DATE, TIME
// and TIMESTAMP literals (the word followed by its quoted text).

#include "db/engine/variant.h"
#include "db/sql/token.h"

namespace vov {

class Lexer;

// An Int token gives SignedInt32 when below 2147483647, else SignedInt64; a Float token gives
// Double. A number beyond those ranges raises 30062 with the token's text.
Variant NumberLiteral(const Token& token);
// A quoted text: wide text, made 8-bit when it survives the round trip; '' is null text.
Variant StringLiteral(const Token& token);

// When the current token is DATE, TIME or TIMESTAMP, reads it and the quoted text after it,
// leaves the cursor on the next token and gives a Date, Time or DateTime constant; the text
// must be "YYYY-MM-DD", "HH:MM:SS" or both (any single non-digit separators, one trailing
// character allowed). No quoted text after the word raises 20283 / 20285 / 20287, a text not of
// the form or no real date 20284 / 20286 / 20288. At any other token: false, cursor unmoved.
bool ReadDateTimeLiteral(Lexer& lexer, Variant* value);

}  // namespace vov
