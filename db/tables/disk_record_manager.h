#pragma once
// The records of a disk table: fixed-size disk records in record pages (type 10) of the database
// file, found through a page directory that counts the records of every page. Each change takes
// a new table state from the file-wide sequence the caller supplies, so a state is never reused
// for other contents of the table, by this process or another.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/disk/page_manager.h"
#include "db/engine/base_record_manager.h"
#include "db/index/btree_page_index.h"

namespace vov {

class BaseFieldManager;
class MetaReader;
class MetaWriter;
class SmallRecordPage;

class DiskRecordManager : public BaseRecordManager {
 public:
  // A new table state, never handed out before in the file.
  using StateSource = std::function<int64_t()>;

  // `page_manager` and `field_manager` must outlive the manager. Record pages carry `table_id`
  // in their header.
  DiskRecordManager(PageManager& page_manager, const BaseFieldManager& field_manager,
                    int32_t table_id, StateSource next_table_state);
  ~DiskRecordManager() override;

  // Raises 20174 when not even one disk record fits on a page.
  void Init(int32_t record_buffer_size, int32_t disk_record_buffer_size);
  // The table state then the low 32 bits of the record count, 4 bytes each.
  void LoadMostUpdated(const uint8_t* buffer, int64_t buffer_size, int64_t* offset);
  void SaveMostUpdated(uint8_t* buffer, int64_t buffer_size, int64_t* offset) const;
  // The root page of the record page directory.
  void LoadMetadata(MetaReader& reader);
  void SaveMetadata(MetaWriter& writer) const;
  void CreateRecordPageIndex(int32_t session_id);
  // Whether navigation accepts only pages that read as record pages of this table.
  void SetCheckPages(bool check) { check_pages_ = check; }
  // The table's name, for the messages about its damaged pages; `name` must outlive the manager.
  void SetTableName(const std::string* name) { table_name_ = name; }

  void Empty(int32_t session_id) override;
  void Delete(int32_t session_id);
  // A failure of the page layer passes through; the caller cancels the session's changes.
  bool AddRecord(int32_t session_id, const uint8_t* record, PageItemID* record_id) override;
  bool UpdateRecord(int32_t session_id, const uint8_t* record, PageItemID record_id) override;
  bool DeleteRecord(int32_t session_id, PageItemID record_id) override;
  void GetRecordBuffer(int32_t session_id, NavigationInfo& info) override;
  int CompareRecordID(PageItemID id1, PageItemID id2) const override;
  int64_t GetApproximateRecNo(int32_t session_id, PageItemID record_id) override;
  // Record numbers count from 1.
  void SetRecNo(int32_t session_id, int64_t rec_no, PageItemID* record_id);
  void GetRecNo(int32_t session_id, PageItemID record_id, int64_t* rec_no);
  void RebuildRecordPageIndex(int32_t session_id, const std::string& table_name);
  void ValidateRecordPageIndex(int32_t session_id);

  int32_t MaxRecordsOnPage() const { return max_records_on_page_; }
  int32_t DiskRecordBufferSize() const { return disk_record_buffer_size_; }
  int32_t TableID() const { return table_id_; }
  BTreeRecordPageIndex& RecordPageIndex() { return *record_page_index_; }
  // The highest page holding a record of the table; -1 when there is none.
  int32_t LastRecordPageNo(int32_t session_id);
  // Sets the state after a rollback reloaded it, or a new one.
  void SetTableState(int64_t state) { table_state_ = state; }
  // The changes of `session_id`'s transaction share one new state: its write lock keeps every
  // other connection from committing to the table until the transaction ends, and nobody sees
  // the state before then. Each change outside a transaction takes a state of its own.
  void ReuseStateInTransaction(int32_t session_id);
  // The transaction ended (or a change outside one was applied): the next change takes a new
  // state, because other connections may have read the last one.
  void EndStateReuse();

 private:
  // Reads a record into the caller's memory buffer; false when the slot is empty.
  bool ReadRecord(SmallRecordPage& page, PageItemID record_id, uint8_t* record);
  // A page that navigation may read: a record page of this table when pages are checked.
  bool IsValidRecordPage(const Page& page) const;
  // 20153 naming the page and the table: a page the table lists is not one of its record pages.
  [[noreturn]] void RaiseDamagedPage(const Page& page) const;
  // A page the record page directory lists; raises when it is not a record page of the table
  // or holds another number of records than the directory counts for it.
  PageUse ListedRecordPage(int32_t session_id, int32_t page_no);
  // At either end of the table: the pages must hold as many records as the table states, or
  // a read that ends here would give a shorter table without a word.
  void CheckRecordCountAtEnd(int32_t session_id);
  void NavigateFrom(int32_t session_id, NavigationInfo& info);
  // The page `page_no` when the file holds it; nothing when it lies beyond the file's end.
  PageUse RecordPageIfInFile(int32_t session_id, int32_t page_no);
  bool FirstRecordFrom(int32_t session_id, int32_t page_no, bool forward, PageItemID* record_id);
  void TakeNewState(int32_t session_id);

  PageManager& page_manager_;
  const BaseFieldManager& field_manager_;
  int32_t table_id_;
  StateSource next_table_state_;
  std::unique_ptr<BTreeRecordPageIndex> record_page_index_;
  int32_t max_records_on_page_ = 0;      // M
  int32_t disk_record_buffer_size_ = 0;  // R
  std::vector<uint8_t> temp_disk_record_;
  bool check_pages_ = true;
  const std::string* table_name_ = nullptr;  // not owned
  int32_t reuse_session_ = kNoReuse;   // the session whose transaction shares one state
  int64_t reusable_state_ = kNoReuse;  // the state that transaction took, until it ends
  static constexpr int32_t kNoReuse = -100;
};

}  // namespace vov
