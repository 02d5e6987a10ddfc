#pragma once
// Stand-ins for the data statements, so that the script loop can be checked on its own:
// "insert NAME" appends one row named NAME to table T through a table component ("insert fail"
// raises after nothing was written), and "select NAME" shows table T as the result. NAME may
// be a parameter, whose value is read as text. Each keeps
// count of how many of them are alive, so a test sees whether the previous one was freed.

#include <memory>
#include <string>

#include "db/query/sql_processor.h"

namespace vov::testing {

struct StandInCounts {
  int alive = 0;
  int most_alive_at_parse = 0;  // statements alive when another one was parsed
  std::string last_select_name;  // what the last "select" named
};
StandInCounts& StandIns();

// MakerOf, with the stand-ins for INSERT and SELECT and nothing for `missing`.
SQLProcessor::MakerLookup StandInLookup(
    StatementKind missing = static_cast<StatementKind>(-1));

}  // namespace vov::testing
