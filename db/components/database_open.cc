// Opening a database component: the engine session is made, connected, repaired when the file
// asks for it and the user agrees, and given another password when the file refuses the one
// it had. Whatever fails leaves the component closed, with no engine session, the process lock
// released and the repair flag as it was.
#include <cctype>
#include <exception>
#include <string>

#include "db/components/component_errors.h"
#include "db/components/database.h"
#include "db/components/database_prompts.h"
#include "db/components/session.h"
#include "db/components/session_list.h"
#include "db/components/table.h"
#include "db/tables/disk_database_data.h"
#include "db/sessions/local_session.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kIncorrectPassword = 30445;
constexpr double kCurrentFormatVersion = 2.99;

constexpr const char* kNotClosedQuestion =
    "Database file was not correctly closed last time. Do you want to repair it?";
constexpr const char* kOldFormatNotice =
    "Database file you are opening is of old format. It will be converted to the current "
    "Zevuzede Database format now. It is recommended to make a backup of the database before "
    "continuing.";
constexpr const char* kCannotConvert =
    "Cannot convert database to the new format. Please contact the quelmar support team and "
    "send them a copy of the database file.";

Database::RepairRoutine& ProcessRepairRoutine() {
  static Database::RepairRoutine routine;
  return routine;
}

// Puts a flag to a value for a scope and back to what it was however the scope is left.
class FlagScope {
 public:
  FlagScope(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~FlagScope() { flag_ = saved_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

// The version stored in the header of the file the engine session has open; the current one
// for anything that is not a disk database.
double HeaderVersion(BaseSession& engine) {
  auto* local = dynamic_cast<LocalSession*>(&engine);
  auto* disk = local ? dynamic_cast<DiskDatabaseData*>(local->GetDatabaseData()) : nullptr;
  if (disk == nullptr || !disk->IsOpen()) return 6.06;
  return disk->PageManager().GetDBHeader().version;
}

// A restructure moves the old table aside as "OLD_" + name + "_" + a GUID in braces until the
// new table holds every record. The name before it, or "" when `stored` is no such name.
std::string NameBeforeRestructure(const std::string& stored) {
  constexpr size_t kGuid = 38;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (stored.size() <= 5 + kGuid || !SameNameIgnoringCase(stored.substr(0, 4), "OLD_")) return "";
  const size_t at = stored.size() - kGuid;
  if (stored[at - 1] != '_' || stored[at] != '{' || stored.back() != '}') return "";
  for (size_t i = 1; i + 1 < kGuid; ++i) {
    const char c = stored[at + i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return "";
  }
  return stored.substr(4, at - 5);
}

// The table's record count; -1 when it cannot be opened.
int64_t RecordCountOf(Table& table) {
  try {
    table.Open();
    const int64_t count = table.RecordCount();
    table.Close();
    return count;
  } catch (...) {
    table.Close();
    return -1;
  }
}

}  // namespace

void Database::PutBackRestructuredTables() noexcept {
  if (read_only_ || temporary_ || !handle_) return;
  try {
    // Another connection may be in the middle of a restructure: only the file's sole user can
    // tell that one stopped half way.
    if (GetDBFileConnectionsCount() > 1) return;
    for (const std::string& stored : handle_->GetTablesList()) {
      const std::string name = NameBeforeRestructure(stored);
      if (name.empty()) continue;
      try {
        Table aside;
        aside.SetSessionName(session_name_);
        aside.SetDatabaseName(database_name_);
        aside.SetTableName(stored);
        Table renewed;
        renewed.SetSessionName(session_name_);
        renewed.SetDatabaseName(database_name_);
        renewed.SetTableName(name);
        if (renewed.Exists()) {
          // The new table is whole when it holds every record of the old one (only the old
          // one's deletion failed); otherwise the copy stopped and the old table counts. When
          // either cannot be read, both stay for a person to judge.
          const int64_t old_count = RecordCountOf(aside);
          const int64_t new_count = RecordCountOf(renewed);
          if (old_count < 0 || new_count < 0) continue;
          if (new_count >= old_count) {
            aside.DeleteTable();
            continue;
          }
          renewed.DeleteTable();
        }
        aside.RenameTable(name);
      } catch (...) {
        // It stays aside, whole; the next open tries again.
      }
    }
  } catch (...) {
    // The file cannot say who uses it or what it holds: the next open tries again.
  }
}

void Database::SetRepairRoutine(RepairRoutine routine) {
  ProcessLock lock;
  ProcessRepairRoutine() = std::move(routine);
}

void Database::Open() {
  if (Connected()) return;
  if (database_name_.empty() && !temporary_) Fail("Database name missing");
  Session& session = AttachToNamedSession();
  // Held from here on, so that the components of the session stay as they are while one of
  // them is chosen to share with.
  ProcessLock lock;
  if (handle_shared_) {
    for (Database* other : session.databases_) {
      if (other != this && other->handle_shared_ && other->Connected() &&
          SameNameIgnoringCase(other->database_name_, database_name_)) {
        handle_ = other->handle_;  // borrowed: it lives on until its last user lets it go
        acquired_handle_ = true;
        return;
      }
    }
  }
  if (!temporary_ && !Exists())
    Fail(Format("Database file '%s' does not exist", {database_file_name_}));
  std::shared_ptr<BaseSession> engine = ConnectEngineSession();
  TakeFileSettings(*engine);
  handle_ = std::move(engine);
  acquired_handle_ = false;
  Notify(DatabaseEvent::Open);
  PutBackRestructuredTables();
}

std::shared_ptr<BaseSession> Database::MakeEngineSession() {
  auto engine = std::make_shared<LocalSession>();
  engine->SetDatabaseName(database_name_);
  engine->SetDatabaseFileName(database_file_name_);
  engine->SetPassword({password_, crypto_algorithm_});
  engine->SetPageSize(page_size_);
  engine->SetPageCountInExtent(page_count_in_extent_);
  engine->SetMaxSessionCount(max_connections_);
  engine->SetReadOnly(read_only_);
  engine->SetExclusive(exclusive_);
  engine->SetMultiUser(multi_user_);
  if (multi_user_) engine->SetSessionName(session_name_);
  engine->SetSessionComponentManager(GetSession().Handle());
  return engine;
}

void Database::Connect(BaseSession& engine) {
  try {
    engine.SetConnected(true);
  } catch (...) {
    try {
      engine.SetConnected(false);
    } catch (...) {
      // The failure to connect is the one to report.
    }
    throw;
  }
}

std::shared_ptr<BaseSession> Database::ConnectEngineSession() {
  for (;;) {
    try {
      std::shared_ptr<BaseSession> engine = MakeEngineSession();
      Connect(*engine);
      if (engine->RepairNeeded() && !silent_mode_) engine = RepairIfWanted(std::move(engine));
      return engine;
    } catch (const Exception& e) {
      if (e.NativeError() != kIncorrectPassword || !AskForPassword()) throw;
    }
  }
}

bool Database::WantsRepair(double version) {
  if (version < kCurrentFormatVersion) {
    if (no_request_auto_repair_) return false;
    Prompts().Inform(*this, kOldFormatNotice);
    return true;
  }
  if (on_need_repair_) {
    bool do_repair = false;
    on_need_repair_(*this, do_repair);
    return do_repair;
  }
  if (no_request_auto_repair_) return false;
  return Prompts().Confirm(*this, kNotClosedQuestion);
}

std::shared_ptr<BaseSession> Database::RepairIfWanted(std::shared_ptr<BaseSession> engine) {
  if (!WantsRepair(HeaderVersion(*engine))) return engine;
  engine->SetConnected(false);
  engine.reset();
  Repair();
  engine = MakeEngineSession();
  Connect(*engine);
  return engine;
}

void Database::Repair() {
  std::string report;
  {
    FlagScope no_questions(no_request_auto_repair_, true);
    const RepairRoutine routine = ProcessRepairRoutine();
    try {
      report = routine ? routine(*this) : RepairDatabase();
    } catch (const Exception& e) {
      throw Exception(20238, std::string(kCannotConvert) + " " + e.Text());
    } catch (const std::exception& e) {
      throw Exception(20238, std::string(kCannotConvert) + " " + e.what());
    }
  }
  if (!report.empty()) Prompts().Warn(*this, report);
}

bool Database::AskForPassword() {
  if (on_password_) {
    bool continue_open = false;
    on_password_(*this, continue_open);
    return continue_open;
  }
  if (silent_mode_) return false;
  return Prompts().AskPassword(*this);
}

void Database::TakeFileSettings(BaseSession& engine) {
  read_only_ = engine.ReadOnly();
  max_connections_ = engine.MaxSessionCount();
  if (auto* local = dynamic_cast<LocalSession*>(&engine)) {
    crypto_algorithm_ = local->GetPassword().crypto_algorithm;
    page_size_ = local->PageSize();
    page_count_in_extent_ = local->PageCountInExtent();
  }
}

DatabasePrompts& Database::Prompts() const {
  return prompts_ != nullptr ? *prompts_ : DatabasePrompts::ForProgram();
}

}  // namespace vov
