#pragma once
// The table list: a transacted internal file mapping each table's name to its identifier and to
// the start pages of its metadata, most-updated and lock files, in the order the tables were
// created. Each item is 272 bytes: a length-prefixed name of up to 255 bytes, then four integers.
//
// Another process may change the stored list at any time it holds the tables lock. So every
// change reads the list again (the system session's own unapplied changes included), makes the
// change and writes the whole list back. The caller holds the tables lock from before the change
// until the system session's changes are applied, or cancelled and the list loaded again.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/disk/internal_file.h"

namespace vov {

class DiskPageManager;

inline constexpr int32_t kTableListItemSize = 272;
inline constexpr size_t kMaxTableNameBytes = 255;

struct TableListItem {
  std::string table_name;
  int32_t table_id = 0;
  int32_t metadata_file_page_no = -1;
  int32_t most_updated_file_page_no = -1;
  int32_t locks_file_page_no = -1;
};

class TableListFile {
 public:
  // `page_manager` must outlive this object. All file access is under the system session.
  explicit TableListFile(DiskPageManager* page_manager);

  int32_t CreateFile();
  void OpenFile(int32_t start_page_no);
  void CloseFile();
  bool IsOpened() const { return file_ != nullptr; }

  void Load();
  void Save();
  // Each change starts from the stored list, so a table another process has just stored is kept,
  // and ends with Save.
  void AddTable(int32_t table_id, const std::string& table_name, int32_t metadata_file_page_no,
                int32_t most_updated_file_page_no, int32_t locks_file_page_no);
  void RemoveTable(const std::string& table_name);
  void RenameTable(const std::string& table_name, const std::string& new_table_name);
  void OpenTable(const std::string& table_name, int32_t* table_id, int32_t* metadata_file_page_no,
                 int32_t* most_updated_file_page_no, int32_t* locks_file_page_no) const;
  bool TableExists(const std::string& table_name) const;
  // Reads the list again, then its names in list order.
  void GetTablesList(std::vector<std::string>* list);

  const std::vector<TableListItem>& Items() const { return items_; }

 private:
  // The item of that name (compared without regard to case), or nullptr.
  const TableListItem* Find(const std::string& table_name) const;
  InternalDBTransactedAccessFile& OpenedFile(const char* operation) const;

  DiskPageManager* page_manager_;
  std::unique_ptr<InternalDBTransactedAccessFile> file_;
  std::vector<TableListItem> items_;
};

// The name as stored: cut to 255 bytes, never inside a character.
std::string StoredTableName(const std::string& table_name);

}  // namespace vov
