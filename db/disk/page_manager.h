#pragma once
// The contract every storage engine's pages follow: a cache of page images shared by all
// sessions, a private set of changed pages per session, and the two ends of a unit of work,
// ApplyChanges (write) and CancelChanges (drop).

#include <cstdint>
#include <memory>
#include <vector>

#include "db/disk/page.h"
#include "db/disk/sorted_page_list.h"

namespace vov {

class PageManager {
 public:
  PageManager();
  virtual ~PageManager();
  PageManager(const PageManager&) = delete;
  PageManager& operator=(const PageManager&) = delete;

  virtual int32_t GetPageCount() { return page_count_; }
  virtual bool IsPageTableStateValid(int32_t session_id, Page& page);
  virtual void SetPageTableState(int32_t session_id, Page& page);
  virtual void InternalAddPage(Page& page) = 0;
  virtual void InternalRemovePage(int32_t page_no) = 0;
  virtual bool InternalReadPage(Page& page) = 0;
  virtual void InternalWritePage(Page& page) = 0;
  virtual void RemovePage(int32_t session_id, int32_t page_no);
  // Every GetPage and AddPage is matched by exactly one PutPage.
  virtual Page* GetPage(int32_t session_id, int32_t page_no, uint16_t page_type,
                        bool synchronize_allowed);
  virtual void ApplyChanges(int32_t session_id);
  // Re-checks a cached page against the store; only the disk engine has anything to check.
  virtual void SynchronizePage(Page& page);

  Page* AddPage(int32_t session_id, uint16_t page_type);
  void PutPage(Page* page);
  void CancelChanges(int32_t session_id);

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
  struct SessionPageInfo {
    int32_t session_id;
    SortedPageList dirty_pages;
    std::vector<int32_t> added_page_numbers;
    std::vector<int32_t> removed_page_numbers;
  };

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
  // Reserves the place of a page that must come from the store again.
  void DropSharedPage(int32_t page_no);
  // A page object, reused from released ones when possible (its buffer may hold old bytes).
  std::unique_ptr<Page> NewPage();
  void Recycle(std::unique_ptr<Page> page);

  int32_t page_count_ = 0;
  bool multi_user_ = false;

 private:
  // Puts a just-written page back into the shared cache, replacing a stale copy of it.
  void ReturnToSharedCache(SortedPageList& from, int32_t page_no);
  void EvictOverCapacity();

  int32_t cache_capacity_;
  SortedPageList shared_pages_;
  std::vector<std::unique_ptr<SessionPageInfo>> sessions_;
  SessionPageInfo* last_session_ = nullptr;         // the one most recently looked up
  std::vector<std::unique_ptr<Page>> spare_pages_;  // released page objects kept for reuse
  uint16_t page_size_ = 4096;
  uint16_t page_header_size_ = 0;
  uint16_t page_data_size_ = 4096;
};

}  // namespace vov
