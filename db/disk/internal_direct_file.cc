/*
 * Keeps one byte sequence as a chain of pages of one type, reading and writing it straight in the
 * database file by page region so that its bytes can carry byte-range locks. CreateFile or
 * OpenFile must come first: they set the start page, record the chain's page numbers in order and
 * keep the size. Every later read, write or byte lock goes through Locate, which turns a content
 * position into a chain page and an in-page offset from that recorded chain. GetSize alone rereads
 * the size from the file.
 */
#include <algorithm>
#include <unordered_set>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/internal_file.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

// `pages_followed` is the index in the chain where the walk failed.
[[noreturn]] void RaiseBrokenChain(int64_t pages_followed) {
  throw Exception(20300,
                  "Error getting %d-th table file page. Probably database is corrupted and needs "
                  "repair.",
                  {pages_followed});
}

}  // namespace

InternalDBDirectAccessFile::InternalDBDirectAccessFile(DiskPageManager* page_manager,
                                                       uint16_t page_type_id)
    : page_manager_(page_manager), page_type_id_(page_type_id) {}

void InternalDBDirectAccessFile::CheckOpened(const char* operation) const {
  if (start_page_no_ == -1) {
    throw Exception(20156, "Cannot perform this operation (%s) on closed internal file",
                    {std::string(operation)});
  }
}

void InternalDBDirectAccessFile::CreateFile(int32_t size) {
  if (start_page_no_ != -1) {
    throw Exception(20157, "Cannot create Internal file. File already exists. StartPageNo=%d",
                    {int64_t{start_page_no_}});
  }
  // A negative size is refused with the same code as a write past the end.
  if (size < 0)
    throw Exception(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                    {int64_t{size}, int64_t{0}, int64_t{0}});
  // For example, with 100 data bytes a page, size 95 needs (95 + 10 + 99) / 100 = 2 pages, and
  // size 0 still needs 1 for the header, so `added` is never empty below.
  const int64_t pages = InternalFilePagesNeeded(size, page_manager_->PageDataSize());
  std::vector<Page*> added;
  try {
    for (int64_t i = 0; i < pages; ++i) {
      Page* page = page_manager_->AddPage(kSystemSessionID, page_type_id_);
      page->SetEncryptionEnabled(false);
      if (!added.empty()) added.back()->SetNextPageNo(page->PageNo());
      added.push_back(page);
    }
  } catch (...) {
    // Any failure hands back the pages already added before the error goes on.
    for (Page* p : added) page_manager_->PutPage(p);
    throw;
  }
  // The file header fills the first 10 data bytes: header size, stored size, then a decompressed
  // size and algorithm of zero.
  uint8_t* data = added.front()->Data();
  data[0] = kInternalFileHeaderSize;
  StoreLE<int32_t>(data + 1, size);
  StoreLE<int32_t>(data + 5, 0);
  data[9] = 0;
  file_pages_.clear();
  // The page numbers are recorded before each page is handed back.
  for (Page* p : added) {
    file_pages_.push_back(p->PageNo());
    page_manager_->PutPage(p);
  }
  start_page_no_ = file_pages_.front();
  file_size_ = size;
}

int32_t InternalDBDirectAccessFile::ReadChainHeader(int32_t page_no, bool with_first_byte) {
  // Zeroed so that byte 0 reads as 0 when the start page's guard byte is skipped.
  uint8_t header[kDiskPageHeaderSize] = {};
  // Byte 0 of the start page is the file's guard lock: readers that only open stay off it.
  uint16_t from = with_first_byte ? 0 : 1;
  page_manager_->ReadPageRegion(header + from, page_no, from,
                                static_cast<uint16_t>(kDiskPageHeaderSize - from));
  // The page type sits at header bytes 8..9 and the next page number at 10..13.
  uint16_t type = LoadLE<uint16_t>(header + 8);
  if (type != page_type_id_) {
    throw Exception(20155, "Invalid PageType found: %d but expecting: %d",
                    {int64_t{type}, int64_t{page_type_id_}});
  }
  return LoadLE<int32_t>(header + 10);
}

void InternalDBDirectAccessFile::OpenFile(int32_t start_page_no) {
  // -1 reopens the start page already known; a closed file stays closed without error.
  if (start_page_no != -1) start_page_no_ = start_page_no;
  if (start_page_no_ == -1) return;
  uint8_t size_bytes[4];
  // The stored size field is data byte 1 of the start page.
  page_manager_->ReadPageRegion(size_bytes, start_page_no_, kDiskPageHeaderSize + 1, 4);
  int32_t size = LoadLE<int32_t>(size_bytes);
  const int64_t data_size = page_manager_->PageDataSize();
  if (size < 0) RaiseBrokenChain(0);
  const int64_t pages = InternalFilePagesNeeded(size, data_size);
  std::vector<int32_t> chain;
  std::unordered_set<int32_t> seen;
  int32_t page_no = start_page_no_;
  // Only as many pages as the size needs are followed; a -1 or a repeated page before then raises
  // 20300 with its index. The chain is assigned only after the whole walk succeeds, so a failure
  // leaves the earlier chain and size in place.
  for (int64_t i = 0; i < pages; ++i) {
    if (page_no == -1 || !seen.insert(page_no).second) RaiseBrokenChain(i);
    chain.push_back(page_no);
    page_no = ReadChainHeader(page_no, false);
  }
  file_pages_ = std::move(chain);
  file_size_ = size;
}

void InternalDBDirectAccessFile::DeleteFile(int32_t start_page_no) {
  if (start_page_no != -1) start_page_no_ = start_page_no;
  std::unordered_set<int32_t> seen;
  int32_t page_no = start_page_no_;
  while (page_no != -1) {
    if (!seen.insert(page_no).second) RaiseBrokenChain(static_cast<int64_t>(seen.size()));
    // The next page number is read before the page is removed; byte 0 is read as well here.
    int32_t next = ReadChainHeader(page_no, true);
    page_manager_->RemovePage(kSystemSessionID, page_no);
    page_no = next;
  }
  start_page_no_ = -1;
  file_pages_.clear();
  file_size_ = 0;
}

int32_t InternalDBDirectAccessFile::GetSize() {
  CheckOpened("GetSize");
  uint8_t size_bytes[4];
  // The size comes from the file on each call, not from `file_size_`.
  page_manager_->ReadPageRegion(size_bytes, start_page_no_, kDiskPageHeaderSize + 1, 4);
  return LoadLE<int32_t>(size_bytes);
}

void InternalDBDirectAccessFile::Locate(int64_t position, int32_t* page_no,
                                        uint16_t* offset) const {
  // A position equal to the size passes this check, so the chain length is checked as well.
  if (position < 0 || position > file_size_) {
    throw Exception(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                    {int64_t{file_size_}, position});
  }
  const int64_t data_size = page_manager_->PageDataSize();
  // For example, with 100 data bytes a page, position 95 gives (95 + 10) / 100 = chain index 1,
  // and offset header size + 5.
  int64_t index = (position + kInternalFileHeaderSize) / data_size;
  if (index >= static_cast<int64_t>(file_pages_.size())) {
    throw Exception(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                    {int64_t{file_size_}, position});
  }
  *page_no = file_pages_[static_cast<size_t>(index)];
  *offset =
      static_cast<uint16_t>(kDiskPageHeaderSize + (position + kInternalFileHeaderSize) % data_size);
}

void InternalDBDirectAccessFile::ReadBuffer(void* buffer, int32_t count, int32_t position) {
  CheckOpened("DirectReadBuffer");
  // The loop ends at the last recorded chain page even if `count` asks for more.
  if (count <= 0) return;
  int32_t page_no;
  uint16_t offset;
  Locate(position, &page_no, &offset);
  const int64_t data_size = page_manager_->PageDataSize();
  size_t index = static_cast<size_t>((int64_t{position} + kInternalFileHeaderSize) / data_size);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count && index < file_pages_.size()) {
    page_no = file_pages_[index];
    // The type is checked again before each piece; the start page skips its guard byte.
    ReadChainHeader(page_no, page_no != start_page_no_);
    // PageSize minus an offset that includes the page header leaves just the data bytes remaining
    // on this page.
    int64_t piece = std::min<int64_t>(page_manager_->PageSize() - offset, count - done);
    page_manager_->ReadPageRegion(out + done, page_no, offset, static_cast<uint16_t>(piece));
    done += piece;
    offset = kDiskPageHeaderSize;
    ++index;
  }
}

void InternalDBDirectAccessFile::WriteBuffer(const void* buffer, int32_t count, int32_t position) {
  CheckOpened("DirectWriteBuffer");
  // Writes must lie wholly inside the recorded size; unlike reads, nothing beyond it is accepted.
  if (count < 0 || int64_t{position} + count > file_size_) {
    throw Exception(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                    {int64_t{file_size_}, int64_t{position}, int64_t{count}});
  }
  if (count == 0) return;
  int32_t page_no;
  uint16_t offset;
  Locate(position, &page_no, &offset);
  const int64_t data_size = page_manager_->PageDataSize();
  size_t index = static_cast<size_t>((int64_t{position} + kInternalFileHeaderSize) / data_size);
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count && index < file_pages_.size()) {
    page_no = file_pages_[index];
    ReadChainHeader(page_no, page_no != start_page_no_);
    int64_t piece = std::min<int64_t>(page_manager_->PageSize() - offset, count - done);
    page_manager_->WritePageRegion(in + done, page_no, offset, static_cast<uint16_t>(piece));
    done += piece;
    offset = kDiskPageHeaderSize;
    ++index;
  }
}

bool InternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile");
  // The whole-file lock is byte 0 of the start page, the byte chain reads skip.
  return page_manager_->LockPageByte(start_page_no_, 0);
}

bool InternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return page_manager_->UnlockPageByte(start_page_no_, 0);
}

template <typename Op>
bool InternalDBDirectAccessFile::AtByte(const char* operation, int32_t byte_no, Op op) {
  CheckOpened(operation);
  int32_t page_no;
  uint16_t offset;
  // Locate throws for positions past the size or past the recorded chain.
  Locate(byte_no, &page_no, &offset);
  return op(page_no, offset);
}

bool InternalDBDirectAccessFile::LockByte(int32_t byte_no) {
  return AtByte("LockByte", byte_no, [this](int32_t page, uint16_t at) {
    return page_manager_->LockPageByte(page, at);
  });
}

bool InternalDBDirectAccessFile::UnlockByte(int32_t byte_no) {
  return AtByte("UnlockByte", byte_no, [this](int32_t page, uint16_t at) {
    return page_manager_->UnlockPageByte(page, at);
  });
}

bool InternalDBDirectAccessFile::IsByteLocked(int32_t byte_no) {
  return AtByte("IsByteLocked", byte_no, [this](int32_t page, uint16_t at) {
    return page_manager_->IsPageByteLocked(page, at);
  });
}

bool InternalDBDirectAccessFile::IsRegionLocked(int32_t byte_no, int32_t byte_count) {
  CheckOpened("IsRegionLocked");
  // An empty or negative region counts as unlocked.
  if (byte_count <= 0) return false;
  int64_t position = byte_no;
  int64_t left = byte_count;
  while (left > 0) {
    int32_t page_no;
    uint16_t offset;
    Locate(position, &page_no, &offset);
    // The region is split at page ends, and the first locked piece ends the search.
    int64_t piece = std::min<int64_t>(page_manager_->PageSize() - offset, left);
    if (page_manager_->IsPageRegionLocked(page_no, offset, static_cast<uint16_t>(piece))) {
      return true;
    }
    position += piece;
    left -= piece;
  }
  return false;
}

}  // namespace vov
