#pragma once
// A database component: names one database file and its connection options, and while
// connected holds one engine session through which its datasets reach the file. It also
// creates, deletes and renames database files, runs transactions and lists tables.
//
// An engine session may be used by several components at once (shared handles, an assigned
// handle): it stays connected until the last of them lets it go.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/component.h"
#include "db/components/wait_window.h"
#include "db/streams/encryption.h"

namespace vov {

class AttachedDataSet;
class BaseSession;
class DatabasePrompts;
class LocalSession;
class Session;
enum class DatabaseEvent;

// The whole-database operations that rebuild the file, each with its own events.
enum class MaintenanceOperation { Repair, Compact, ChangePassword, ChangeDatabaseSettings };

class Database : public Component, public SessionUser {
 public:
  using NotifyEvent = std::function<void(Database& sender)>;
  // Sets `password` on the component and `continue_open` to try again.
  using PasswordEvent = std::function<void(Database& sender, bool& continue_open)>;
  using ProgressEvent = std::function<void(Database& sender, int percent_done, bool& go_on)>;
  using NeedRepairEvent = std::function<void(Database& sender, bool& do_repair)>;
  // Repairs (or converts) the component's closed database file; answers the repair's report,
  // empty when there is nothing to tell.
  using RepairRoutine = std::function<std::string(Database& database)>;

  static constexpr const char* kCurrentVersion = "6.06 ";

  // Its session is `owner` when that is a session, else the default session.
  explicit Database(ComponentOwner* owner = nullptr);
  // Closes (what closing raises is dropped) and leaves its session.
  ~Database() override;

  bool Connected() const { return handle_ != nullptr; }
  void SetConnected(bool connected);
  void Open();
  void Close();
  std::string CurrentVersion() const { return kCurrentVersion; }

  const std::string& DatabaseFileName() const { return database_file_name_; }
  // Disconnects first.
  void SetDatabaseFileName(const std::string& file_name);
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& database_name);
  const std::string& SessionName() const override { return session_name_; }
  void SetSessionName(const std::string& session_name) override;
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& password) { password_ = password; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool HandleShared() const { return handle_shared_; }
  void SetHandleShared(bool shared) { handle_shared_ = shared; }
  bool KeepConnection() const { return keep_connection_; }
  // Cleared while no dataset uses the database, it closes the database.
  void SetKeepConnection(bool keep);
  int32_t MaxConnections() const { return max_connections_; }
  void SetMaxConnections(int32_t count) { max_connections_ = count; }
  bool MultiUser() const { return multi_user_; }
  void SetMultiUser(bool multi_user) { multi_user_ = multi_user; }
  bool SilentMode() const { return silent_mode_; }
  void SetSilentMode(bool silent) { silent_mode_ = silent; }
  bool DisableTempFiles() const { return disable_temp_files_; }
  void SetDisableTempFiles(bool disable) { disable_temp_files_ = disable; }
  int32_t PageSize() const { return page_size_; }
  void SetPageSize(int32_t page_size) { page_size_ = page_size; }
  int32_t PageCountInExtent() const { return page_count_in_extent_; }
  void SetPageCountInExtent(int32_t count) { page_count_in_extent_ = count; }
  vov::CryptoAlgorithm CryptoAlgorithm() const { return crypto_algorithm_; }
  void SetCryptoAlgorithm(vov::CryptoAlgorithm algorithm) { crypto_algorithm_ = algorithm; }
  // Suppresses the repair and conversion questions; set while a repair runs.
  bool NoRequestAutoRepair() const { return no_request_auto_repair_; }
  void SetNoRequestAutoRepair(bool suppress) { no_request_auto_repair_ = suppress; }

  // Whether DatabaseFileName names a file. False only when nothing is there; a path that
  // cannot be looked at, or names something other than a file, raises.
  bool Exists() const;
  bool Temporary() const { return temporary_; }
  // Datasets holding it open through their session.
  int32_t RefCount() const { return ref_count_; }
  // The session this component belongs to (its session name's, once attached).
  Session& GetSession();
  // The engine session while connected; null otherwise.
  const std::shared_ptr<BaseSession>& Handle() const { return handle_; }
  // Closes, then uses an engine session made elsewhere, which must belong to this component's
  // session.
  void SetHandle(std::shared_ptr<BaseSession> handle);
  bool InTransaction() const;

  void CreateDatabase();
  // Refused while any connection, of this process or another, has the file open.
  void DeleteDatabase();
  // Refused while any connection has the file open, or when the new name is taken.
  void RenameDatabase(const std::string& new_database_file_name);
  int32_t GetDBFileConnectionsCount();
  void FlushBuffers();
  // Connects for the question when closed and closes again; failures leave `list` as far as
  // it was filled.
  void GetTablesList(std::vector<std::string>& list);
  // Puts a table that a restructure left renamed aside back under its name, in place of an
  // unfinished new table; only when no other connection uses the file. Never raises.
  void PutBackRestructuredTables() noexcept;
  // Connects when closed, and stays connected. False only for a missing table.
  bool TableExists(const std::string& table_name);
  void StartTransaction();
  void Commit(bool do_flush_buffers);
  void Rollback();
  // --- Maintenance (database_maintenance.cc) ---
  // Each rebuilds the closed database into a new file, table by table, and is refused while
  // another connection has the file open. The database file is replaced only once the new one
  // is complete and flushed, by a rename over it: at every moment its name holds a whole
  // database, and whatever fails leaves it as it was.
  //
  // Rebuilds into `new_database_file_name` (which must not exist), skipping what cannot be
  // read; `log` tells what was lost. False (and no new file) when a table could not be copied.
  bool RepairDatabase(const std::string& new_database_file_name, std::string& log);
  // Repairs in place; answers the log. A repair that fails raises and keeps the file. A repair
  // that lost anything keeps the old file beside the new one, as FILE.bak.
  std::string RepairDatabase();
  // Rebuilds into `new_database_file_name` (which must not exist); raises 30456 on failure.
  bool CompactDatabase(const std::string& new_database_file_name);
  bool CompactDatabase();
  // Rebuilds in place with another password and cipher (an empty password: not encrypted).
  std::string ChangePassword(const std::string& new_password,
                             vov::CryptoAlgorithm new_crypto_algorithm);
  // Rebuilds in place with other settings; NewMaxConnections must be above 0, the page size
  // 512 to 65535 bytes, an extent at least one page. With `ignore_errors` what cannot be read
  // is left out and told in `log` (the old file then stays beside, as FILE.bak). On success the
  // component takes the new settings; false keeps the old file.
  bool ChangeDatabaseSettings(std::string& log, bool ignore_errors, const std::string& new_password,
                              vov::CryptoAlgorithm new_crypto_algorithm, int32_t new_page_size,
                              int32_t new_page_count_in_extent, int32_t new_max_connections);
  // Gives back to the file system the free pages at the end of the closed database's file.
  void TruncateDatabase();
  // Writes `exe_db_file_name`: the whole of `exe_stub_file_name` followed by the whole database
  // file, which the engine finds after the stub when it opens the result. The result is
  // executable when the stub is. Refused when the target exists or is one of the two sources.
  void MakeExecutableDatabase(const std::string& exe_stub_file_name,
                              const std::string& exe_db_file_name);
  // What the last rebuild found and copied, table by table, in the order it copied them.
  struct TableRebuild {
    std::string table_name;
    int64_t found = -1;   // records the old file counted for the table; -1: it could not say
    int64_t copied = -1;  // records the new file holds; below 0: the table was not copied
  };
  const std::vector<TableRebuild>& LastRebuild() const { return last_rebuild_; }
  void SetOnRepairProgress(ProgressEvent event) { on_repair_progress_ = std::move(event); }
  void SetOnCompactProgress(ProgressEvent event) { on_compact_progress_ = std::move(event); }
  void SetOnChangePasswordProgress(ProgressEvent event) {
    on_change_password_progress_ = std::move(event);
  }
  void SetOnChangeDatabaseSettingsProgress(ProgressEvent event) {
    on_change_database_settings_progress_ = std::move(event);
  }
  // Before and after each operation. Without its events, a component that is not silent shows
  // the program's wait window (SetWaitWindowFactory), when it has one.
  void SetBeforeMaintenance(MaintenanceOperation operation, NotifyEvent event);
  void SetAfterMaintenance(MaintenanceOperation operation, NotifyEvent event);
  // The wait window of programs with a window; null (the default): none.
  static void SetWaitWindowFactory(WaitWindowFactory factory);

  // Refuses a name another database component of the session has, unless both share handles;
  // an unused temporary component of that name gives way and is freed.
  void ValidateName(const std::string& database_name);

  int DataSetCount() const { return static_cast<int>(data_sets_.size()); }
  void AddDataSet(AttachedDataSet& data_set);
  void RemoveDataSet(AttachedDataSet& data_set);
  // Queries first, then the rest from the last to the first.
  void CloseDataSets();

  // Questions to the user; null (the default) uses the program's (DatabasePrompts::ForProgram).
  void SetPrompts(DatabasePrompts* prompts) { prompts_ = prompts; }
  void SetOnPassword(PasswordEvent event) { on_password_ = std::move(event); }
  void SetOnNeedRepair(NeedRepairEvent event) { on_need_repair_ = std::move(event); }
  // Bytes free for new files in a folder; null (the default) asks the file system.
  using FreeSpaceQuery = std::function<int64_t(const std::string& folder)>;
  static void SetFreeSpaceQuery(FreeSpaceQuery query);
  // How this process repairs a database file; without one, RepairDatabase rebuilds it.
  static void SetRepairRoutine(RepairRoutine routine);

  // After loading from a stored form: a stored Connected opens, otherwise the component joins
  // the session its SessionName names, when there is one.
  void SetStreamedConnected(bool connected) { streamed_connected_ = connected; }
  void Loaded();

 private:
  friend class Session;

  [[noreturn]] void Fail(const std::string& text) const;
  void CheckClosed() const;
  void CheckOpen() const;
  // Joins `session`, checking the database name there first.
  void AttachTo(Session& session);
  // The session named by SessionName, joined and active (20002 for a missing name).
  Session& AttachToNamedSession();
  // What every file operation starts with: a database name, and its session joined and active.
  void PrepareOperation();
  void ValidateNameIn(Session& session, const std::string& database_name);
  DatabasePrompts& Prompts() const;
  void Notify(DatabaseEvent event);

  // Open steps.
  std::shared_ptr<BaseSession> MakeEngineSession();
  static void Connect(BaseSession& engine);
  std::shared_ptr<BaseSession> ConnectEngineSession();
  std::shared_ptr<BaseSession> RepairIfWanted(std::shared_ptr<BaseSession> engine);
  bool WantsRepair(double version);
  void Repair();
  bool AskForPassword();
  struct RebuildSettings {
    std::string password;
    vov::CryptoAlgorithm crypto_algorithm;
    bool ignore_errors = false;
    int32_t page_size = 0;  // 0: the file's, and so for the two below
    int32_t page_count_in_extent = 0;
    int32_t max_connections = 0;
  };
  // Runs the operation's before event (or starts the wait window), the rebuild, and always its
  // after event (or closes the window).
  bool Rebuild(const std::string& target, std::string& log, MaintenanceOperation operation,
               const RebuildSettings& settings);
  bool RebuildWithProgress(const std::string& target, std::string& log,
                           const ProgressEvent& progress, const RebuildSettings& settings);
  // The rebuild itself, reading the file the component names now.
  bool RebuildFromFile(const std::string& target, std::string& log, const ProgressEvent& progress,
                       const RebuildSettings& settings);
  // Rebuilds into a file beside this one and puts it in its place; false keeps the old file.
  bool RebuildInPlace(std::string& log, MaintenanceOperation operation,
                      const RebuildSettings& settings);
  void TakeFileSettings(BaseSession& engine);
  // Lets the engine session go: the last component using it disconnects it.
  void ReleaseHandle();
  LocalSession& LocalHandle() const;

  std::vector<AttachedDataSet*> data_sets_;
  bool keep_connection_ = true;
  bool temporary_ = false;
  bool streamed_connected_ = false;
  bool acquired_handle_ = false;  // the engine session came from elsewhere
  bool handle_shared_ = false;
  bool read_only_ = false;
  bool exclusive_ = false;
  int32_t ref_count_ = 0;
  std::shared_ptr<BaseSession> handle_;
  Session* session_ = nullptr;  // null once its session is gone
  std::string session_name_;
  std::string database_name_;
  std::string database_file_name_;
  std::string password_;
  vov::CryptoAlgorithm crypto_algorithm_ = vov::CryptoAlgorithm::Rijndael_128;
  int32_t page_size_ = 4096;
  int32_t page_count_in_extent_ = 8;
  bool no_request_auto_repair_ = false;
  bool silent_mode_ = false;
  bool multi_user_ = false;
  int32_t max_connections_ = 500;
  bool disable_temp_files_ = false;
  DatabasePrompts* prompts_ = nullptr;
  PasswordEvent on_password_;
  NeedRepairEvent on_need_repair_;
  ProgressEvent on_repair_progress_;
  ProgressEvent on_compact_progress_;
  ProgressEvent on_change_password_progress_;
  ProgressEvent on_change_database_settings_progress_;
  NotifyEvent before_maintenance_[4];  // by MaintenanceOperation
  NotifyEvent after_maintenance_[4];
  std::vector<TableRebuild> last_rebuild_;
};

}  // namespace vov
