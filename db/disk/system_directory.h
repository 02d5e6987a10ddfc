#pragma once
// The system directory: a transacted internal file at page 2 that points to the other system
// files. Each item is 5 bytes: the file's type, then its start page.

#include <cstdint>
#include <vector>

#include "db/disk/internal_file.h"

namespace vov {

class DiskPageManager;

enum class DBFileType : uint8_t { Unknown = 0, TablesList = 1, ActiveSessionsList = 2 };

inline constexpr int32_t kSystemDirectoryPageNo = 2;
inline constexpr int32_t kSystemDirectoryItemSize = 5;

struct SystemDirectoryListItem {
  DBFileType file_id = DBFileType::Unknown;
  int32_t first_page_no = -1;
};

class SystemDirectory {
 public:
  // `page_manager` must outlive this object. All file access is under the system session.
  explicit SystemDirectory(DiskPageManager* page_manager);

  void CreateDirectory();
  void LoadDirectory();
  void SaveDirectory();
  // Appends an item in memory; SaveDirectory stores it.
  void CreateFile(DBFileType file_type, int32_t first_page_no);
  // The first item of that type, -1 when none.
  int32_t GetFileFirstPageNo(DBFileType file_type) const;

  const std::vector<SystemDirectoryListItem>& Items() const { return items_; }

 private:
  DiskPageManager* page_manager_;
  InternalDBTransactedAccessFile file_;
  std::vector<SystemDirectoryListItem> items_;
};

}  // namespace vov
