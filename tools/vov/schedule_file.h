#pragma once
// The schedule file quelmar reads: table "lista" (kod auto-increment, ido "hh:nn.ss", utvonal
// what to play, vege "I" rung today / "N" not yet, defaulting to "N") with its ascending index
// on ido, in a multi-user file of 10 connection slots. `vov create-schedule` makes it, and so
// do the tests and benchmarks that need a real one.

#include <string>

namespace vov::tool {

inline constexpr const char* kBellFileName = "csengo.wav";

enum class ScheduleRefusal {
  None,         // made
  FileExists,   // something of that name is there and replacing it was not asked for
  Folder,       // a folder of that name is there, which is never replaced
  NotAFile,     // something other than a file (a device, a pipe, a link) is there
  InUse,        // the file to replace is open in another program
  BellExists,   // the demo's bell sound would replace a file of the user's
  CannotClaim,  // the name could not be taken (claim_error says why)
};

struct ScheduleOutcome {
  ScheduleRefusal refusal = ScheduleRefusal::None;
  int claim_error = 0;  // errno of CannotClaim
  std::string bell;     // the demo's bell sound, beside the file
};

// Makes `file` with an empty "lista"; with `demo` also the bell sound csengo.wav beside it and
// rows that ring it in each of the next three minutes and at six usual lesson times. With
// `replace` a file already of that name is replaced, once the new schedule is whole. Nothing
// is made when it answers a refusal; an engine or file failure part way raises and leaves
// nothing behind.
ScheduleOutcome CreateScheduleFile(const std::string& file, bool demo, bool replace = false);

}  // namespace vov::tool
