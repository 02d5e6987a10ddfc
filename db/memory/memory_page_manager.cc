/*
 * Keeps the B-tree pages of memory and temporary tables as 4096-byte images in a vector of blocks
 * indexed by page number. A bit map marks the numbers in use, and a set of freed numbers is handed
 * out again, lowest first. InternalAddPage picks a number with NextPageNo, grows the map and
 * buffers through GrowFor, then sets the bit; InternalRemovePage only clears the bit, so the
 * buffer stays for reuse. Reading lends the stored image to the page, and writing copies the
 * page's own image back and lends the stored one again. SaveToStream and LoadFromStream share one
 * layout: six numbers, the map, then one image per map position.
 */
#include "db/memory/memory_page_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "db/memory/temporary_files.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "db/streams/stream.h"

namespace vov {

namespace {

constexpr int32_t kPageNumberInUse = 20037;
constexpr int32_t kReadNotInUse = 10392;
constexpr int32_t kWriteNotInUse = 10393;
// Codes of the six header items in save order: allocated count, last number, growth step, page
// size, header size and page count, so a short write or read names the item it failed on.
constexpr int32_t kWriteItemCodes[] = {10362, 10363, 10364, 10365, 10366, 10367};
constexpr int32_t kWriteImageCode = 10368;
constexpr int32_t kReadItemCodes[] = {10369, 10370, 10371, 10372, 10373, 10374};
constexpr int32_t kReadImageCode = 10375;
constexpr int32_t kInvalidStreamForm = 10376;

// Raised when a page number or a page count would leave the int32 range.
[[noreturn]] void RaiseMemoryLimit() {
  throw Exception(30004, "Memory limit exceeded (Limit = %d bytes)",
                  {MemoryManager::Instance().MaxMemorySize()});
}

[[noreturn]] void RaiseInvalidForm(const char* what) {
  throw Exception(kInvalidStreamForm, "Invalid memory pages in stream: %s", {std::string(what)});
}

}  // namespace

// Page size 4096 with a header size of 0, the only geometry LoadFromStream accepts.
MemoryPageManager::MemoryPageManager() { SetPageGeometry(kPageSize, 0); }

bool MemoryPageManager::IsAllocated(int32_t page_no) const {
  // Numbers outside the map, negative ones included, are simply not allocated, so the bit is never
  // read out of range.
  return page_no >= 0 && page_no < allocated_page_count_ && allocated_page_map_.GetBit(page_no);
}

const uint8_t* MemoryPageManager::StoredImage(int32_t page_no) const {
  CheckInUse(page_no, kReadNotInUse);
  return data_ptrs_[static_cast<size_t>(page_no)].get();
}

void MemoryPageManager::CheckInUse(int32_t page_no, int32_t error_code) const {
  if (!IsAllocated(page_no)) throw Exception(error_code, "Page allocation not released");
}

int32_t MemoryPageManager::NextPageNo() const {
  // An empty map always starts at 0. Otherwise the lowest freed number wins over a fresh one: with
  // 0..4 handed out and 1 and 3 freed, the next is 1, and with none freed it is 5.
  if (allocated_page_count_ == 0) return 0;
  if (!free_numbers_.empty()) return *free_numbers_.begin();
  // Here last_allocated_page_no_ + 1 would overflow.
  if (last_allocated_page_no_ == std::numeric_limits<int32_t>::max()) RaiseMemoryLimit();
  return last_allocated_page_no_ + 1;
}

void MemoryPageManager::GrowFor(int32_t page_no) {
  constexpr int64_t kMaxPages = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  // The map and the buffers each grow by allocate_by_ or straight to page_no + 1, whichever is
  // larger, capped at 2^31 numbers; with 50 pages mapped and page 50 asked for, both reach 100.
  if (page_no >= allocated_page_count_) {
    const int64_t count = std::min(
        std::max(int64_t{allocated_page_count_} + allocate_by_, int64_t{page_no} + 1), kMaxPages);
    // The capped count of 2^31 does not fit allocated_page_count_, so reaching the cap raises.
    if (count > std::numeric_limits<int32_t>::max()) RaiseMemoryLimit();
    // The map grows in a copy that is then moved in, so a SetBitCount that raises leaves the old
    // map in place.
    BitsArray grown = allocated_page_map_;
    grown.SetBitCount(count);
    allocated_page_map_ = std::move(grown);
    allocated_page_count_ = static_cast<int32_t>(count);
  }
  const auto have = static_cast<int64_t>(data_ptrs_.size());
  // Buffers are never shrunk, so any number below their count already has one.
  if (page_no < have) return;
  const int64_t wanted = std::min(std::max(int64_t{page_no} + 1, have + allocate_by_), kMaxPages);
  // Every new buffer is had before any is kept: running out of memory changes nothing.
  std::vector<MemoryBlock> fresh;
  fresh.reserve(static_cast<size_t>(wanted - have));
  for (int64_t i = have; i < wanted; ++i) fresh.push_back(AllocateBlock(kPageSize));
  data_ptrs_.reserve(static_cast<size_t>(wanted));
  for (MemoryBlock& block : fresh) data_ptrs_.push_back(std::move(block));
}

void MemoryPageManager::InternalAddPage(Page& page) {
  const int32_t page_no = NextPageNo();
  if (IsAllocated(page_no)) throw Exception(kPageNumberInUse, "Page allocation not released");
  // GrowFor and AllocPageBuffer run before the bit is set and the counters change, so if either
  // raises, the number stays free.
  GrowFor(page_no);
  page.AllocPageBuffer();
  allocated_page_map_.SetBit(page_no, true);
  // The number may have come from free_numbers_; erasing a fresh number does nothing.
  free_numbers_.erase(page_no);
  ++page_count_;
  last_allocated_page_no_ = std::max(last_allocated_page_no_, page_no);
  page.SetPageNo(page_no);
}

void MemoryPageManager::InternalRemovePage(int32_t page_no) {
  // A number given back twice must not count twice.
  if (!IsAllocated(page_no)) return;
  allocated_page_map_.SetBit(page_no, false);
  // Only numbers that were handed out reach free_numbers_, so it never holds a number above
  // last_allocated_page_no_.
  free_numbers_.insert(page_no);
  --page_count_;
}

bool MemoryPageManager::InternalReadPage(Page& page) {
  CheckInUse(page.PageNo(), kReadNotInUse);
  // The page reads the committed image in place, without a copy.
  page.BorrowImage(data_ptrs_[static_cast<size_t>(page.PageNo())].get(), kPageSize);
  return true;
}

void MemoryPageManager::InternalWritePage(Page& page) { WriteImage(page, SharedPages()); }

void MemoryPageManager::WriteImage(Page& page, const SortedPageList& cache) {
  CheckInUse(page.PageNo(), kWriteNotInUse);
  if (page.BufferSize() < kPageSize) throw Exception(20038, "Invalid page buffer. Buffer is Nil");
  uint8_t* stored = data_ptrs_[static_cast<size_t>(page.PageNo())].get();
  // A page that already points at the stored image has nothing to copy back.
  if (std::as_const(page).Buffer() == stored) return;
  // A cached page still held by another session keeps the image it was read with.
  if (Page* held = cache.Find(page.PageNo());
      held && held != &page && std::as_const(*held).Buffer() == stored) {
    held->OwnImage();
  }
  // The page's own bytes become the committed image, and the page points at that image again, so
  // an unchanged page is held once.
  std::memcpy(stored, std::as_const(page).Buffer(), kPageSize);
  page.BorrowImage(stored, kPageSize);
}

void MemoryPageManager::SaveToStream(Stream& stream) const {
  uint8_t numbers[20];
  StoreLE<int32_t>(numbers, allocated_page_count_);
  // A manager that never handed out a page writes 0 rather than -1; LoadFromStream restores -1
  // when the map is empty.
  StoreLE<int32_t>(numbers + 4, std::max(last_allocated_page_no_, 0));
  StoreLE<int32_t>(numbers + 8, allocate_by_);
  StoreLE<uint16_t>(numbers + 12, PageSize());
  StoreLE<uint16_t>(numbers + 14, PageHeaderSize());
  StoreLE<int32_t>(numbers + 16, page_count_);
  // Item i spans offsets[i] to offsets[i + 1]; for example, item 3 is bytes 12..13, the page size.
  const int offsets[] = {0, 4, 8, 12, 14, 16, 20};
  for (int i = 0; i < 6; ++i)
    WriteExactly(stream, numbers + offsets[i], offsets[i + 1] - offsets[i], kWriteItemCodes[i]);
  allocated_page_map_.SaveToStream(stream);
  for (int32_t page_no = 0; page_no < allocated_page_count_; ++page_no)
    WriteExactly(stream, data_ptrs_[static_cast<size_t>(page_no)].get(), kPageSize,
                 kWriteImageCode);
}

void MemoryPageManager::LoadFromStream(Stream& stream) {
  bool in_use = false;
  // A page with a use count is still held by a session, and replacing the content would pull its
  // image away.
  SharedPages().ForEach([&](const Page* p) { in_use = in_use || p->UseCount() > 0; });
  if (in_use) throw Exception(20152, "Some session pages not released");
  uint8_t numbers[20];
  const int offsets[] = {0, 4, 8, 12, 14, 16, 20};
  for (int i = 0; i < 6; ++i)
    ReadExactly(stream, numbers + offsets[i], offsets[i + 1] - offsets[i], kReadItemCodes[i]);
  const int32_t allocated = LoadLE<int32_t>(numbers);
  const int32_t last = LoadLE<int32_t>(numbers + 4);
  const int32_t allocate_by = LoadLE<int32_t>(numbers + 8);
  const uint16_t page_size = LoadLE<uint16_t>(numbers + 12);
  const uint16_t header_size = LoadLE<uint16_t>(numbers + 14);
  const int32_t page_count = LoadLE<int32_t>(numbers + 16);
  if (page_size != kPageSize || header_size != 0) RaiseInvalidForm("page geometry");
  // The last number must lie inside a non-empty map: a map of 50 allows a last number of up to 49.
  if (allocated < 0 || allocate_by < 1 || last < 0 || (allocated > 0 && last >= allocated))
    RaiseInvalidForm("page numbers");
  BitsArray map;
  map.LoadFromStream(stream);
  // The set bits must match the stored page count: 50 mapped numbers with 7 set need a page count
  // of 7.
  if (map.BitCount() != allocated || map.NonZeroBitCount() != page_count)
    RaiseInvalidForm("page map");
  if (allocated > 0 && map.Find(true, false, 0) > last) RaiseInvalidForm("page map");
  // The images must all be there before any memory is taken for them.
  const int64_t image_bytes = int64_t{allocated} * kPageSize;
  int64_t left = 0;
  try {
    // A stream that cannot report its size or position raises; the -1 then fails the length check
    // below.
    left = stream.Size() - stream.Position();
  } catch (const Exception&) {
    left = -1;
  }
  if (left < image_bytes)
    RaiseReadError(kReadImageCode, stream, image_bytes, std::max<int64_t>(left, 0));
  std::vector<MemoryBlock> images;
  images.reserve(static_cast<size_t>(allocated));
  // Every image is allocated and read into a local vector, so a failure here still leaves the old
  // content untouched.
  for (int32_t page_no = 0; page_no < allocated; ++page_no) {
    images.push_back(AllocateBlock(kPageSize));
    ReadExactly(stream, images.back().get(), kPageSize, kReadImageCode);
  }
  std::set<int32_t> free_numbers;
  // Only clear bits at or below the last number are free, as InternalRemovePage would have left
  // them.
  for (int32_t page_no = 0; page_no < allocated && page_no <= last; ++page_no)
    if (!map.GetBit(page_no)) free_numbers.insert(page_no);
  // Cached copies and uncommitted changes belong to the content being replaced.
  DiscardAllPages();
  allocated_page_map_ = std::move(map);
  allocated_page_count_ = allocated;
  allocate_by_ = allocate_by;
  // An empty map gets back the -1 that SaveToStream wrote as 0.
  last_allocated_page_no_ = allocated > 0 ? last : -1;
  data_ptrs_ = std::move(images);
  free_numbers_ = std::move(free_numbers);
  page_count_ = page_count;
}

}  // namespace vov
