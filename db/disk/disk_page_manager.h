#pragma once
// The page manager of a database file: the header area (create, open, validate, grow, shrink,
// object identifiers, header-area locks), the 40-byte page header with encryption and CRC, the
// commit marker, page regions for direct-access files, and the re-checks of cached pages
// against changes by other processes.
//
// One instance serves one file for one process; callers serialize threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/disk/database_file.h"
#include "db/disk/db_header.h"
#include "db/disk/page_manager.h"
#include "db/disk/table_pages_cache_manager.h"
#include "db/platform/clock.h"
#include "db/streams/encryption.h"

namespace vov {

class DatabaseFreeSpaceManager;

// Calls `operation` up to `try_count` times, sleeping `delay_ms` after each failed attempt.
template <typename Operation>
bool TryRepeatedly(int32_t try_count, int32_t delay_ms, Operation operation);

class DiskPageManager : public PageManager {
 public:
  DiskPageManager();
  ~DiskPageManager() override;

  // File level.
  // With `publish` false the new file stays beside the name until PublishCreatedDatabase, so
  // that what the caller writes first (the system files) is in it when it takes the name;
  // closing before that removes it and leaves a file that stood there as it was.
  void CreateAndOpenDatabase(const std::string& file_name, const Password& password,
                             uint16_t page_size, uint16_t extent_page_count, bool publish = true);
  void PublishCreatedDatabase() { database_file_.CommitCreatedFile(); }
  void OpenDatabase(const std::string& file_name, const Password& password, bool* read_only,
                    bool* repair_needed, bool exclusive, bool multi_user);
  void CloseDatabase();
  void TruncateDatabase();
  void ExtendFile(int32_t page_count);
  void TruncateFile(int32_t page_count);
  int32_t GetNextObjectID(int32_t try_count, int32_t delay_ms);
  // A table state never handed out before in this file. A table takes one when it is created,
  // emptied or changed, so that a cached page stamped with (table, state) is never trusted for
  // contents of another time. The states share the sequence of object identifiers: the one
  // counter every process advances under a lock. They are reserved in runs, so that most
  // changes of a table cost no lock or write of the counter; a run ends with the file's close.
  int32_t GetNextTableState(int32_t try_count, int32_t delay_ms);
  void InitObjectID(int32_t try_count, int32_t delay_ms);
  void ReadDBHeader();
  void WriteDBHeader(bool check_external_change);
  void ReadCryptoHeader();
  void WriteCryptoHeader();
  void ReadLockedBytes();
  void WriteLockedBytes();
  void InitHeaders();
  int64_t GetPageOffset(int32_t page_no) const;

  // Header-area and page byte locks: they never wait. The header lock nests within the process.
  bool LockDBHeader();
  bool UnlockDBHeader();
  bool LockFreeSpaceManager();
  bool UnlockFreeSpaceManager();
  bool LockTables();
  bool UnlockTables();
  bool LockLastObjectID();
  bool UnlockLastObjectID();
  bool LockPageByte(int32_t page_no, uint16_t offset);
  bool UnlockPageByte(int32_t page_no, uint16_t offset);
  bool IsPageByteLocked(int32_t page_no, uint16_t offset);
  bool IsPageRegionLocked(int32_t page_no, uint16_t offset, uint16_t count);

  // Page level.
  // Takes the header lock in one attempt: 20236 "Database is locked" while another connection
  // holds it.
  int32_t GetPageCount() override;
  int32_t LastKnownPageCount() override { return db_header_.total_page_count; }
  // The same count for reads of records and BLOBs, which wait the header lock out as page
  // reads do: another connection holds it only for the moment of a commit or a freshness check.
  int32_t GetPageCountWaiting();
  bool IsPageTableStateValid(int32_t session_id, Page& page) override;
  void SetPageTableState(int32_t session_id, Page& page) override;
  void InternalAddPage(Page& page) override;
  void InternalRemovePage(int32_t page_no) override;
  bool InternalReadPage(Page& page) override;
  void InternalWritePage(Page& page) override;
  void RemovePage(int32_t session_id, int32_t page_no) override;
  // A cached page was checked against the free-space maps when it was first read: only the long
  // way refuses a map page or a closed file.
  Page* GetPage(int32_t session_id, int32_t page_no, uint16_t page_type,
                bool synchronize_allowed) override {
    if (Page* page = UseCachedPage(session_id, page_no, page_type, synchronize_allowed)) {
      return page;
    }
    return GetUncachedPage(session_id, page_no, page_type, synchronize_allowed);
  }
  void ApplyChanges(int32_t session_id) override;
  void SynchronizePage(Page& page) override;
  // Gives back the pages taken ahead for work (see DatabaseFreeSpaceManager::TakePage).
  void ChangesEnded() override;
  // A commit that, with `flush_buffers`, reaches the device after each of its three steps.
  void Commit(int32_t session_id, bool flush_buffers);

  void ReadPageRegion(void* buffer, int32_t page_no, uint16_t offset, uint16_t count);
  void WritePageRegion(const void* buffer, int32_t page_no, uint16_t offset, uint16_t count);
  int32_t InternalReadPageState(int32_t page_no);
  void InternalWritePageState(int32_t page_no, int32_t page_state);

  // The header's commit counter, when no commit is marked as running (false while one runs,
  // after one died inside, or when the header cannot be read). Every commit of any connection
  // marks the header before its first page write and raises the counter as it ends, so a read
  // made between two true answers with the same counter overlapped no commit.
  bool ReadFinishedCommitCount(int32_t* count);

  // Raises 20237 when the file is shorter than the pages its header counts.
  void CheckPagesInFile();

  // Accessors.
  const DBHeader& GetDBHeader() const { return db_header_; }
  DBHeader& MutableDBHeader() { return db_header_; }
  const CryptoHeader& GetCryptoHeader() const { return crypto_header_; }
  const Password& GetPassword() const { return password_; }
  bool Encrypted() const { return db_header_.encrypted; }
  bool IsOpened() const { return database_file_.IsOpened(); }
  bool Exclusive() const { return exclusive_; }
  DatabaseFile& GetDatabaseFile() { return database_file_; }
  DatabaseFreeSpaceManager* FreeSpaceManager() { return free_space_manager_.get(); }
  DiskTablePagesCacheManager& TablePagesCacheManager() { return table_pages_cache_manager_; }
  int16_t LockedByteSize() const { return locked_bytes_.locked_byte_size; }
  // The stored last object identifier, read without its lock (for inspection only).
  int32_t PeekLastObjectID();
  int64_t OffsetToDBHeader() const { return offset_to_db_header_; }
  int64_t OffsetToFirstPage() const { return offset_to_first_page_; }

 private:
  // Advances the stored last object identifier by `count` under its lock and answers the new
  // value (on a read-only file: one identifier, a random step on, nothing stored).
  int32_t TakeObjectIDs(int32_t count);
  void CheckFileOpened(int32_t code) const;
  void CheckHeaderLockHeld(const char* operation) const;
  void ValidateGeometry() const;
  // Everything the open checks after reading the header; runs under the header lock.
  void ValidateOpenedHeader();
  Page* GetUncachedPage(int32_t session_id, int32_t page_no, uint16_t page_type,
                        bool synchronize_allowed);
  bool IsMapPage(const Page& page) const;
  void DecryptPage(Page& page);
  // The header's commit counter and marker, as another process's commit leaves them.
  struct CommitMark {
    int32_t state = 0;
    uint8_t write_changes_state = 0;
    bool operator==(const CommitMark&) const = default;
  };
  bool ReadCommitMark(CommitMark* mark);
  // Fills the page buffer with an image no commit of another process was writing meanwhile;
  // false when the file cannot be read there.
  bool ReadStablePageImage(Page& page);
  // ChangesEnded for a commit that has written everything: a failure to give pages back must
  // not report the commit as failed.
  void ReleaseReserveAfterCommit() noexcept;

  // The file's images of the pages a commit overwrites, taken under the header lock before its
  // first write. A commit that fails puts them back (disk_page_manager_undo.cc), so a refused
  // write leaves the file as it was; while the file refuses that too, this process reads the
  // pages from these images and every later commit, read and the close try again first.
  struct UndoImage {
    int32_t page_no = 0;
    int32_t written_state = 0;  // the State the commit gives the page
    std::vector<uint8_t> bytes;
  };
  struct CommitUndo {
    std::vector<UndoImage> images;
    uint8_t marker = 0;    // the header's marker before the commit
    bool pending = false;  // a failed commit is not undone in the file yet
  };
  void TakeUndoImages(const SessionPageInfo& session, uint8_t marker);
  // Under the header lock: writes the images back and closes the commit's marker; raises when
  // the file refuses, with the undo left pending.
  void UndoCommit();
  // Tries a pending undo when the header lock can be had at once; never raises.
  void TryPendingUndo() noexcept;
  // The image of a page a pending undo holds; null when none.
  const std::vector<uint8_t>* PendingImage(int32_t page_no) const;
  CommitUndo undo_;

  std::unique_ptr<DatabaseFreeSpaceManager> free_space_manager_;
  DatabaseFile database_file_;
  DBHeader db_header_;
  CryptoHeader crypto_header_;
  Password password_;
  LockedBytes locked_bytes_;
  int32_t lock_db_header_count_ = 0;
  int32_t read_only_last_object_id_ = 0;  // last identifier handed out on a read-only file
  // The reserved run of table states not yet handed out: next_state_ to last_state_.
  int32_t next_state_ = 0;
  int32_t last_state_ = -1;
  bool exclusive_ = false;
  DiskTablePagesCacheManager table_pages_cache_manager_;
  int64_t offset_to_db_header_ = 0;
  int64_t offset_to_crypto_header_ = 76;
  int64_t offset_to_locked_bytes_ = 356;
  int64_t offset_to_last_object_id_ = 376;
  int64_t offset_to_first_page_ = 380;
  std::vector<uint8_t> write_scratch_;  // an encrypted page on its way to the file
  CommitMark last_commit_mark_;         // read after the last page read of this open
  bool commit_mark_known_ = false;
};

// The page count of any page manager, waiting out a moment's header lock of another
// connection when it is a database file's (see GetPageCountWaiting).
int32_t PageCountForReading(PageManager& pages);

template <typename Operation>
bool TryRepeatedly(int32_t try_count, int32_t delay_ms, Operation operation) {
  for (int32_t attempt = 0; attempt < try_count; ++attempt) {
    if (operation()) return true;
    if (attempt + 1 < try_count) SleepMilliseconds(delay_ms);
  }
  return false;
}

}  // namespace vov
