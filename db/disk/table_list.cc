/*
 * Keeps the table list in memory as items_ and stores it as a flat file of 272-byte items under
 * the system session. Each change runs Load, then the edit, then Save on the whole list, while
 * OpenTable and TableExists answer from the list as last loaded or changed. Names are both stored
 * and compared in their cut form from StoredTableName, so two names that agree, ignoring case, in
 * their first 255 bytes count as one table.
 */
#include "db/disk/table_list.h"

#include <algorithm>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/platform/byte_io.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"

namespace vov {
namespace {

constexpr uint16_t kTableListPageType = static_cast<uint16_t>(PageType::TableList);

}  // namespace

std::string StoredTableName(const std::string& table_name) {
  // A name of 255 bytes or fewer comes back whole.
  return table_name.substr(0, Utf8CutLength(table_name, kMaxTableNameBytes));
}

TableListFile::TableListFile(DiskPageManager* page_manager) : page_manager_(page_manager) {}

InternalDBTransactedAccessFile& TableListFile::OpenedFile(const char* operation) const {
  // Every file access goes through here, so a closed list raises 30389 naming the attempted
  // operation.
  if (!file_) {
    throw Exception(30389, "Cannot perform this operation (%s) on closed internal file",
                    {std::string(operation)});
  }
  return *file_;
}

int32_t TableListFile::CreateFile() {
  if (file_) throw Exception(30393, "Table list file already opened.");
  // The file is built in a local first, so if CreateFile throws, file_ stays null and the list
  // stays closed.
  auto file = std::make_unique<InternalDBTransactedAccessFile>(page_manager_, kTableListPageType);
  file->CreateFile(kSystemSessionID);
  file_ = std::move(file);
  items_.clear();
  return file_->StartPageNo();
}

void TableListFile::OpenFile(int32_t start_page_no) {
  if (file_) throw Exception(30393, "Table list file already opened.");
  file_ = std::make_unique<InternalDBTransactedAccessFile>(page_manager_, kTableListPageType);
  file_->OpenFile(start_page_no);
}

void TableListFile::CloseFile() {
  file_.reset();
  items_.clear();
}

void TableListFile::Load() {
  InternalDBTransactedAccessFile& file = OpenedFile("ReadFile");
  const std::vector<uint8_t> bytes = file.ReadAll(kSystemSessionID);
  std::vector<TableListItem> items;
  // Only whole items are read; bytes past the last full 272-byte item are ignored.
  for (size_t at = 0; at + kTableListItemSize <= bytes.size(); at += kTableListItemSize) {
    const uint8_t* item = &bytes[at];
    TableListItem read;
    // Byte 0 gives the name length (0 to 255), bytes 1 on give the name, then four little-endian
    // integers follow at offsets 256, 260, 264 and 268.
    read.table_name.assign(reinterpret_cast<const char*>(item + 1), item[0]);
    read.table_id = LoadLE<int32_t>(item + 256);
    read.metadata_file_page_no = LoadLE<int32_t>(item + 260);
    read.most_updated_file_page_no = LoadLE<int32_t>(item + 264);
    read.locks_file_page_no = LoadLE<int32_t>(item + 268);
    items.push_back(std::move(read));
  }
  items_ = std::move(items);
}

void TableListFile::Save() {
  InternalDBTransactedAccessFile& file = OpenedFile("WriteFile");
  // The buffer is zero-filled, so the name bytes past each stored length are 0.
  std::vector<uint8_t> bytes(items_.size() * kTableListItemSize, 0);
  for (size_t i = 0; i < items_.size(); ++i) {
    uint8_t* item = &bytes[i * kTableListItemSize];
    const std::string name = StoredTableName(items_[i].table_name);
    // The length fits one byte because StoredTableName keeps at most 255 bytes.
    item[0] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), item + 1);
    StoreLE<int32_t>(item + 256, items_[i].table_id);
    StoreLE<int32_t>(item + 260, items_[i].metadata_file_page_no);
    StoreLE<int32_t>(item + 264, items_[i].most_updated_file_page_no);
    StoreLE<int32_t>(item + 268, items_[i].locks_file_page_no);
  }
  file.WriteFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()),
                 CompressionAlgorithm::None, 0);
}

const TableListItem* TableListFile::Find(const std::string& table_name) const {
  // The query is cut the same way as stored names, so a name over 255 bytes finds the item it was
  // stored as.
  const std::string name = StoredTableName(table_name);
  for (const auto& item : items_) {
    if (SameNameIgnoringCase(item.table_name, name)) return &item;
  }
  return nullptr;
}

void TableListFile::AddTable(int32_t table_id, const std::string& table_name,
                             int32_t metadata_file_page_no, int32_t most_updated_file_page_no,
                             int32_t locks_file_page_no) {
  // The list is read again so the duplicate check sees tables other processes have stored; a
  // duplicate raises 30395 before anything is written.
  Load();
  if (Find(table_name)) {
    throw Exception(30395, "Cannot create table. Table '%s' already exists", {table_name});
  }
  items_.push_back({StoredTableName(table_name), table_id, metadata_file_page_no,
                    most_updated_file_page_no, locks_file_page_no});
  Save();
}

void TableListFile::RemoveTable(const std::string& table_name) {
  Load();
  const TableListItem* item = Find(table_name);
  if (!item) throw Exception(30405, "Table '%s' not exists.", {table_name});
  // Find answers a pointer into items_, and its distance from data() is the index to erase.
  items_.erase(items_.begin() + (item - items_.data()));
  Save();
}

void TableListFile::RenameTable(const std::string& table_name, const std::string& new_table_name) {
  Load();
  const TableListItem* item = Find(table_name);
  if (!item) throw Exception(30397, "Table '%s' not exists.", {table_name});
  items_[static_cast<size_t>(item - items_.data())].table_name = StoredTableName(new_table_name);
  Save();
}

void TableListFile::OpenTable(const std::string& table_name, int32_t* table_id,
                              int32_t* metadata_file_page_no, int32_t* most_updated_file_page_no,
                              int32_t* locks_file_page_no) const {
  // There is no Load here: the answer comes from the list as last loaded or changed.
  const TableListItem* item = Find(table_name);
  if (!item) throw Exception(30396, "Table '%s' not exists.", {table_name});
  *table_id = item->table_id;
  *metadata_file_page_no = item->metadata_file_page_no;
  *most_updated_file_page_no = item->most_updated_file_page_no;
  *locks_file_page_no = item->locks_file_page_no;
}

bool TableListFile::TableExists(const std::string& table_name) const {
  return Find(table_name) != nullptr;
}

void TableListFile::GetTablesList(std::vector<std::string>* list) {
  Load();
  list->clear();
  for (const auto& item : items_) list->push_back(item.table_name);
}

}  // namespace vov
