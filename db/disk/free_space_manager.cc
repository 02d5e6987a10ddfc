#include "db/disk/free_space_manager.h"

#include <algorithm>
#include <climits>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/header_lock_guard.h"
#include "db/platform/exception.h"

namespace vov {

DatabaseFreeSpaceManager::DatabaseFreeSpaceManager(DiskPageManager* page_manager)
    : page_manager_(page_manager) {
  const DBHeader& h = page_manager->GetDBHeader();
  int64_t d = page_manager->PageDataSize();
  page_count_in_extent_ = std::max<int64_t>(1, h.page_count_in_extent);
  pfs_pages_addressed_ = 8 * d;
  eam_extents_addressed_ = 4 * d;
  eam_pages_addressed_ = eam_extents_addressed_ * page_count_in_extent_;
  eam_aligned_to_pfs_ = eam_pages_addressed_ % pfs_pages_addressed_ == 0;
  first_map_page_after_start_ = std::min(pfs_pages_addressed_, eam_pages_addressed_);
  last_used_page_no_ = h.last_used_page_no;
  total_page_count_ = h.total_page_count;
}

DatabaseFreeSpaceManager::~DatabaseFreeSpaceManager() = default;

int64_t DatabaseFreeSpaceManager::EAMPageNo(int64_t eam_index) const {
  int64_t at = eam_index * eam_pages_addressed_;
  return at % pfs_pages_addressed_ == 0 ? at + 1 : at;
}

bool DatabaseFreeSpaceManager::IsSystemPage(int64_t page_no) const {
  // Every page look-up asks this: one (32-bit where possible) division settles the common case.
  int64_t in_pfs =
      (page_no >= 0 && page_no < pfs_pages_addressed_) ? page_no
      : (page_no >= 0 && page_no <= UINT32_MAX)
          ? static_cast<uint32_t>(page_no) % static_cast<uint32_t>(pfs_pages_addressed_)
          : page_no % pfs_pages_addressed_;
  if (in_pfs == 0) return true;
  if (in_pfs == 1 && (page_no - 1) % eam_pages_addressed_ == 0) return true;
  return !eam_aligned_to_pfs_ && page_no % eam_pages_addressed_ == 0;
}

void DatabaseFreeSpaceManager::CheckPageNoForSystemPagesSlow(int32_t page_no) const {
  if (page_no >= 0 && IsSystemPage(page_no)) {
    throw Exception(30434, "Cannot delete PFS or EAM page. PageNo=%d", {int64_t{page_no}});
  }
}

int64_t DatabaseFreeSpaceManager::GrowthStep() const {
  if (total_page_count_ == 0) return 6;
  return std::max<int64_t>(total_page_count_ / 10, page_count_in_extent_);
}

void DatabaseFreeSpaceManager::RefreshFromHeader() {
  DropMaps();
  page_manager_->ReadDBHeader();
  const DBHeader& h = page_manager_->GetDBHeader();
  // Another process, or damage, may have left anything here; the arithmetic below relies on it.
  if (h.total_page_count < 0 || h.last_used_page_no < -1 ||
      h.last_used_page_no >= std::max(h.total_page_count, 0) + (h.last_used_page_no == -1)) {
    throw Exception(20237, "Invalid database format");
  }
  page_manager_->CheckPagesInFile();
  last_used_page_no_ = h.last_used_page_no;
  total_page_count_ = h.total_page_count;
}

void DatabaseFreeSpaceManager::WriteHeaderIfChanged(int32_t last_used, int32_t total) {
  if (last_used == last_used_page_no_ && total == total_page_count_) return;
  DBHeader& h = page_manager_->MutableDBHeader();
  h.last_used_page_no = last_used_page_no_;
  h.total_page_count = total_page_count_;
  page_manager_->WriteDBHeader(true);
}

int32_t DatabaseFreeSpaceManager::GetPage(int32_t) {
  std::vector<int32_t> pages;
  AllocatePages(1, &pages);
  return pages.front();
}

int32_t DatabaseFreeSpaceManager::TakePage() {
  // A unit of work that adds one page pays what GetPage pays; one that goes on adding takes
  // twice as many each time, so that the system calls per page fall away while the pages left
  // over at its end stay fewer than those it used.
  constexpr int32_t kMaxBatch = 64;
  if (reserve_next_ == reserve_.size()) {
    reserve_.clear();
    reserve_next_ = 0;
    AllocatePages(next_batch_, &reserve_);
    next_batch_ = std::min(next_batch_ * 2, kMaxBatch);
  }
  return reserve_[reserve_next_++];
}

void DatabaseFreeSpaceManager::AllocatePages(int32_t count, std::vector<int32_t>* pages) {
  if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS,
                     [this] { return page_manager_->LockDBHeader(); })) {
    throw Exception(20231, "Database is locked");
  }
  HeaderLockGuard guard(page_manager_);
  RefreshFromHeader();
  const int32_t last_used = last_used_page_no_;
  const int32_t total = total_page_count_;
  // A single page keeps the order of writes of one allocation: its map bit before the header.
  defer_map_writes_ = count > 1;
  std::vector<int32_t> got;
  try {
    for (int32_t i = 0; i < count; ++i) {
      int32_t result = FindFreePage();
      if (result < 0) result = AppendPage();
      if (last_used_page_no_ < result) last_used_page_no_ = result;
      got.push_back(result);
    }
    FlushMaps();
  } catch (...) {
    // None of the batch is handed out: a page whose bit did reach the file stays taken until a
    // repair finds it (or, beyond the last used page the header counts, the next growth takes
    // it over), which is safe, where handing out one whose bit did not is not.
    defer_map_writes_ = false;
    DropMaps();
    WriteHeaderIfChanged(last_used, total);
    throw;
  }
  defer_map_writes_ = false;
  // Only pages the header counts are handed out.
  WriteHeaderIfChanged(last_used, total);
  pages->insert(pages->end(), got.begin(), got.end());
}

void DatabaseFreeSpaceManager::ReleaseReserve() {
  next_batch_ = 1;
  unreleased_.insert(unreleased_.end(),
                     reserve_.begin() + static_cast<std::ptrdiff_t>(reserve_next_), reserve_.end());
  reserve_.clear();
  reserve_next_ = 0;
  if (unreleased_.empty()) return;
  if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS,
                     [this] { return page_manager_->LockDBHeader(); })) {
    throw Exception(20232, "Database is locked");
  }
  HeaderLockGuard guard(page_manager_);
  RefreshFromHeader();
  const int32_t last_used = last_used_page_no_;
  const int32_t total = total_page_count_;
  std::sort(unreleased_.begin(), unreleased_.end());
  std::vector<int32_t> released;  // pages whose cleared bit reached the file
  try {
    defer_map_writes_ = true;
    // One write per map page: the pages of one PFS page are cleared together.
    while (!unreleased_.empty()) {
      const int64_t pfs_no = PFSPageOf(unreleased_.front());
      auto group_end = unreleased_.begin();
      while (group_end != unreleased_.end() && PFSPageOf(*group_end) == pfs_no) {
        SetPFSBit(*group_end++, false, false);
      }
      FlushMap(pfs_cache_, pfs_dirty_);
      const size_t first = released.size();
      released.insert(released.end(), unreleased_.begin(), group_end);
      unreleased_.erase(unreleased_.begin(), group_end);
      for (size_t i = first; i < released.size(); ++i) RecomputeExtent(released[i]);
    }
    FlushMaps();
    defer_map_writes_ = false;
    last_used_page_no_ = FindLastUsedPage();
    int64_t step = GrowthStep();
    int64_t spare = int64_t{total_page_count_} - last_used_page_no_ - 1;
    if (spare >= step) CutFileEnd(static_cast<int32_t>(total_page_count_ - (spare / step) * step));
  } catch (...) {
    defer_map_writes_ = false;
    DropMaps();
    if (page_manager_->GetDBHeader().total_page_count == total) {
      // Nothing published the release (the header lock was held throughout, so no other
      // process took a page meanwhile): the pages go back to used, for the next attempt.
      last_used_page_no_ = last_used;
      for (int32_t page_no : released) {
        try {
          SetPFSBit(page_no, true, false);
          unreleased_.push_back(page_no);
        } catch (const Exception&) {
          // The file refuses every write; the page is free in the file, where it may stay.
        }
      }
      throw;
    }
    WriteHeaderIfChanged(last_used, total);
    throw;
  }
  // A cut of the file's end wrote the header with the new counts.
  const DBHeader& stored = page_manager_->GetDBHeader();
  WriteHeaderIfChanged(stored.last_used_page_no, stored.total_page_count);
}

int32_t DatabaseFreeSpaceManager::FindFreePage() {
  if (last_used_page_no_ == -1) return -1;
  int64_t last = std::max(total_page_count_ - 1, 0) / eam_pages_addressed_;
  int32_t found = TryEAMPage(last);
  for (int64_t i = 0; found < 0 && i < last; ++i) found = TryEAMPage(i);
  return found;
}

int32_t DatabaseFreeSpaceManager::TryEAMPage(int64_t eam_index) {
  int64_t eam_no = EAMPageNo(eam_index);
  if (eam_no >= total_page_count_) return -1;
  Page& eam = LoadMap(eam_no, static_cast<uint16_t>(PageType::EAM), 30423);
  const uint8_t* data = eam.Data();
  int64_t extent = -1;
  for (int64_t k = 0; k < page_manager_->PageDataSize() && extent < 0; ++k) {
    if (data[k] == 0xFF) continue;
    for (int c = 0; c < 4; ++c) {
      if (((data[k] >> (2 * c)) & 2) == 0) {
        extent = eam_index * eam_extents_addressed_ + 4 * k + c;
        break;
      }
    }
    break;  // only the first byte that is not full is looked at
  }
  if (extent < 0) return -1;
  int64_t first_pfs = extent * page_count_in_extent_ / pfs_pages_addressed_;
  int64_t last_pfs = ((extent + 1) * page_count_in_extent_ - 1) / pfs_pages_addressed_;
  while (last_pfs >= first_pfs && last_pfs * pfs_pages_addressed_ >= total_page_count_) --last_pfs;
  if (last_pfs < first_pfs) return -1;
  // The lowest free page wins: letting a later PFS page's candidate replace it would leave the
  // free pages of an extent that straddles two PFS pages unreachable for good.
  int64_t candidate = -1;
  for (int64_t j = first_pfs; j <= last_pfs && candidate < 0; ++j) {
    Page& pfs = LoadMap(j * pfs_pages_addressed_, static_cast<uint16_t>(PageType::PFS), 30423);
    const uint8_t* bits = pfs.Data();
    for (int64_t k = 0; k < page_manager_->PageDataSize() && candidate < 0; ++k) {
      if (bits[k] == 0xFF) continue;
      for (int b = 0; b < 8; ++b) {
        const int64_t q = j * pfs_pages_addressed_ + 8 * k + b;
        // A map page whose bit was lost (a cut cut short, damage) must not go to data.
        if (((bits[k] >> b) & 1) || IsSystemPage(q)) continue;
        candidate = q;
        break;
      }
    }
  }
  if (candidate < 0 || candidate >= total_page_count_) return -1;
  MarkPage(candidate, true);
  return static_cast<int32_t>(candidate);
}

int32_t DatabaseFreeSpaceManager::AppendPage() {
  const bool was_empty = last_used_page_no_ == -1;
  const int64_t old_total = total_page_count_;
  const int64_t last_pfs =
      was_empty ? -1 : std::max<int64_t>(old_total - 1, 0) / pfs_pages_addressed_;
  const int64_t last_eam =
      was_empty ? -1 : std::max<int64_t>(old_total - 1, 0) / eam_pages_addressed_;
  int64_t c = int64_t{last_used_page_no_} + 1;
  while (IsSystemPage(c)) ++c;
  int64_t n = GrowthStep();
  if (c >= old_total + n) n = c - old_total + 1;
  while (IsSystemPage(old_total + n - 1)) ++n;
  if (old_total + n > INT32_MAX) {
    throw Exception(30430, "Page: %d cannot be addressed. TotalPageCount=%d",
                    {c, int64_t{total_page_count_}});
  }
  page_manager_->ExtendFile(static_cast<int32_t>(n));
  total_page_count_ = page_manager_->GetDBHeader().total_page_count;
  const int64_t new_last_pfs = (total_page_count_ - 1) / pfs_pages_addressed_;
  const int64_t new_last_eam = (total_page_count_ - 1) / eam_pages_addressed_;
  try {
    for (int64_t i = last_pfs + 1; i <= new_last_pfs; ++i) {
      WriteNewMap(i * pfs_pages_addressed_, static_cast<uint16_t>(PageType::PFS));
    }
    for (int64_t i = last_eam + 1; i <= new_last_eam; ++i) {
      WriteNewMap(EAMPageNo(i), static_cast<uint16_t>(PageType::EAM));
    }
  } catch (...) {
    // A page count beyond a map page that never reached the file would make every later
    // search read that page and fail: the growth is withdrawn before anything publishes it.
    WithdrawGrowth(static_cast<int32_t>(old_total));
    throw;
  }
  last_used_page_no_ = static_cast<int32_t>(c);
  for (int64_t i = last_eam + 1; i <= new_last_eam; ++i) MarkPage(EAMPageNo(i), true);
  for (int64_t i = last_pfs + 1; i <= new_last_pfs; ++i) RecomputeExtent(i * pfs_pages_addressed_);
  // No page beyond the published last used page has an owner: an allocation that died after
  // writing the bit and before publishing its page left the bit set, and this one takes over.
  SetPFSBit(c, true, /*stale_bit_is_free=*/true);
  RecomputeExtent(c);
  return static_cast<int32_t>(c);
}

void DatabaseFreeSpaceManager::WithdrawGrowth(int32_t total_page_count) {
  total_page_count_ = total_page_count;
  page_manager_->MutableDBHeader().total_page_count = total_page_count;
  DropMaps();
  try {
    page_manager_->GetDatabaseFile().SetSize(page_manager_->OffsetToFirstPage() +
                                             int64_t{total_page_count} * page_manager_->PageSize());
  } catch (const Exception&) {
    // Pages beyond the count are never read; the next growth sets the size again.
  }
}

void DatabaseFreeSpaceManager::WriteNewMap(int64_t page_no, uint16_t type) {
  if (type == static_cast<uint16_t>(PageType::PFS)) {
    FlushMap(pfs_cache_, pfs_dirty_);
  } else {
    FlushMap(eam_cache_, eam_dirty_);
  }
  auto page = std::make_unique<Page>(page_manager_);
  page->SetPageNo(static_cast<int32_t>(page_no));
  page->SetSessionID(kSystemSessionID);
  page->AllocPageBuffer();
  page->SetPageType(type);
  page->Data()[0] = 1;
  page_manager_->InternalWritePage(*page);
  std::unique_ptr<Page>& cache =
      type == static_cast<uint16_t>(PageType::PFS) ? pfs_cache_ : eam_cache_;
  cache = std::move(page);
}

Page& DatabaseFreeSpaceManager::LoadMap(int64_t page_no, uint16_t type, int32_t error_code) {
  std::unique_ptr<Page>& cache =
      type == static_cast<uint16_t>(PageType::PFS) ? pfs_cache_ : eam_cache_;
  if (cache && cache->PageNo() == page_no) return *cache;
  FlushMap(cache, type == static_cast<uint16_t>(PageType::PFS) ? pfs_dirty_ : eam_dirty_);
  cache.reset();
  auto page = std::make_unique<Page>(page_manager_);
  page->SetPageNo(static_cast<int32_t>(page_no));
  page->SetSessionID(kSystemSessionID);
  if (!page_manager_->InternalReadPage(*page)) {
    throw Exception(20299, "Error reading database file page. Page No: %d, type %d",
                    {page_no, int64_t{type}});
  }
  CheckPageType(page->GetPageType(), type, error_code);
  cache = std::move(page);
  return *cache;
}

void DatabaseFreeSpaceManager::StoreMap(Page& page) {
  if (defer_map_writes_ && &page == pfs_cache_.get()) {
    pfs_dirty_ = true;
  } else if (defer_map_writes_ && &page == eam_cache_.get()) {
    eam_dirty_ = true;
  } else {
    page_manager_->InternalWritePage(page);
  }
}

void DatabaseFreeSpaceManager::FlushMaps() {
  FlushMap(pfs_cache_, pfs_dirty_);
  FlushMap(eam_cache_, eam_dirty_);
}

void DatabaseFreeSpaceManager::FlushMap(std::unique_ptr<Page>& cache, bool& dirty) {
  if (!dirty) return;
  dirty = false;
  try {
    page_manager_->InternalWritePage(*cache);
  } catch (...) {
    // The cached map must not claim what the file does not hold.
    cache.reset();
    throw;
  }
}

void DatabaseFreeSpaceManager::DropMaps() {
  pfs_cache_.reset();
  eam_cache_.reset();
  pfs_dirty_ = false;
  eam_dirty_ = false;
}

void DatabaseFreeSpaceManager::MarkPage(int64_t page_no, bool used) {
  SetPFSBit(page_no, used, false);
  RecomputeExtent(page_no);
}

void DatabaseFreeSpaceManager::SetPFSBit(int64_t page_no, bool used, bool stale_bit_is_free) {
  if (page_no < 0 || page_no >= total_page_count_) {
    throw Exception(30430, "Page: %d cannot be addressed. TotalPageCount=%d",
                    {page_no, int64_t{total_page_count_}});
  }
  int64_t pfs_no = PFSPageOf(page_no);
  Page& pfs = LoadMap(pfs_no, static_cast<uint16_t>(PageType::PFS), 30424);
  int64_t bit = page_no - pfs_no;
  uint8_t& byte = pfs.Data()[bit / 8];
  uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  if (used && (byte & mask)) {
    if (stale_bit_is_free) return;
    throw Exception(30425, "Page: %d already used", {page_no});
  }
  if (!used && !(byte & mask)) throw Exception(30427, "Page: %d already free", {page_no});
  byte = static_cast<uint8_t>(used ? (byte | mask) : (byte & ~mask));
  try {
    StoreMap(pfs);
  } catch (...) {
    // The cached map must not claim what the file does not hold.
    pfs_cache_.reset();
    throw;
  }
}

void DatabaseFreeSpaceManager::RecomputeExtent(int64_t page_no) {
  if (page_no < 0 || page_no >= total_page_count_) {
    throw Exception(30431, "Page: %d cannot be addressed. TotalPageCount=%d",
                    {page_no, int64_t{total_page_count_}});
  }
  int64_t extent = ExtentOf(page_no);
  int64_t first = extent * page_count_in_extent_;
  int64_t used = 0, free = 0;
  for (int64_t q = first; q < first + page_count_in_extent_ && (used == 0 || free == 0); ++q) {
    if (GetPageUsageFromPFS(static_cast<int32_t>(std::min<int64_t>(q, INT32_MAX)))) {
      ++used;
    } else {
      ++free;
    }
  }
  uint8_t code = free == 0 ? 3 : 1;
  Page& eam = LoadMap(EAMPageOf(page_no), static_cast<uint16_t>(PageType::EAM), 30428);
  int64_t slot = extent % eam_extents_addressed_;
  uint8_t& byte = eam.Data()[slot / 4];
  int shift = static_cast<int>(2 * (slot % 4));
  uint8_t updated = static_cast<uint8_t>((byte & ~(3u << shift)) | (code << shift));
  if (updated == byte) return;
  byte = updated;
  StoreMap(eam);
}

bool DatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t page_no) {
  int64_t pfs_no = PFSPageOf(page_no);
  if (pfs_no > last_used_page_no_ || pfs_no >= total_page_count_) return false;
  Page& pfs = LoadMap(pfs_no, static_cast<uint16_t>(PageType::PFS), 30424);
  int64_t bit = page_no - pfs_no;
  return (pfs.Data()[bit / 8] >> (bit % 8)) & 1;
}

void DatabaseFreeSpaceManager::FreePage(int32_t page_no) {
  if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS,
                     [this] { return page_manager_->LockDBHeader(); })) {
    throw Exception(20232, "Database is locked");
  }
  HeaderLockGuard guard(page_manager_);
  RefreshFromHeader();
  const int32_t last_used = last_used_page_no_;
  const int32_t total = total_page_count_;
  bool bit_cleared = false;
  try {
    SetPFSBit(page_no, false, false);
    bit_cleared = true;
    RecomputeExtent(page_no);
    last_used_page_no_ = FindLastUsedPage();
    int64_t step = GrowthStep();
    int64_t spare = int64_t{total_page_count_} - last_used_page_no_ - 1;
    if (spare >= step) CutFileEnd(static_cast<int32_t>(total_page_count_ - (spare / step) * step));
  } catch (...) {
    if (bit_cleared && page_manager_->GetDBHeader().total_page_count == total) {
      // Nothing published the release: the page goes back to used, so that the caller, which
      // still holds it, can release it again.
      last_used_page_no_ = last_used;
      try {
        SetPFSBit(page_no, true, false);
      } catch (const Exception&) {
        // The file refuses every write: a repair finds the page.
      }
      throw;
    }
    WriteHeaderIfChanged(last_used, total);
    throw;
  }
  // A cut of the file's end wrote the header with the new counts: writing them again could only
  // fail a release that is already published, and the caller would then release it twice.
  const DBHeader& stored = page_manager_->GetDBHeader();
  WriteHeaderIfChanged(stored.last_used_page_no, stored.total_page_count);
}

void DatabaseFreeSpaceManager::TruncateDatabase() {
  if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS,
                     [this] { return page_manager_->LockDBHeader(); })) {
    throw Exception(20232, "Database is locked");
  }
  HeaderLockGuard guard(page_manager_);
  RefreshFromHeader();
  if (total_page_count_ - 1 - last_used_page_no_ > 0) CutFileEnd(last_used_page_no_ + 1);
}

int32_t DatabaseFreeSpaceManager::FindLastUsedPage() {
  int64_t d = page_manager_->PageDataSize();
  for (int64_t j = std::max(total_page_count_ - 1, 0) / pfs_pages_addressed_; j >= 0; --j) {
    int64_t pfs_no = j * pfs_pages_addressed_;
    if (pfs_no >= total_page_count_) continue;
    Page& pfs = LoadMap(pfs_no, static_cast<uint16_t>(PageType::PFS), 30432);
    for (int64_t k = d - 1; k >= 0; --k) {
      uint8_t byte = pfs.Data()[k];
      if (byte == 0) continue;
      for (int b = 7; b >= 0; --b) {
        int64_t q = pfs_no + 8 * k + b;
        if (((byte >> b) & 1) && q < total_page_count_ && !IsSystemPage(q)) {
          return static_cast<int32_t>(q);
        }
      }
    }
  }
  return -1;
}

void DatabaseFreeSpaceManager::CutFileEnd(int32_t total_page_count) {
  int64_t new_total = std::max<int32_t>(total_page_count, last_used_page_no_ + 1);
  // A PFS page never stays without the EAM page that follows it.
  int64_t last = new_total - 1;
  if (last >= 0 && last % pfs_pages_addressed_ == 0 && last % eam_pages_addressed_ == 0) {
    --new_total;
  }
  if (new_total >= total_page_count_) return;
  // System pages that are cut keep no bit in the PFS page that stays, so regrowth can mark them.
  if (new_total > 0) {
    int64_t pfs_no = PFSPageOf(new_total);
    if (pfs_no < new_total) {
      Page& pfs = LoadMap(pfs_no, static_cast<uint16_t>(PageType::PFS), 30432);
      int64_t end = std::min<int64_t>(total_page_count_, pfs_no + pfs_pages_addressed_);
      bool changed = false;
      for (int64_t q = new_total; q < end; ++q) {
        int64_t bit = q - pfs_no;
        uint8_t& byte = pfs.Data()[bit / 8];
        uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if (byte & mask) {
          byte = static_cast<uint8_t>(byte & ~mask);
          changed = true;
        }
      }
      if (changed) StoreMap(pfs);
    }
  }
  int32_t cut = static_cast<int32_t>(total_page_count_ - new_total);
  DBHeader& h = page_manager_->MutableDBHeader();
  h.last_used_page_no = last_used_page_no_;
  page_manager_->TruncateFile(cut);
  total_page_count_ = page_manager_->GetDBHeader().total_page_count;
  DropMaps();
}

}  // namespace vov
