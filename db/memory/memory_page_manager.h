#pragma once
// Pages kept in memory, for the B-tree indexes of memory and temporary tables: 4096-byte images
// without a header, numbered from 0, a freed number handed out again before any higher one.
//
// The stored images are the committed state. A page object reads its stored image in place and
// takes its own copy only when changed (the B-tree pages do so before each change), so a
// session's changes stay its own until committed, and CancelChanges drops them, as the contract
// promises. A commit (ApplyChanges) copies the changed image back and the page reads the stored
// one again: an unchanged page is kept once.

#include <cstdint>
#include <set>
#include <vector>

#include "db/disk/page_manager.h"
#include "db/engine/bits_array.h"
#include "db/platform/memory_manager.h"

namespace vov {

class Stream;

class MemoryPageManager : public PageManager {
 public:
  static constexpr uint16_t kPageSize = 4096;
  static constexpr int32_t kAllocateBy = 50;

  MemoryPageManager();

  // The number the next InternalAddPage would hand out.
  int32_t NextPageNo() const;
  // 20037 when the chosen number is in use; 30004 when memory runs out (nothing changes then).
  void InternalAddPage(Page& page) override;
  // The buffer stays with its number for reuse.
  void InternalRemovePage(int32_t page_no) override;
  // 10392 for a number not in use.
  bool InternalReadPage(Page& page) override;
  // 10393 for a number not in use.
  void InternalWritePage(Page& page) override;
  // InternalWritePage for a page of `cache` (the cache of the manager serving the page): a page
  // of it still held with the old image keeps a copy of that image.
  void WriteImage(Page& page, const SortedPageList& cache);

  // The map's size and numbers, the map, then every allocated image, little-endian. A short
  // write raises "Cannot write to stream..." with the item's code (10362 to 10368).
  void SaveToStream(Stream& stream) const;
  // Reads what SaveToStream wrote and replaces the whole content, cached pages included; no
  // page may be in use. Short reads raise 10369 to 10375, a form this manager cannot have
  // written 10376; either leaves the manager as it was.
  void LoadFromStream(Stream& stream);

  int32_t AllocatedPageCount() const { return allocated_page_count_; }
  int32_t LastAllocatedPageNo() const { return last_allocated_page_no_; }
  bool IsAllocated(int32_t page_no) const;
  // The committed image of a page in use (kPageSize bytes).
  const uint8_t* StoredImage(int32_t page_no) const;

 private:
  // Makes room for `page_no` in the map and the buffers; raises and changes nothing on failure.
  void GrowFor(int32_t page_no);
  void CheckInUse(int32_t page_no, int32_t error_code) const;

  BitsArray allocated_page_map_;         // bit set = page in use
  int32_t allocated_page_count_ = 0;     // size of the map, in pages
  int32_t allocate_by_ = kAllocateBy;    // growth step of the map and the buffers
  int32_t last_allocated_page_no_ = -1;  // highest number ever handed out
  std::vector<MemoryBlock> data_ptrs_;   // the stored images, kept once allocated
  std::set<int32_t> free_numbers_;       // clear bits up to last_allocated_page_no_
};

}  // namespace vov
