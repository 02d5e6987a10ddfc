/*
 * Stores the directory as a flat run of 5-byte items, read and written whole under the system
 * session. LoadDirectory replaces the in-memory list from the file. CreateFile only appends in
 * memory, and SaveDirectory writes the full list back, so an item added but not saved is never
 * stored.
 */
#include "db/disk/system_directory.h"

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {

SystemDirectory::SystemDirectory(DiskPageManager* page_manager)
    : page_manager_(page_manager),
      file_(page_manager, static_cast<uint16_t>(PageType::FileSystemDirectory)) {}

void SystemDirectory::CreateDirectory() {
  file_.CreateFile(kSystemSessionID);
  // LoadDirectory always opens page kSystemDirectoryPageNo, so a directory created anywhere else
  // could never be found again; that case raises 30392.
  if (file_.StartPageNo() != kSystemDirectoryPageNo) {
    throw Exception(30392,
                    "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                    {int64_t{file_.StartPageNo()}, int64_t{kSystemDirectoryPageNo}});
  }
  items_.clear();
}

void SystemDirectory::LoadDirectory() {
  file_.OpenFile(kSystemDirectoryPageNo);
  const std::vector<uint8_t> bytes = file_.ReadAll(kSystemSessionID);
  std::vector<SystemDirectoryListItem> items;
  // A trailing run shorter than 5 bytes is skipped; for example, 12 bytes give two items, at
  // offsets 0 and 5.
  for (size_t at = 0; at + kSystemDirectoryItemSize <= bytes.size();
       at += kSystemDirectoryItemSize) {
    // Byte 0 is the type and bytes 1 to 4 are the start page, little-endian.
    items.push_back({static_cast<DBFileType>(bytes[at]), LoadLE<int32_t>(&bytes[at + 1])});
  }
  // items_ is assigned only after parsing, so a read that throws leaves the old items in place.
  items_ = std::move(items);
}

void SystemDirectory::SaveDirectory() {
  std::vector<uint8_t> bytes(items_.size() * kSystemDirectoryItemSize);
  for (size_t i = 0; i < items_.size(); ++i) {
    uint8_t* at = &bytes[i * kSystemDirectoryItemSize];
    at[0] = static_cast<uint8_t>(items_[i].file_id);
    StoreLE<int32_t>(at + 1, items_[i].first_page_no);
  }
  file_.WriteFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()),
                  CompressionAlgorithm::None, 0);
}

void SystemDirectory::CreateFile(DBFileType file_type, int32_t first_page_no) {
  items_.push_back({file_type, first_page_no});
}

int32_t SystemDirectory::GetFileFirstPageNo(DBFileType file_type) const {
  for (const auto& item : items_) {
    if (item.file_id == file_type) return item.first_page_no;
  }
  return -1;
}

}  // namespace vov
