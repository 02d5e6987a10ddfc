/*
 * Keeps one table's fixed-size records in record pages of the database file and finds those pages
 * through a B-tree page directory that counts the records on each page. Init or LoadMetadata must
 * run before any other call, because they create the directory; LoadMetadata opens it at its
 * stored root, and a later Init rebuilds it with the real per-page capacity at the same root.
 * Reads go from GetRecordBuffer through NavigateFrom and FirstRecordFrom to ReadRecord. Every
 * change takes a table state through TakeNewState, and several changes can share one state while a
 * session's transaction runs. AddRecord, UpdateRecord and ReadRecord all use the single buffer
 * temp_disk_record_.
 */
#include "db/tables/disk_record_manager.h"

#include <cstring>
#include <utility>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/tables/small_record_page.h"
#include "db/engine/field_manager.h"
#include "db/engine/meta_io.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

constexpr uint16_t kRecordPage = static_cast<uint16_t>(PageType::TableRecord);
// IsValidRecordPage rejects pages whose state is above this value, and RebuildRecordPageIndex
// skips them.
constexpr int32_t kMaxValidPageState = 0x7FFFFFFD;
constexpr int32_t kMetadataError = 20164;
constexpr int32_t kPageReadFailed = 20299;  // the page manager's "Error reading database file page"

}  // namespace

// No page directory exists yet, so CreateRecordPageIndex and the record calls need Init or
// LoadMetadata first.
DiskRecordManager::DiskRecordManager(PageManager& page_manager,
                                     const BaseFieldManager& field_manager, int32_t table_id,
                                     StateSource next_table_state)
    : BaseRecordManager(0),
      page_manager_(page_manager),
      field_manager_(field_manager),
      table_id_(table_id),
      next_table_state_(std::move(next_table_state)) {
  // The table's state comes from its file: the most-updated state, or a new one at creation.
  table_state_ = 0;
}

DiskRecordManager::~DiskRecordManager() = default;

// The capacity comes from SmallRecordPage for the page manager's data size; when it is 0, not even
// one record fits and the table cannot be made.
void DiskRecordManager::Init(int32_t record_buffer_size, int32_t disk_record_buffer_size) {
  int32_t max_records =
      SmallRecordPage::MaxRecordsOnPage(page_manager_.PageDataSize(), disk_record_buffer_size);
  if (max_records == 0) {
    throw Exception(20174,
                    "Cannot create table. Record is too large to fit in current database page. "
                    "Please increase page size of database file or decrease record size");
  }
  record_buffer_size_ = record_buffer_size;
  disk_record_buffer_size_ = disk_record_buffer_size;
  max_records_on_page_ = max_records;
  temp_disk_record_.assign(static_cast<size_t>(disk_record_buffer_size), 0);
  // Keeps the root that LoadMetadata opened, so the directory rebuilt with the real capacity lists
  // the same pages; -1 when there is no directory yet.
  int32_t root = record_page_index_ ? record_page_index_->RootPageNo() : -1;
  record_page_index_ = std::make_unique<BTreeRecordPageIndex>(page_manager_, max_records);
  record_page_index_->OpenIndex(root);
  // The count starts at zero; LoadMostUpdated supplies the stored count.
  record_count_ = 0;
}

void DiskRecordManager::LoadMostUpdated(const uint8_t* buffer, int64_t buffer_size,
                                        int64_t* offset) {
  // Subtracting instead of adding cannot overflow: with buffer_size 20 and offset 14, only 6 bytes
  // remain, which is fewer than 8, so it raises.
  if (*offset < 0 || buffer_size - *offset < 8) throw Exception(20164, "Invalid table header data");
  table_state_ = LoadLE<int32_t>(buffer + *offset);
  record_count_ = LoadLE<int32_t>(buffer + *offset + 4);
  // Another process, or a rollback, may have made room on pages this process saw full.
  if (record_page_index_) record_page_index_->ForgetFullPages();
  *offset += 8;
}

void DiskRecordManager::SaveMostUpdated(uint8_t* buffer, int64_t buffer_size,
                                        int64_t* offset) const {
  if (*offset < 0 || buffer_size - *offset < 8) throw Exception(20164, "Invalid table header data");
  StoreLE<int32_t>(buffer + *offset, static_cast<int32_t>(table_state_));
  // Only the low 32 bits of the count are stored.
  StoreLE<int32_t>(buffer + *offset + 4, static_cast<int32_t>(record_count_));
  *offset += 8;
}

void DiskRecordManager::LoadMetadata(MetaReader& reader) {
  int32_t root = reader.I32(kMetadataError);
  if (!record_page_index_) {
    // A capacity of 1 is only a placeholder until Init rebuilds the directory with the real
    // capacity.
    record_page_index_ = std::make_unique<BTreeRecordPageIndex>(page_manager_, 1);
  }
  record_page_index_->OpenIndex(root);
}

void DiskRecordManager::SaveMetadata(MetaWriter& writer) const {
  // -1 stands for a table without a directory.
  writer.I32(record_page_index_ ? record_page_index_->RootPageNo() : -1, kMetadataError);
}

void DiskRecordManager::CreateRecordPageIndex(int32_t session_id) {
  record_page_index_->CreateIndex(session_id);
}

void DiskRecordManager::TakeNewState(int32_t session_id) {
  // Example: after ReuseStateInTransaction(7), the first change by session 7 finds table_state_
  // unequal to -100, takes state S and records it; later changes by 7 return here. If a rollback
  // set another state through SetTableState, a new one is taken.
  if (session_id == reuse_session_ && table_state_ == reusable_state_) return;
  table_state_ = next_table_state_();
  if (session_id == reuse_session_) reusable_state_ = table_state_;
}

void DiskRecordManager::ReuseStateInTransaction(int32_t session_id) {
  // Repeated calls from the same transaction keep the state it already took.
  if (reuse_session_ == session_id) return;
  reuse_session_ = session_id;
  reusable_state_ = kNoReuse;
}

void DiskRecordManager::EndStateReuse() {
  reuse_session_ = kNoReuse;
  reusable_state_ = kNoReuse;
}

void DiskRecordManager::Empty(int32_t session_id) {
  // A new state, never the old numbers again: another process may still hold pages stamped
  // with any state this table had.
  EndStateReuse();
  TakeNewState(session_id);
  // All listed pages are gathered before any is removed, so the directory walk ends before pages
  // leave it.
  std::vector<int32_t> pages;
  int32_t page_no = -1;
  for (bool ok = record_page_index_->GetFirstRecordPage(session_id, &page_no); ok;
       ok = record_page_index_->GetNextRecordPage(session_id, page_no, &page_no)) {
    pages.push_back(page_no);
  }
  for (int32_t page : pages) page_manager_.RemovePage(session_id, page);
  record_page_index_->EmptyIndex(session_id);
  // Pages once marked full are forgotten, because every page of the table is gone.
  record_page_index_->ForgetFullPages();
  record_count_ = 0;
}

void DiskRecordManager::Delete(int32_t session_id) {
  Empty(session_id);
  // Empty comes first, so every record page is given back before the directory itself is dropped.
  record_page_index_->DropIndex(session_id);
}

bool DiskRecordManager::AddRecord(int32_t session_id, const uint8_t* record,
                                  PageItemID* record_id) {
  TakeNewState(session_id);
  int32_t page_no = -1;
  PageUse page;
  // The directory names a listed page with a free slot; otherwise a new page is zeroed and stamped
  // with the table identifier, so IsValidRecordPage accepts it.
  if (record_page_index_->FindPageForNewRecord(session_id, &page_no)) {
    page = PageUse::Get(page_manager_, session_id, page_no, kRecordPage);
  } else {
    page = PageUse::Add(page_manager_, session_id, kRecordPage);
    std::memset(page->Data(), 0, page->DataSize());
    page->SetObjectID(table_id_);
    page_no = page->PageNo();
  }
  field_manager_.MemRecordBufferToDiskRecordBuffer(record, temp_disk_record_.data());
  SmallRecordPage view(*page, disk_record_buffer_size_, max_records_on_page_);
  // This is reached only when the page the directory chose is in fact full.
  if (!view.AddRecord(temp_disk_record_.data(), record_id)) {
    throw Exception(20141, "Cannot add record to page. Page is full");
  }
  page->SetDirty(true);
  page.Reset();
  // Adds one record to the directory's count for the page.
  record_page_index_->AddRecord(session_id, page_no, 1);
  ++record_count_;
  return true;
}

bool DiskRecordManager::UpdateRecord(int32_t session_id, const uint8_t* record,
                                     PageItemID record_id) {
  PageUse page = PageUse::Get(page_manager_, session_id, record_id.page_no, kRecordPage);
  SmallRecordPage view(*page, disk_record_buffer_size_, max_records_on_page_);
  // An empty slot answers false before a state is taken, so a failed update leaves the table state
  // unchanged.
  if (!view.IsUsed(record_id.page_item_no)) return false;
  TakeNewState(session_id);
  field_manager_.MemRecordBufferToDiskRecordBuffer(record, temp_disk_record_.data());
  view.UpdateRecord(temp_disk_record_.data(), record_id);
  page->SetDirty(true);
  return true;
}

bool DiskRecordManager::DeleteRecord(int32_t session_id, PageItemID record_id) {
  PageUse page = PageUse::Get(page_manager_, session_id, record_id.page_no, kRecordPage);
  SmallRecordPage view(*page, disk_record_buffer_size_, max_records_on_page_);
  if (!view.IsUsed(record_id.page_item_no)) return false;
  TakeNewState(session_id);
  view.DeleteRecord(record_id);
  page->SetDirty(true);
  int32_t left = view.RecordCount();
  page.Reset();
  // The directory gets the page's remaining count, which is 0 when this was the page's last
  // record.
  record_page_index_->DeleteRecord(session_id, record_id.page_no, left);
  // The page goes back to the free space only when the change is committed.
  if (left == 0) page_manager_.RemovePage(session_id, record_id.page_no);
  --record_count_;
  return true;
}

bool DiskRecordManager::IsValidRecordPage(const Page& page) const {
  // With checks off, every page passes, and navigation reads whatever the page holds.
  if (!check_pages_) return true;
  return page.GetState() <= kMaxValidPageState && page.GetPageType() == kRecordPage &&
         page.GetObjectID() == table_id_;
}

void DiskRecordManager::RaiseDamagedPage(const Page& page) const {
  throw Exception(20153,
                  "Invalid page type. Possible data corruption. Page No: %d of table '%s' is not "
                  "one of its record pages (type %d, table identifier %d)",
                  {int64_t{page.PageNo()}, table_name_ ? *table_name_ : std::string(),
                   int64_t{page.GetPageType()}, int64_t{page.GetObjectID()}});
}

PageUse DiskRecordManager::ListedRecordPage(int32_t session_id, int32_t page_no) {
  // The page is read with any type, so a wrong page raises 20153 here with the table's name.
  PageUse page = PageUse::Get(page_manager_, session_id, page_no, kAnyPageType);
  if (!IsValidRecordPage(*page)) RaiseDamagedPage(*page);
  if (!check_pages_) return page;
  int32_t listed = -1;
  record_page_index_->ListsPage(session_id, page_no, &listed);
  const int32_t held =
      SmallRecordPage(*page, disk_record_buffer_size_, max_records_on_page_).RecordCount();
  // Example: the directory counts 3 records for a page that holds 2, which raises.
  if (held != listed) {
    throw Exception(20153,
                    "Invalid page type. Possible data corruption. Page No: %d of table '%s' holds "
                    "%d records, but the table lists %d on it",
                    {int64_t{page_no}, table_name_ ? *table_name_ : std::string(), int64_t{held},
                     int64_t{listed}});
  }
  return page;
}

// Sums the directory's per-page counts rather than reading the pages; for example, a table that
// states 10 records while the directory lists 9 raises 20153.
void DiskRecordManager::CheckRecordCountAtEnd(int32_t session_id) {
  if (!check_pages_) return;
  int64_t listed = 0;
  int32_t page_no = -1;
  for (bool ok = record_page_index_->GetFirstRecordPage(session_id, &page_no); ok;
       ok = record_page_index_->GetNextRecordPage(session_id, page_no, &page_no)) {
    int32_t on_page = 0;
    record_page_index_->ListsPage(session_id, page_no, &on_page);
    listed += on_page;
  }
  if (listed != record_count_) {
    throw Exception(20153,
                    "Invalid page type. Possible data corruption. Table '%s' states %d records, "
                    "but its record pages hold %d",
                    {table_name_ ? *table_name_ : std::string(), int64_t{record_count_}, listed});
  }
}

bool DiskRecordManager::ReadRecord(SmallRecordPage& page, PageItemID record_id, uint8_t* record) {
  if (!page.GetRecordBuffer(record_id, temp_disk_record_.data())) return false;
  // With a null `record`, the call only checks that the slot is used.
  if (record) field_manager_.DiskRecordBufferToMemRecordBuffer(temp_disk_record_.data(), record);
  return true;
}

// Walks listed pages in the given direction, skipping pages with no record, and answers false when
// the directory has no further page.
bool DiskRecordManager::FirstRecordFrom(int32_t session_id, int32_t page_no, bool forward,
                                        PageItemID* record_id) {
  while (true) {
    // The directory read under the same lock lists the page: anything but a record page of
    // this table is damage, never the end of the table.
    PageUse page = ListedRecordPage(session_id, page_no);
    SmallRecordPage view(*page, disk_record_buffer_size_, max_records_on_page_);
    if (forward ? view.GetFirstRecordID(record_id) : view.GetLastRecordID(record_id)) return true;
    page.Reset();
    bool more = forward ? record_page_index_->GetNextRecordPage(session_id, page_no, &page_no)
                        : record_page_index_->GetPriorRecordPage(session_id, page_no, &page_no);
    if (!more) return false;
  }
}

void DiskRecordManager::GetRecordBuffer(int32_t session_id, NavigationInfo& info) {
  // An empty table answers Eof in every mode, Prior included.
  if (record_count_ == 0) {
    info.get_record_result = GetRecordResult::Eof;
    return;
  }
  const GetRecordMode mode = info.get_record_mode;
  // At an end there is no current record; Prior from the first position answers Bof and Next from
  // the last answers Eof. What remains is Next from the first position, which reads the first
  // record, and Prior from the last, which reads the last.
  if (info.first_position || info.last_position) {
    bool at_first = info.first_position;
    if (mode == GetRecordMode::Current) {
      info.get_record_result = GetRecordResult::Error;
      return;
    }
    if (at_first && mode == GetRecordMode::Prior) {
      info.get_record_result = GetRecordResult::Bof;
      return;
    }
    if (!at_first && mode == GetRecordMode::Next) {
      info.get_record_result = GetRecordResult::Eof;
      return;
    }
    bool forward = mode == GetRecordMode::Next;
    int32_t page_no = -1;
    bool listed = forward ? record_page_index_->GetFirstRecordPage(session_id, &page_no)
                          : record_page_index_->GetLastRecordPage(session_id, &page_no);
    PageItemID found;
    if (!listed || !FirstRecordFrom(session_id, page_no, forward, &found)) {
      CheckRecordCountAtEnd(session_id);
      info.get_record_result = forward ? GetRecordResult::Eof : GetRecordResult::Bof;
      return;
    }
    info.record_id = found;
    // The found record is read through a Current step, then the caller's mode is put back.
    NavigationInfo current = info;
    current.get_record_mode = GetRecordMode::Current;
    current.first_position = current.last_position = false;
    NavigateFrom(session_id, current);
    info = current;
    info.get_record_mode = mode;
    return;
  }
  NavigateFrom(session_id, info);
}

PageUse DiskRecordManager::RecordPageIfInFile(int32_t session_id, int32_t page_no) {
  // Page 0 and negative numbers are never record pages, so they give no page.
  if (page_no <= 0) return {};
  // The count known from the last header read spares reading the header under its lock for
  // every record. Only another process cutting the file since can make such a page unreadable;
  // the count read afresh tells that apart from a damaged file.
  if (page_no < page_manager_.LastKnownPageCount()) {
    try {
      return PageUse::Get(page_manager_, session_id, page_no, kAnyPageType);
    } catch (const Exception& e) {
      // Example: the known count is 100 and reading page 90 fails with 20299. A fresh count of 80
      // means the file was cut, so no page is given; a fresh count of 120 means the file is
      // damaged, so the error passes on.
      if (e.NativeError() != kPageReadFailed || page_no < PageCountForReading(page_manager_))
        throw;
      return {};
    }
  }
  if (page_no >= PageCountForReading(page_manager_)) return {};
  return PageUse::Get(page_manager_, session_id, page_no, kAnyPageType);
}

void DiskRecordManager::NavigateFrom(int32_t session_id, NavigationInfo& info) {
  const GetRecordMode mode = info.get_record_mode;
  PageItemID id = info.record_id;
  PageUse page = RecordPageIfInFile(session_id, id.page_no);
  if (page && !IsValidRecordPage(*page)) {
    // A page given back by another connection's change is no longer listed; one still listed
    // is damaged.
    if (record_page_index_->ListsPage(session_id, id.page_no)) RaiseDamagedPage(*page);
    page.Reset();
  }
  // When the record's page is gone, Prior continues from the table's last record, Next answers Eof
  // and Current answers Error.
  if (!page) {
    if (mode == GetRecordMode::Prior) {
      NavigationInfo last = info;
      last.first_position = false;
      last.last_position = true;
      GetRecordBuffer(session_id, last);
      info = last;
      info.get_record_mode = mode;
      return;
    }
    info.get_record_result =
        mode == GetRecordMode::Next ? GetRecordResult::Eof : GetRecordResult::Error;
    return;
  }
  SmallRecordPage view(*page, disk_record_buffer_size_, max_records_on_page_);
  bool found = true;
  // Past the page's last record, Next moves on to the first record of the following listed pages.
  if (mode == GetRecordMode::Next && !view.GetNextRecordID(&id)) {
    page.Reset();
    int32_t next = -1;
    found = record_page_index_->GetNextRecordPage(session_id, info.record_id.page_no, &next) &&
            FirstRecordFrom(session_id, next, true, &id);
    if (!found) {
      CheckRecordCountAtEnd(session_id);
      info.get_record_result = GetRecordResult::Eof;
    }
  } else if (mode == GetRecordMode::Prior && !view.GetPriorRecordID(&id)) {
    page.Reset();
    int32_t prior = -1;
    found = record_page_index_->GetPriorRecordPage(session_id, info.record_id.page_no, &prior) &&
            FirstRecordFrom(session_id, prior, false, &id);
    if (!found) {
      CheckRecordCountAtEnd(session_id);
      info.get_record_result = GetRecordResult::Bof;
    }
  }
  if (!found) return;
  // The page held is reused only when the found record lies on it; otherwise the record's own page
  // is read.
  if (page && page->PageNo() != id.page_no) page.Reset();
  if (!page) page = PageUse::Get(page_manager_, session_id, id.page_no, kAnyPageType);
  SmallRecordPage target(*page, disk_record_buffer_size_, max_records_on_page_);
  // A slot that is not in use answers Error and leaves record_id as it was.
  if (!ReadRecord(target, id, info.record_buffer)) {
    info.get_record_result = GetRecordResult::Error;
    return;
  }
  info.record_id = id;
  info.first_position = info.last_position = false;
  info.get_record_result = GetRecordResult::OK;
}

int DiskRecordManager::CompareRecordID(PageItemID id1, PageItemID id2) const {
  // Orders by page number, then by slot, which is the order in which navigation walks the records.
  if (id1.page_no != id2.page_no) return id1.page_no < id2.page_no ? -1 : 1;
  if (id1.page_item_no != id2.page_item_no) return id1.page_item_no < id2.page_item_no ? -1 : 1;
  return 0;
}

// The record is not looked at; the answer is always half the count.
int64_t DiskRecordManager::GetApproximateRecNo(int32_t, PageItemID) { return record_count_ / 2; }

void DiskRecordManager::SetRecNo(int32_t session_id, int64_t rec_no, PageItemID* record_id) {
  if (rec_no < 1 || rec_no > record_count_) throw Exception(20146, "Record not found");
  int32_t page_no = -1;
  int32_t rec_no_on_page = -1;
  // The directory takes zero-based numbers, so record number 1 becomes 0.
  record_page_index_->GetRecordByRecNo(session_id, rec_no - 1, &page_no, &rec_no_on_page);
  if (page_no > 0) {
    PageUse page = ListedRecordPage(session_id, page_no);
    SmallRecordPage view(*page, disk_record_buffer_size_, max_records_on_page_);
    if (view.GetRecordID(rec_no_on_page, record_id)) return;
  }
  throw Exception(20146, "Record not found");
}

void DiskRecordManager::GetRecNo(int32_t session_id, PageItemID record_id, int64_t* rec_no) {
  PageUse page = PageUse::Get(page_manager_, session_id, record_id.page_no, kAnyPageType);
  // A page that the directory still lists but that is not a record page is damage (20153); an
  // unlisted one means the record is gone (20147).
  if (!IsValidRecordPage(*page)) {
    if (record_page_index_->ListsPage(session_id, record_id.page_no)) RaiseDamagedPage(*page);
    throw Exception(20147, "Record not found");
  }
  SmallRecordPage view(*page, disk_record_buffer_size_, max_records_on_page_);
  int32_t on_page = 0;
  if (!view.GetRecNoOnPage(record_id, &on_page)) throw Exception(20147, "Record not found");
  page.Reset();
  int64_t before = -1;
  // `before` counts the records ahead of this one, so the first record answers 1.
  record_page_index_->GetRecNoByRecord(session_id, record_id.page_no, on_page, &before);
  *rec_no = before + 1;
}

int32_t DiskRecordManager::LastRecordPageNo(int32_t session_id) {
  int32_t page_no = -1;
  if (!record_page_index_->GetLastRecordPage(session_id, &page_no)) return -1;
  return page_no;
}

void DiskRecordManager::RebuildRecordPageIndex(int32_t session_id, const std::string& table_name) {
  // Rebuilding is refused when the disk record size is not smaller than a page's data size.
  if (disk_record_buffer_size_ >= page_manager_.PageDataSize()) {
    throw Exception(10512,
                    "Cannot repair page index for large table. Table name: \"" + table_name + "\"");
  }
  record_page_index_->CreateIndex(session_id);
  record_count_ = 0;
  // Scans every page from 1 and counts only the record pages of this table that have a valid
  // state.
  for (int32_t page_no = 1; page_no < page_manager_.GetPageCount(); ++page_no) {
    int32_t count = 0;
    try {
      PageUse page = PageUse::Get(page_manager_, session_id, page_no, kAnyPageType);
      if (page->GetPageType() != kRecordPage || page->GetObjectID() != table_id_ ||
          page->GetState() > kMaxValidPageState) {
        continue;
      }
      count = SmallRecordPage(*page, disk_record_buffer_size_, max_records_on_page_).RecordCount();
    } catch (const Exception&) {
      continue;  // a page that cannot be read (a map page, a damaged one) holds no records
    }
    if (count == 0) continue;
    record_page_index_->AddRecord(session_id, page_no, count);
    record_count_ += count;
  }
  // The rebuilt contents may differ from what others saw, so any shared state ends and a new one
  // is taken.
  EndStateReuse();
  TakeNewState(session_id);
}

void DiskRecordManager::ValidateRecordPageIndex(int32_t session_id) {
  // The directory checks itself against the table's stated record count.
  record_page_index_->Validate(session_id, record_count_);
}

}  // namespace vov
