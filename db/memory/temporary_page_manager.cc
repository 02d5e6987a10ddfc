/*
 * Places each page of a temporary index either in the memory page manager or in a page file made
 * on first need, and tracks numbers in use with a bit map plus a count one past the highest number
 * handed out. InternalAddPage picks the place and the number. The read and write calls send memory
 * numbers to the memory manager and otherwise seek to number x kPageSize in the file.
 * InternalRemovePage clears the bit. A file page must have been added before it is read, since
 * reading one raises while no file exists.
 */
#include "db/memory/temporary_page_manager.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kReadNotInUse = 10396;
constexpr int32_t kWriteNotInUse = 10397;
constexpr int32_t kNoPageFile = 30482;
constexpr int32_t kSeekError = 10084;
constexpr int32_t kShortRead = 10148;
constexpr int32_t kShortWrite = 10149;

}  // namespace

TemporaryPageManager::TemporaryPageManager(bool disable_temp_files, int64_t memory_budget)
    : disable_temp_files_(disable_temp_files) {
  SetPageGeometry(kPageSize, 0);
  // A negative budget means a tenth of the free memory. The page limit is the budget divided by
  // kPageSize, capped at the int32 maximum so that a huge budget cannot wrap the count.
  if (memory_budget < 0) memory_budget = GetFreeMemorySize() / 10;
  max_memory_page_count_ = static_cast<int32_t>(
      std::min<int64_t>(memory_budget / kPageSize, std::numeric_limits<int32_t>::max()));
}

TemporaryPageManager::~TemporaryPageManager() = default;

bool TemporaryPageManager::IsAllocated(int32_t page_no) const {
  // A freed number stays below allocated_page_count_ with its bit cleared, so the bit decides, not
  // the count alone.
  return page_no >= 0 && page_no < allocated_page_count_ && allocated_page_map_.GetBit(page_no);
}

Stream& TemporaryPageManager::File() {
  // When the factory raises, temp_page_file_ stays empty and the next call tries again.
  if (!temp_page_file_) temp_page_file_ = file_factory_();
  return *temp_page_file_;
}

int64_t TemporaryPageManager::FileOffset(int32_t page_no) const {
  return CheckedOffset(page_no, kPageSize, kSeekError);
}

void TemporaryPageManager::CoverInMap(int32_t page_no) {
  if (page_no < allocated_page_map_.BitCount()) return;
  // A copy is grown and then moved in, so a failed resize leaves the old map as it was; widening
  // to int64 before adding 1 keeps the int32 maximum from overflowing.
  BitsArray grown = allocated_page_map_;
  grown.SetBitCount(int64_t{page_no} + 1);
  allocated_page_map_ = std::move(grown);
}

void TemporaryPageManager::InternalAddPage(Page& page) {
  // Memory takes the page while it has a number below the limit, freed ones first.
  if (disable_temp_files_ || memory_page_manager_.NextPageNo() < max_memory_page_count_) {
    // The memory manager chooses the number, a freed one first, and stores it in the page.
    memory_page_manager_.InternalAddPage(page);
    const int32_t page_no = page.PageNo();
    try {
      CoverInMap(page_no);
    } catch (...) {
      memory_page_manager_.InternalRemovePage(page_no);
      page.SetPageNo(-1);
      throw;
    }
    allocated_page_map_.SetBit(page_no, true);
    allocated_page_count_ = std::max(allocated_page_count_, page_no + 1);
    ++page_count_;
    return;
  }
  // A file page takes the first number at or above both the count and the memory limit. With a
  // limit of 100 and a count of 105 it gets 105; with the count below the limit it gets 100.
  // Numbers in the file are therefore never handed out again.
  const int32_t page_no = std::max(allocated_page_count_, max_memory_page_count_);
  if (page_no == std::numeric_limits<int32_t>::max()) throw Exception(20064, "Invalid page number");
  Stream& file = File();
  // The file grows ahead by half again, so that adding pages rarely changes its size.
  const int64_t needed = FileOffset(page_no + 1);
  if (file.Size() < needed) {
    // With page 1 and 4096-byte pages, needed is 8192 and the file is sized to 12288, which leaves
    // room for the next page.
    file.SetSize(needed / 2 * 3);
    // A stream that would not take the size raises here, before the map, the count or the page
    // have changed.
    if (file.Size() < needed) RaiseWriteError(kShortWrite, file, needed, file.Size());
  }
  CoverInMap(page_no);
  // The bit, the count and the page number are set only after the file and the map have room.
  page.AllocPageBuffer();
  allocated_page_map_.SetBit(page_no, true);
  allocated_page_count_ = page_no + 1;
  ++page_count_;
  page.SetPageNo(page_no);
}

void TemporaryPageManager::InternalRemovePage(int32_t page_no) {
  if (!IsAllocated(page_no)) return;  // given back twice: counted once
  // Only a memory page goes back to a manager; a file page's bytes stay where they are, because
  // its number is never reused.
  if (InMemory(page_no)) memory_page_manager_.InternalRemovePage(page_no);
  allocated_page_map_.SetBit(page_no, false);
  --page_count_;
}

bool TemporaryPageManager::InternalReadPage(Page& page) {
  const int32_t page_no = page.PageNo();
  if (!IsAllocated(page_no)) throw Exception(kReadNotInUse, "Page allocation not released");
  if (InMemory(page_no)) return memory_page_manager_.InternalReadPage(page);
  if (!temp_page_file_) throw Exception(kNoPageFile, "Invalid pointer");
  // A borrowed image or a buffer that is too small gets a buffer of its own before the file is
  // read into it.
  if (page.BorrowsImage() || page.BufferSize() < kPageSize) page.AllocPageBuffer();
  SeekExactly(*temp_page_file_, FileOffset(page_no), kSeekError);
  ReadExactly(*temp_page_file_, page.Buffer(), kPageSize, kShortRead);
  return true;
}

void TemporaryPageManager::InternalWritePage(Page& page) {
  const int32_t page_no = page.PageNo();
  if (!IsAllocated(page_no)) throw Exception(kWriteNotInUse, "Page allocation not released");
  if (InMemory(page_no)) return memory_page_manager_.WriteImage(page, SharedPages());
  if (page.BufferSize() < kPageSize) throw Exception(20038, "Invalid page buffer. Buffer is Nil");
  Stream& file = File();
  SeekExactly(file, FileOffset(page_no), kSeekError);
  WriteExactly(file, page.Buffer(), kPageSize, kShortWrite);
}

}  // namespace vov
