// vov create-schedule FILE [--demo] [--force]: the schedule file the bell ringer expects, table "lista"
// with its index on "ido", and for a first look a bell sound and a few rows that ring it.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vov/options.h"
#include "tools/vov/schedule_file.h"

namespace vov::tool {
namespace {

// Printed to stdout on --help and to stderr, after the message, for every usage mistake.
constexpr const char* kCreateScheduleUsage =
    "Usage: vov create-schedule FILE [--demo] [--force]\n"
    "\n"
    "Makes a new schedule file for quelmar (put it beside the program as adatok.vov): table\n"
    "\"lista\" with the fields kod (auto-increment), ido (ring time as \"hh:nn.ss\"), utvonal\n"
    "(what to play) and vege (\"I\" rung today, \"N\" not yet and for a new row), ordered by\n"
    "its index on ido, in a multi-user file of 10 connections. A file of that name is kept\n"
    "(the command fails) unless --force is given; even then a file in use is never replaced.\n"
    "  --demo    also write the bell sound csengo.wav beside FILE and rows that ring it in the\n"
    "            next few minutes and at the usual lesson times (an existing csengo.wav is\n"
    "            never replaced, not even with --force)\n"
    "  --force   replace a file that already exists with the new, empty schedule\n";

}  // namespace

int RunCreateSchedule(const std::vector<std::string>& raw) {
  ParsedArgs args;
  bool demo = false;
  bool force = false;
  try {
    // No option takes a value here; the only options are the two bare flags.
    args = Parse(raw, {}, {"--demo", "--force"});
    if (args.help) {
      std::fputs(kCreateScheduleUsage, stdout);
      return 0;
    }
    // Exactly one positional argument is allowed. Zero or two or more FILE names are a usage
    // mistake with exit status 2.
    if (args.positional.size() != 1) throw UsageError{"create-schedule needs exactly one FILE"};
    demo = args.flags.count("--demo") > 0;
    force = args.flags.count("--force") > 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vov create-schedule: %s\n\n%s", Printable(e.message).c_str(),
                 kCreateScheduleUsage);
    return 2;
  }
  const std::string& file = args.positional[0];
  // CreateScheduleFile does all checking of the path and all writing of the file and the demo
  // bell. This function only turns the outcome into a message and an exit status.
  const ScheduleOutcome made = CreateScheduleFile(file, demo, force);
  // Each refusal prints its own message and returns 1. None breaks out of the switch and falls
  // through to the success line.
  switch (made.refusal) {
    case ScheduleRefusal::None:
      break;
    case ScheduleRefusal::FileExists:
      std::fprintf(stderr, "vov create-schedule: %s already exists; give --force to replace it\n",
                   Printable(file).c_str());
      return 1;
    case ScheduleRefusal::Folder:
      std::fprintf(stderr, "vov create-schedule: '%s' is a folder; it is never replaced\n",
                   Printable(file).c_str());
      return 1;
    case ScheduleRefusal::NotAFile:
      std::fprintf(stderr, "vov create-schedule: '%s' is not a regular file; it is never replaced\n",
                   Printable(file).c_str());
      return 1;
    case ScheduleRefusal::InUse:
      std::fprintf(stderr, "vov create-schedule: '%s' is in use by another connection\n",
                   Printable(file).c_str());
      return 1;
    case ScheduleRefusal::BellExists:
      // The bell path comes from the outcome rather than being built here, because
      // CreateScheduleFile decides where the bell goes.
      std::fprintf(stderr,
                   "vov create-schedule: %s already exists; the demo never replaces it (move it "
                   "away or leave out --demo)\n",
                   Printable(made.bell).c_str());
      return 1;
    case ScheduleRefusal::CannotClaim:
      // claim_error holds an errno value, which strerror turns into the system's text for the
      // failed create.
      std::fprintf(stderr, "vov create-schedule: cannot create %s: %s\n", Printable(file).c_str(),
                   std::strerror(made.claim_error));
      return 1;
  }
  // Without --demo the suffix is empty. With --demo it is a temporary string whose c_str stays
  // valid through this printf call.
  std::printf("Created %s: table lista, index ido%s\n", Printable(file).c_str(),
              demo ? (", demo rows ringing " + Printable(made.bell)).c_str() : "");
  return 0;
}

}  // namespace vov::tool
