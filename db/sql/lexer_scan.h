#pragma once
// The lexer's one pass over a script's characters (inside the SQL layer only).

#include <deque>
#include <string_view>
#include <vector>

#include "db/engine/variant.h"

namespace vov {

class SQLParams;
struct SQLCommand;

// Appends the commands of `text` to `commands` and the values of its parameter tokens to
// `param_values`; raises the lexical errors.
void ScanScript(std::string_view text, const SQLParams* params, bool no_params,
                std::vector<SQLCommand>* commands, std::deque<Variant>* param_values);

}  // namespace vov
