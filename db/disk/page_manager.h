#pragma once
// The contract every storage engine's pages follow: a cache of page images shared by all
// sessions, a private set of changed pages per session, and the two ends of a unit of work,
// ApplyChanges (write) and CancelChanges (drop).

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/page.h"
#include "db/disk/sorted_page_list.h"
#include "db/platform/exception.h"

namespace vov {

// 20153 for a page whose header type is not the one asked for; the page and the type found let
// a layer above say whose page it is.
class PageTypeError : public Exception {
 public:
  PageTypeError(int32_t page_no, uint16_t expected, uint16_t found)
      : Exception(20153,
                  "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                  {int64_t{expected}, int64_t{found}}),
        page_no_(page_no),
        found_(found) {}
  int32_t PageNo() const { return page_no_; }
  uint16_t FoundType() const { return found_; }

 private:
  int32_t page_no_;
  uint16_t found_;
};

class PageManager {
 public:
  PageManager();
  virtual ~PageManager();
  PageManager(const PageManager&) = delete;
  PageManager& operator=(const PageManager&) = delete;

  virtual int32_t GetPageCount() { return page_count_; }
  // The page count as the store last gave it, without asking again: another process may have
  // grown or cut the file since. A store of this process alone is always current.
  virtual int32_t LastKnownPageCount() { return GetPageCount(); }
  virtual bool IsPageTableStateValid(int32_t session_id, Page& page);
  virtual void SetPageTableState(int32_t session_id, Page& page);
  virtual void InternalAddPage(Page& page) = 0;
  virtual void InternalRemovePage(int32_t page_no) = 0;
  virtual bool InternalReadPage(Page& page) = 0;
  virtual void InternalWritePage(Page& page) = 0;
  virtual void RemovePage(int32_t session_id, int32_t page_no);
  // Every GetPage and AddPage is matched by exactly one PutPage. A store's override may add
  // checks only on the long way: PageUse serves a page UseCachedPage accepts without calling it.
  virtual Page* GetPage(int32_t session_id, int32_t page_no, uint16_t page_type,
                        bool synchronize_allowed) {
    if (Page* page = UseCachedPage(session_id, page_no, page_type, synchronize_allowed)) {
      return page;
    }
    return UsePage(session_id, page_no, page_type, synchronize_allowed);
  }
  virtual void ApplyChanges(int32_t session_id);
  // Re-checks a cached page against the store; only the disk engine has anything to check.
  virtual void SynchronizePage(Page& page);

  Page* AddPage(int32_t session_id, uint16_t page_type);
  void PutPage(Page* page) {
    // The common end of a use: the last use of a clean cached page, with room in the cache.
    if (page->UseCount() == 1 && page->ParentList() == &shared_pages_ && !page->IsDirty() &&
        !page->Superseded() && shared_pages_.ItemCount() <= cache_capacity_) {
      page->SetUseCount(0);
      --shared_pages_in_use_;
      page->SetReloaded(false);
      shared_pages_.UpdateLRU(page);
      return;
    }
    PutPageSlow(page);
  }
  void CancelChanges(int32_t session_id);
  // Called when a unit of work ends, written or dropped; a store that takes pages ahead of
  // need gives back what was not used, and raises when it cannot (a later call tries again).
  virtual void ChangesEnded() {}

  uint16_t PageSize() const { return page_size_; }
  uint16_t PageHeaderSize() const { return page_header_size_; }
  uint16_t PageDataSize() const { return page_data_size_; }
  bool MultiUser() const { return multi_user_; }
  void SetMultiUser(bool multi_user) { multi_user_ = multi_user; }
  int32_t CacheCapacity() const { return cache_capacity_; }
  void SetCacheCapacity(int32_t capacity) { cache_capacity_ = capacity; }
  const SortedPageList& SharedPages() const { return shared_pages_; }
  // Whether the session has changes that ApplyChanges would write.
  bool HasChanges(int32_t session_id) const;
  // Raises what ApplyChanges would raise before writing anything: a page of the session still
  // in use (20152, 20086) or a clean page among its changes (20085).
  void CheckChangesWritable(int32_t session_id) const;

 protected:
  friend class PageUse;

  struct SessionPageInfo {
    int32_t session_id;
    SortedPageList dirty_pages;
    std::vector<int32_t> added_page_numbers;
    std::vector<int32_t> removed_page_numbers;
  };

  // The common get, kept inline: an unused clean cached page of the requested type that needs no
  // re-check, for the session seen last, which has no changes of its own. Such a page passed
  // every check a store makes when it was first read. nullptr sends the caller the long way.
  Page* UseCachedPage(int32_t session_id, int32_t page_no, uint16_t page_type,
                      bool synchronize_allowed) {
    const SessionPageInfo* session = last_session_;
    if (!session || session->session_id != session_id || session_id == kInvalidSessionID ||
        session->dirty_pages.ItemCount() > 0 || (synchronize_allowed && multi_user_)) {
      return nullptr;
    }
    Page* page = shared_pages_.Find(page_no);
    // A page in use is left to the long way: its holder may have changed its type.
    if (!page || page->UseCount() > 0 ||
        (page_type != kAnyPageType && page_header_size_ > 0 &&
         page->StoredPageType() != page_type)) {
      return nullptr;
    }
    page->SetSessionID(session_id);
    page->SetUseCount(1);
    ++shared_pages_in_use_;
    return page;
  }
  // GetPage without the checks a store adds: the session's own change, else the cached image
  // (re-checked when allowed and needed), else a read; then one more use.
  Page* UsePage(int32_t session_id, int32_t page_no, uint16_t page_type, bool synchronize_allowed);
  void SetPageGeometry(uint16_t page_size, uint16_t header_size);
  SessionPageInfo* FindSession(int32_t session_id) const;
  SessionPageInfo& FindOrAddSession(int32_t session_id) {
    if (last_session_ && last_session_->session_id == session_id) return *last_session_;
    return FindOrAddSessionSlow(session_id);
  }
  SessionPageInfo& FindOrAddSessionSlow(int32_t session_id);
  // Drops every cached and changed page (the store is being closed).
  void DiscardAllPages();
  // Gives back to the store every page a session added and never committed, whether or not it
  // is still in use; stops at the first failure. Then the pages can be discarded.
  void ReleaseUncommittedPages();
  // The steps of ApplyChanges after its checks. Writes every changed page the session did not
  // remove, in ascending order; the pages stay the session's changes until settled.
  void WriteChangedPages(SessionPageInfo& session);
  // Once the written pages count as committed: they become the cached images, and the pages the
  // session added are no longer its to give back.
  void SettleWrittenPages(SessionPageInfo& session);
  // Releases the pages the session removed, in the order removed.
  void ReleaseRemovedPages(SessionPageInfo& session);
  // After a release failed: the pages still listed stay taken in the store (room lost until a
  // compact, nothing else), and neither the session nor the cache keeps them.
  void AbandonRemovedPages(SessionPageInfo& session);
  // The pages WriteChangedPages writes, in its order.
  std::vector<int32_t> PagesToWrite(const SessionPageInfo& session);
  // Reserves the place of a page that must come from the store again.
  void DropSharedPage(int32_t page_no);
  // A page object, reused from released ones when possible (its buffer may hold old bytes).
  std::unique_ptr<Page> NewPage();
  void Recycle(std::unique_ptr<Page> page);

  int32_t page_count_ = 0;
  bool multi_user_ = false;

 private:
  [[noreturn]] static void RaiseInvalidSession();
  [[noreturn]] static void RaiseUsedByOther();
  // The two halves of CheckChangesWritable.
  void CheckSharedPagesReleased(int32_t session_id) const;
  void CheckDirtyPagesWritable(const SessionPageInfo& session) const;
  // A page not cached yet: read, checked for its type, cached and in use once.
  Page* ReadIntoCache(int32_t session_id, int32_t page_no, uint16_t page_type);
  // Re-checks a cached page against the store and stamps it for the session.
  void Recheck(int32_t session_id, Page& page);
  // Raises 20153; an unused page leaves the cache, so the next request reads the store again.
  [[noreturn]] void RefuseWrongType(Page& page, uint16_t page_type);
  void PutPageSlow(Page* page);
  // Puts a just-written page back into the shared cache, replacing a stale copy of it.
  void ReturnToSharedCache(SortedPageList& from, int32_t page_no);
  void EvictOverCapacity();

  // Changes the use count of `page`, keeping shared_pages_in_use_ up to date.
  void SetUseCountOf(Page& page, int32_t count) {
    if (page.ParentList() == &shared_pages_) {
      shared_pages_in_use_ += (count > 0 ? 1 : 0) - (page.UseCount() > 0 ? 1 : 0);
    }
    page.SetUseCount(count);
  }

  int32_t cache_capacity_;
  SortedPageList shared_pages_;
  // Cached pages with a use count above zero, of any session: while there are none, a commit
  // need not look through the cache for pages its session still holds.
  int32_t shared_pages_in_use_ = 0;
  std::vector<std::unique_ptr<SessionPageInfo>> sessions_;
  SessionPageInfo* last_session_ = nullptr;         // the one most recently looked up
  std::vector<std::unique_ptr<Page>> spare_pages_;  // released page objects kept for reuse
  std::vector<int32_t> commit_order_;               // ApplyChanges' page numbers, reused
  uint16_t page_size_ = 4096;
  uint16_t page_header_size_ = 0;
  uint16_t page_data_size_ = 4096;
};

// One use of a page, ended by PutPage however the holder's work ends. Movable, so that a holder
// of many pages (a B-tree path, a disk table's current pages) keeps them in containers.
class PageUse {
 public:
  PageUse() = default;
  // Takes over one use of `page` already got from `page_manager`, which must outlive the guard.
  PageUse(PageManager* page_manager, Page* page) noexcept
      : page_manager_(page_manager), page_(page) {}
  static PageUse Get(PageManager& page_manager, int32_t session_id, int32_t page_no,
                     uint16_t page_type, bool synchronize_allowed = true) {
    Page* page = page_manager.UseCachedPage(session_id, page_no, page_type, synchronize_allowed);
    if (!page) page = page_manager.GetPage(session_id, page_no, page_type, synchronize_allowed);
    return PageUse(&page_manager, page);
  }
  static PageUse Add(PageManager& page_manager, int32_t session_id, uint16_t page_type) {
    return PageUse(&page_manager, page_manager.AddPage(session_id, page_type));
  }
  PageUse(PageUse&& other) noexcept
      : page_manager_(other.page_manager_), page_(std::exchange(other.page_, nullptr)) {}
  PageUse& operator=(PageUse&& other) noexcept {
    if (this != &other) {
      Reset();
      page_manager_ = other.page_manager_;
      page_ = std::exchange(other.page_, nullptr);
    }
    return *this;
  }
  PageUse(const PageUse&) = delete;
  PageUse& operator=(const PageUse&) = delete;
  ~PageUse() { Reset(); }

  // Ends the use now.
  void Reset() noexcept {
    if (!page_) return;
    Page* page = std::exchange(page_, nullptr);
    try {
      page_manager_->PutPage(page);
    } catch (...) {
      // Only a broken list can refuse; the page stays counted in use and the next commit of its
      // session reports it (20152).
    }
  }
  // Hands the use to the caller, who must put the page.
  Page* Release() noexcept { return std::exchange(page_, nullptr); }

  Page* get() const { return page_; }
  Page* operator->() const { return page_; }
  Page& operator*() const { return *page_; }
  explicit operator bool() const { return page_ != nullptr; }

 private:
  PageManager* page_manager_ = nullptr;
  Page* page_ = nullptr;
};

}  // namespace vov
