// The schedule file quelmar expects: table "lista" with its index on "ido", and for a first look
// a bell sound and a few rows that ring it.

#include "tools/vov/schedule_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/tables/disk_database_data.h"
#include "db/engine/local_cursor.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/sessions/local_session.h"
#include "db/engine/variant.h"
#include "db/platform/byte_io.h"
#include "db/platform/file.h"

namespace vov::tool {
namespace {

FieldDef* AddField(FieldDefs& fields, const char* name, AdvancedFieldType type, int32_t size) {
  FieldDef* f = fields.AddCreated();
  f->SetName(name);
  f->SetFieldDefDataType(type, size);
  return f;
}

void CreateListTable(LocalSession& session) {
  FieldDefs fields;
  AddField(fields, "kod", AdvancedFieldType::AutoIncInteger, 0);
  AddField(fields, "ido", AdvancedFieldType::String, 20);
  AddField(fields, "utvonal", AdvancedFieldType::String, 200);
  // A row added during the day rings that day, as it would before the file was kept.
  Variant due;
  due.SetAsAnsiString("N");
  AddField(fields, "vege", AdvancedFieldType::String, 1)->SetDefaultValue(due);
  fields.RecalcFieldOffsets();
  IndexDefs indexes;
  ConstraintDefs constraints;
  LocalCursor creator(*session.GetDatabaseData(), session, "lista");
  creator.SetDesignMode(true);
  creator.OpenTableByFieldDefs(&fields, &indexes, &constraints);
  IndexDef by_time;
  by_time.SetName("ido");
  by_time.AssignByNames({"ido"}, {"ASC"}, {"CASE"});
  creator.AddIndex(by_time);
  creator.CloseTable();
}

// A struck bell: a few inharmonic partials dying away, as 16-bit mono PCM.
std::vector<uint8_t> BellWave() {
  constexpr int kRate = 22050;
  constexpr double kSeconds = 1.6;
  constexpr double kPi = 3.14159265358979323846;
  const int samples = static_cast<int>(kRate * kSeconds);
  const struct {
    double ratio, amplitude, decay;
  } partials[] = {{1.0, 0.55, 2.2}, {2.76, 0.25, 3.5}, {5.4, 0.12, 5.0}, {8.93, 0.06, 7.0}};
  std::vector<uint8_t> wave(44 + static_cast<size_t>(samples) * 2);
  uint8_t* h = wave.data();
  auto tag = [&](int at, const char* four) { std::copy(four, four + 4, h + at); };
  tag(0, "RIFF");
  StoreLE<uint32_t>(h + 4, static_cast<uint32_t>(wave.size() - 8));
  tag(8, "WAVE");
  tag(12, "fmt ");
  StoreLE<uint32_t>(h + 16, 16);
  StoreLE<uint16_t>(h + 20, 1);  // PCM
  StoreLE<uint16_t>(h + 22, 1);  // mono
  StoreLE<uint32_t>(h + 24, kRate);
  StoreLE<uint32_t>(h + 28, kRate * 2);
  StoreLE<uint16_t>(h + 32, 2);
  StoreLE<uint16_t>(h + 34, 16);
  tag(36, "data");
  StoreLE<uint32_t>(h + 40, static_cast<uint32_t>(samples * 2));
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0;
    for (const auto& p : partials)
      v += p.amplitude * std::exp(-p.decay * t) * std::sin(2 * kPi * 660.0 * p.ratio * t);
    const double attack = std::min(1.0, t * 400);  // no click at the start
    StoreLE<int16_t>(h + 44 + 2 * i, static_cast<int16_t>(std::lround(v * attack * 32000)));
  }
  return wave;
}

// Writes the bell as a new file: a csengo.wav already there (or a link of that name) is the
// user's and stays as it is.
void WriteBell(const std::string& path) {
  const std::vector<uint8_t> wave = BellWave();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  size_t written = 0;
  int error = 0;
  while (written < wave.size()) {
    const ssize_t n = ::write(fd, wave.data() + written, wave.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
  }
}

// "hh:nn.ss" as the window writes ring times.
std::string RingTime(int minutes_of_day) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d.00", (minutes_of_day / 60) % 24, minutes_of_day % 60);
  return text;
}

void AddDemoRows(LocalSession& session, const std::string& bell_path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int minute = local.tm_hour * 60 + local.tm_min;
  std::vector<std::string> times;
  for (int ahead = 1; ahead <= 3; ++ahead) times.push_back(RingTime(minute + ahead));
  for (int lesson : {8 * 60, 8 * 60 + 45, 8 * 60 + 55, 9 * 60 + 40, 9 * 60 + 50, 10 * 60 + 35})
    times.push_back(RingTime(lesson));
  LocalCursor cursor(*session.GetDatabaseData(), session, "lista");
  cursor.OpenTableByFieldDefs();
  for (const std::string& time : times) {
    cursor.InternalInsert();
    Variant value;
    value.SetAsAnsiString(time);
    cursor.SetFieldValue(value, 1, true);
    value.SetAsAnsiString(bell_path);
    cursor.SetFieldValue(value, 2, true);
    value.SetAsAnsiString("N");
    cursor.SetFieldValue(value, 3, true);
    cursor.InternalPost(true);
    if (cursor.ErrorCode() != 0) {
      const std::string reason = cursor.ErrorMessage();
      cursor.InternalCancel(true);
      throw std::runtime_error("cannot add the row at " + time + ": " + reason);
    }
  }
  cursor.CloseTable();
}

// Makes the schedule in `path`, an empty file already claimed; a failure part way removes it
// (and the demo's bell, once written) and goes on.
void FillSchedule(const std::string& path, bool demo, const std::string& bell) {
  DiskDatabaseSettings settings;
  settings.max_session_count = 10;
  bool bell_written = false;
  try {
    DiskDatabaseData(path, settings).CreateDatabase();
    DatabaseRegistry registry;
    registry.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
    LocalSession session(registry);
    session.SetDatabaseName("helyi");
    session.SetDatabaseFileName(path);
    session.SetMultiUser(true);
    session.SetConnected(true);
    CreateListTable(session);
    if (demo) {
      WriteBell(bell);
      bell_written = true;
      AddDemoRows(session, bell);
    }
    session.SetConnected(false);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (bell_written) std::filesystem::remove(bell, ignored);
    throw;
  }
}

// The old file stays whole until the new schedule, made beside it under a name of its own, takes
// its place by one rename, made while the old file is held alone: a file another program has
// open is never replaced.
ScheduleOutcome ReplaceSchedule(const std::string& file, bool demo, ScheduleOutcome outcome) {
  std::string fresh = file + ".XXXXXX";
  const int claim = ::mkstemp(fresh.data());
  if (claim < 0) {
    outcome.refusal = ScheduleRefusal::CannotClaim;
    outcome.claim_error = errno;
    return outcome;
  }
  ::fchmod(claim, 0644);
  ::close(claim);
  FillSchedule(fresh, demo, outcome.bell);
  File held;
  int error = 0;
  if (!held.Open(file, FileAccess::ReadWrite, FileShare::Exclusive))
    error = held.LastError();
  else
    error = File::Rename(fresh, file);
  if (error != 0) {
    std::error_code ignored;
    std::filesystem::remove(fresh, ignored);
    if (demo) std::filesystem::remove(outcome.bell, ignored);
    outcome.refusal = error == EBUSY ? ScheduleRefusal::InUse : ScheduleRefusal::CannotClaim;
    outcome.claim_error = error;
  }
  return outcome;
}

}  // namespace

ScheduleOutcome CreateScheduleFile(const std::string& file, bool demo, bool replace) {
  ScheduleOutcome outcome;
  struct stat st;
  const bool exists = ::lstat(file.c_str(), &st) == 0;
  if (exists && (!replace || !S_ISREG(st.st_mode))) {
    outcome.refusal = !replace              ? ScheduleRefusal::FileExists
                      : S_ISDIR(st.st_mode) ? ScheduleRefusal::Folder
                                            : ScheduleRefusal::NotAFile;
    return outcome;
  }
  // Any other reason (a name too long, a folder that may not be searched) is the create's to
  // report in its own words.
  if (demo) {
    outcome.bell = (std::filesystem::absolute(file).parent_path() / kBellFileName).string();
    if (::lstat(outcome.bell.c_str(), &st) == 0) {
      outcome.refusal = ScheduleRefusal::BellExists;
      return outcome;
    }
  }
  if (exists) return ReplaceSchedule(file, demo, outcome);
  // The name is claimed with an empty file before the database is made over it, so that of two
  // makers racing for one name exactly one goes on and the other finds it taken.
  const int claim = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (claim < 0) {
    const int claim_error = errno;
    if (claim_error == EEXIST) {
      outcome.refusal = ScheduleRefusal::FileExists;
      return outcome;
    }
    // Any other reason is the create's to report in its own words; it writes nothing first.
    DiskDatabaseSettings settings;
    settings.max_session_count = 10;
    DiskDatabaseData(file, settings).CreateDatabase();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    outcome.refusal = ScheduleRefusal::CannotClaim;
    outcome.claim_error = claim_error;
    return outcome;
  }
  ::close(claim);
  // From here on a failure leaves no half-made schedule behind.
  FillSchedule(file, demo, outcome.bell);
  return outcome;
}

}  // namespace vov::tool
