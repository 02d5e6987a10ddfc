#pragma once
// Which pages of the database file are in use: PFS map pages (one bit per page) and EAM map
// pages (two bits per extent). Every change reaches the file before the header lock it was made
// under is released, and belongs to no session's transaction.

#include <cstdint>
#include <memory>
#include <vector>

#include "db/disk/page.h"

namespace vov {

class DiskPageManager;

class DatabaseFreeSpaceManager {
 public:
  // `page_manager` must outlive this object; its header gives the geometry.
  explicit DatabaseFreeSpaceManager(DiskPageManager* page_manager);
  ~DatabaseFreeSpaceManager();

  // Allocates a page (growing the file when none is free) and returns its number.
  int32_t GetPage(int32_t desired_start_page_no);
  // A page for a unit of work. Pages are taken from the file in growing batches, each under one
  // hold of the header lock with one write per map page and one of the header; the ones not
  // handed out yet stay marked used (no other process takes them) until ReleaseReserve.
  int32_t TakePage();
  // Gives back the pages taken for work and not handed out; called when a unit of work ends,
  // so that nothing stays taken beyond it. Pages it fails to give back are never handed out
  // again; the next call tries them again.
  void ReleaseReserve();
  // Releases a page and shrinks the file when enough pages at its end are free.
  void FreePage(int32_t page_no);
  // Cuts the file back to its last used page.
  void TruncateDatabase();

  bool GetPageUsageFromPFS(int32_t page_no);
  void CheckPageNoForSystemPages(int32_t page_no) const {
    // Every page look-up passes here; the pages below the first map pages after page 1 need no
    // arithmetic.
    if (page_no >= 2 && page_no < first_map_page_after_start_) return;
    CheckPageNoForSystemPagesSlow(page_no);
  }
  void CheckPageNoForSystemPagesSlow(int32_t page_no) const;
  bool IsSystemPage(int64_t page_no) const;
  int64_t PFSPageOf(int64_t page_no) const {
    return (page_no / pfs_pages_addressed_) * pfs_pages_addressed_;
  }
  int64_t EAMPageOf(int64_t page_no) const { return EAMPageNo(page_no / eam_pages_addressed_); }
  int64_t EAMPageNo(int64_t eam_index) const;
  int64_t ExtentOf(int64_t page_no) const { return page_no / page_count_in_extent_; }

  int64_t PFSPagesAddressed() const { return pfs_pages_addressed_; }
  int64_t EAMPagesAddressed() const { return eam_pages_addressed_; }
  bool SuppressDBHeaderErrors() const { return suppress_db_header_errors_; }
  void SetSuppressDBHeaderErrors(bool suppress) { suppress_db_header_errors_ = suppress; }

 private:
  void RefreshFromHeader();
  // Cuts the file to `total_page_count` pages (never below the last used page), keeping the maps
  // consistent for later growth.
  void CutFileEnd(int32_t total_page_count);
  void WriteHeaderIfChanged(int32_t last_used, int32_t total);
  // Allocates up to `count` pages, in ascending order, under the header lock the caller holds.
  void AllocatePages(int32_t count, std::vector<int32_t>* pages);
  int32_t FindFreePage();
  int32_t TryEAMPage(int64_t eam_index);
  int32_t AppendPage();
  void MarkPage(int64_t page_no, bool used);
  // Sets or clears the page's PFS bit; a bit already set counts as free when
  // `stale_bit_is_free`, else it raises 30425 (30427 for one already clear).
  void SetPFSBit(int64_t page_no, bool used, bool stale_bit_is_free);
  // Takes back a growth whose maps did not all reach the file.
  void WithdrawGrowth(int32_t total_page_count);
  void RecomputeExtent(int64_t page_no);
  int32_t FindLastUsedPage();
  Page& LoadMap(int64_t page_no, uint16_t type, int32_t error_code);
  // Writes a changed map page, or, while map writes are deferred, notes it for FlushMaps.
  void StoreMap(Page& page);
  // Writes the map pages changed while writes were deferred; drops a cached map that failed.
  void FlushMaps();
  void FlushMap(std::unique_ptr<Page>& cache, bool& dirty);
  // Drops the cached maps without writing them.
  void DropMaps();
  void WriteNewMap(int64_t page_no, uint16_t type);
  int64_t GrowthStep() const;

  DiskPageManager* page_manager_;
  int64_t page_count_in_extent_;        // X
  int64_t pfs_pages_addressed_;         // P = 8 * D
  int64_t eam_extents_addressed_;       // 4 * D
  int64_t eam_pages_addressed_;         // E = 4 * D * X
  bool eam_aligned_to_pfs_;             // every multiple of E is a multiple of P
  int64_t first_map_page_after_start_;  // min(P, E)
  int32_t last_used_page_no_ = -1;
  int32_t total_page_count_ = 0;
  bool suppress_db_header_errors_ = false;
  // Map pages read during one operation: other processes change them only under the header
  // lock, which the operation holds throughout.
  std::unique_ptr<Page> pfs_cache_;
  std::unique_ptr<Page> eam_cache_;
  bool defer_map_writes_ = false;  // a batch writes each changed map page once, at its end
  bool pfs_dirty_ = false;         // pfs_cache_ holds a change the file does not
  bool eam_dirty_ = false;         // eam_cache_ holds a change the file does not
  std::vector<int32_t> reserve_;   // pages taken for work, ascending
  size_t reserve_next_ = 0;        // the first of reserve_ not handed out yet
  std::vector<int32_t> unreleased_;  // taken for work, never handed out, not given back yet
  int32_t next_batch_ = 1;         // pages the next refill takes
};

}  // namespace vov
