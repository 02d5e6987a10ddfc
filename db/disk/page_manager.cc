#include "db/disk/page_manager.h"

#include <unistd.h>

#include <algorithm>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_random.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

int32_t InitialCacheCapacity() {
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 1000;
  int64_t free_memory = static_cast<int64_t>(pages) * page_size;
  return static_cast<int32_t>(std::clamp<int64_t>(free_memory / 65536, 1, 1000));
}

}  // namespace

PageManager::PageManager() : cache_capacity_(InitialCacheCapacity()) {}

PageManager::~PageManager() = default;

void PageManager::SetPageGeometry(uint16_t page_size, uint16_t header_size) {
  page_size_ = page_size;
  page_header_size_ = header_size;
  page_data_size_ = static_cast<uint16_t>(page_size - header_size);
}

bool PageManager::IsPageTableStateValid(int32_t, Page&) { return false; }
void PageManager::SetPageTableState(int32_t, Page&) {}
void PageManager::SynchronizePage(Page&) {}

std::unique_ptr<Page> PageManager::NewPage() {
  if (spare_pages_.empty()) return std::make_unique<Page>(this);
  std::unique_ptr<Page> page = std::move(spare_pages_.back());
  spare_pages_.pop_back();
  return page;
}

void PageManager::Recycle(std::unique_ptr<Page> page) {
  constexpr size_t kSpareLimit = 32;
  if (!page || spare_pages_.size() >= kSpareLimit) return;
  page->Reset();
  spare_pages_.push_back(std::move(page));
}

PageManager::SessionPageInfo* PageManager::FindSession(int32_t session_id) const {
  if (last_session_ && last_session_->session_id == session_id) return last_session_;
  for (const auto& info : sessions_) {
    if (info->session_id == session_id) {
      const_cast<PageManager*>(this)->last_session_ = info.get();
      return info.get();
    }
  }
  return nullptr;
}

PageManager::SessionPageInfo& PageManager::FindOrAddSessionSlow(int32_t session_id) {
  if (SessionPageInfo* info = FindSession(session_id)) return *info;
  auto info = std::make_unique<SessionPageInfo>();
  info->session_id = session_id;
  info->added_page_numbers.reserve(100);
  info->removed_page_numbers.reserve(100);
  sessions_.push_back(std::move(info));
  last_session_ = sessions_.back().get();
  return *last_session_;
}

bool PageManager::HasChanges(int32_t session_id) const {
  SessionPageInfo* info = FindSession(session_id);
  return info && (info->dirty_pages.ItemCount() > 0 || !info->added_page_numbers.empty() ||
                  !info->removed_page_numbers.empty());
}

Page* PageManager::UsePage(int32_t session_id, int32_t page_no, uint16_t page_type,
                           bool synchronize_allowed) {
  if (session_id == kInvalidSessionID) RaiseInvalidSession();
  SessionPageInfo& session = FindOrAddSession(session_id);
  Page* page = session.dirty_pages.ItemCount() > 0 ? session.dirty_pages.Find(page_no) : nullptr;
  if (!page) {
    page = shared_pages_.Find(page_no);
    if (!page) return ReadIntoCache(session_id, page_no, page_type);
    if (synchronize_allowed && multi_user_ && page->UseCount() == 0 &&
        !IsPageTableStateValid(session_id, *page)) {
      Recheck(session_id, *page);
    }
    // A page in use may have been retyped by its holder, who may ask for it again as such.
    const uint16_t type = page->UseCount() > 0 ? page->GetPageType() : page->StoredPageType();
    if (page_header_size_ > 0 && page_type != kAnyPageType && type != page_type) {
      RefuseWrongType(*page, page_type);
    }
  }
  if (page->UseCount() > 0 && page->SessionID() != session_id) RaiseUsedByOther();
  page->SetSessionID(session_id);
  SetUseCountOf(*page, page->UseCount() + 1);
  return page;
}

void PageManager::RaiseInvalidSession() { throw Exception(20186, "Invalid Session ID"); }

void PageManager::RaiseUsedByOther() { throw Exception(20090, "Page is used by other session"); }

void PageManager::Recheck(int32_t session_id, Page& page) {
  page.SetSessionID(session_id);  // the reload is made for this session, under its locks
  try {
    page.Synchronize();
  } catch (...) {
    // A reload that failed half way leaves an image nobody may use: the next request reads the
    // file again.
    Recycle(shared_pages_.Delete(page.PageNo()));
    throw;
  }
  page.SetStoredPageType(page.GetPageType());
  SetPageTableState(session_id, page);
}

void PageManager::RefuseWrongType(Page& page, uint16_t page_type) {
  const int32_t page_no = page.PageNo();
  const uint16_t found = page.UseCount() > 0 ? page.GetPageType() : page.StoredPageType();
  if (page.UseCount() == 0 && page.ParentList() == &shared_pages_) {
    Recycle(shared_pages_.Delete(page_no));
  }
  throw PageTypeError(page_no, page_type, found);
}

Page* PageManager::ReadIntoCache(int32_t session_id, int32_t page_no, uint16_t page_type) {
  auto fresh = NewPage();
  fresh->SetPageNo(page_no);
  fresh->SetSessionID(session_id);
  Page* page = fresh.get();
  bool read = false;
  try {
    read = InternalReadPage(*page);
  } catch (...) {
    // A page that could not be read must not stay in the cache looking valid.
    Recycle(std::move(fresh));
    throw;
  }
  if (!read) {
    Recycle(std::move(fresh));
    throw Exception(20299, "Error reading database file page. Page No: %d, type %d",
                    {int64_t{page_no}, int64_t{page_type}});
  }
  if (page_header_size_ > 0 && page_type != kAnyPageType && page->GetPageType() != page_type) {
    // A page of the wrong type is not cached: asking again reads the file again.
    uint16_t found = page->GetPageType();
    Recycle(std::move(fresh));
    throw PageTypeError(page_no, page_type, found);
  }
  page->SetStoredPageType(page->GetPageType());
  shared_pages_.Insert(std::move(fresh));
  SetPageTableState(session_id, *page);
  SetUseCountOf(*page, 1);
  return page;
}

Page* PageManager::AddPage(int32_t session_id, uint16_t page_type) {
  SessionPageInfo& session = FindOrAddSession(session_id);
  auto page = NewPage();
  page->SetSessionID(session_id);
  InternalAddPage(*page);
  if (page->PageNo() == -1) throw Exception(20064, "Invalid page number");
  page->SetUseCount(1);
  page->SetDirty(true);
  page->SetReloaded(false);
  if (page_header_size_ > 0) {
    page->SetPageType(page_type);
    page->SetState(static_cast<int32_t>(DiskRandom(0x3FFFFFFF)));
  }
  DropSharedPage(page->PageNo());
  session.added_page_numbers.push_back(page->PageNo());
  return session.dirty_pages.Insert(std::move(page));
}

void PageManager::PutPageSlow(Page* page) {
  if (page->UseCount() > 0) SetUseCountOf(*page, page->UseCount() - 1);
  if (page->UseCount() > 0) return;
  page->SetReloaded(false);
  if (page->ParentList() != &shared_pages_) return;
  if (page->IsDirty()) {
    SessionPageInfo& session = FindOrAddSession(page->SessionID());
    shared_pages_.MoveTo(page->PageNo(), session.dirty_pages);
    return;
  }
  if (page->Superseded()) {
    Recycle(shared_pages_.Delete(page->PageNo()));
    return;
  }
  shared_pages_.UpdateLRU(page);
  if (shared_pages_.ItemCount() > cache_capacity_) EvictOverCapacity();
}

void PageManager::EvictOverCapacity() {
  // Only the excess goes: its page objects, buffers included, serve the reads that follow.
  Page* page = shared_pages_.FirstByLRU();
  while (page && shared_pages_.ItemCount() > cache_capacity_) {
    Page* next = shared_pages_.NextByLRU(page);
    if (page->UseCount() == 0) Recycle(shared_pages_.Delete(page->PageNo()));
    page = next;
  }
}

void PageManager::DropSharedPage(int32_t page_no) {
  Page* page = shared_pages_.Find(page_no);
  if (page && page->UseCount() == 0) Recycle(shared_pages_.Delete(page_no));
}

void PageManager::RemovePage(int32_t session_id, int32_t page_no) {
  FindOrAddSession(session_id).removed_page_numbers.push_back(page_no);
}

void PageManager::ReturnToSharedCache(SortedPageList& from, int32_t page_no) {
  if (Page* stale = shared_pages_.Find(page_no)) {
    if (stale->UseCount() > 0) {
      // Another session holds its own copy and may be changing it: its image stays untouched
      // under it, and is dropped when released clean. The written image is not cached.
      stale->SetSuperseded(true);
      Recycle(from.Delete(page_no));
      return;
    }
    Recycle(shared_pages_.Delete(page_no));
  }
  if (shared_pages_.ItemCount() < cache_capacity_) {
    from.MoveTo(page_no, shared_pages_);
  } else {
    Recycle(from.Delete(page_no));
  }
}

void PageManager::CheckChangesWritable(int32_t session_id) const {
  CheckSharedPagesReleased(session_id);
  if (SessionPageInfo* session = FindSession(session_id)) CheckDirtyPagesWritable(*session);
}

void PageManager::CheckSharedPagesReleased(int32_t session_id) const {
  if (shared_pages_in_use_ == 0) return;
  bool unreleased = false;
  shared_pages_.ForEach([&](const Page* p) {
    unreleased = unreleased || (p->SessionID() == session_id && p->UseCount() > 0);
  });
  if (unreleased) throw Exception(20152, "Some session pages not released");
}

void PageManager::CheckDirtyPagesWritable(const SessionPageInfo& session) const {
  // The common commit has nothing to refuse: one pass in whatever order the list keeps, and the
  // ordered pass below, to report the lowest page at fault, only when something is wrong.
  bool writable = true;
  session.dirty_pages.ForEach(
      [&](const Page* page) { writable = writable && page->IsDirty() && page->UseCount() == 0; });
  if (writable) return;
  std::vector<int32_t> removed = session.removed_page_numbers;
  std::sort(removed.begin(), removed.end());
  for (int32_t page_no : session.dirty_pages.SortedKeys()) {
    if (std::binary_search(removed.begin(), removed.end(), page_no)) continue;  // not written
    const Page* page = session.dirty_pages.Find(page_no);
    if (!page->IsDirty()) throw Exception(20085, "Invalid page");
    if (page->UseCount() > 0) throw Exception(20086, "Cannot write used page");
  }
}

void PageManager::ApplyChanges(int32_t session_id) {
  CheckSharedPagesReleased(session_id);
  SessionPageInfo* session = FindSession(session_id);
  if (!session) return;
  CheckDirtyPagesWritable(*session);
  WriteChangedPages(*session);
  SettleWrittenPages(*session);
  ReleaseRemovedPages(*session);
}

std::vector<int32_t> PageManager::PagesToWrite(const SessionPageInfo& session) {
  // A page the session removed is released, not written.
  std::vector<int32_t> removed = session.removed_page_numbers;
  std::sort(removed.begin(), removed.end());
  std::vector<int32_t>& order = commit_order_;
  order.clear();
  session.dirty_pages.ForEach([&](const Page* page) {
    if (!std::binary_search(removed.begin(), removed.end(), page->PageNo()))
      order.push_back(page->PageNo());
  });
  std::sort(order.begin(), order.end());
  return order;
}

void PageManager::WriteChangedPages(SessionPageInfo& session) {
  // Every page stays the session's change until all of them are written: when a write fails,
  // a second commit writes them all again, and a rollback drops them and gives the added pages
  // back. Nothing of a commit that did not finish is served from the cache as committed.
  const std::vector<int32_t> order = PagesToWrite(session);
  for (int32_t page_no : order) {
    Page* page = session.dirty_pages.Find(page_no);
    if (!page->IsDirty()) throw Exception(20085, "Invalid page");
    if (page->UseCount() > 0) throw Exception(20086, "Cannot write used page");
    InternalWritePage(*page);
  }
}

void PageManager::SettleWrittenPages(SessionPageInfo& session) {
  const std::vector<int32_t> order = PagesToWrite(session);
  for (int32_t page_no : order) {
    Page* page = session.dirty_pages.Find(page_no);
    page->SetDirty(false);
    page->SetStoredPageType(page->GetPageType());
    ReturnToSharedCache(session.dirty_pages, page_no);
  }
  session.added_page_numbers.clear();
}

void PageManager::ReleaseRemovedPages(SessionPageInfo& session) {
  // A page leaves the list only once the store has released it: a commit that fails part way
  // can be tried again without releasing a page twice.
  std::vector<int32_t>& removed = session.removed_page_numbers;
  size_t released = 0;
  try {
    for (; released < removed.size(); ++released) {
      const int32_t page_no = removed[released];
      InternalRemovePage(page_no);
      if (session.dirty_pages.Find(page_no)) Recycle(session.dirty_pages.Delete(page_no));
      DropSharedPage(page_no);
    }
  } catch (...) {
    removed.erase(removed.begin(), removed.begin() + static_cast<std::ptrdiff_t>(released));
    throw;
  }
  removed.clear();
}

void PageManager::AbandonRemovedPages(SessionPageInfo& session) {
  for (int32_t page_no : session.removed_page_numbers) {
    if (session.dirty_pages.Find(page_no)) Recycle(session.dirty_pages.Delete(page_no));
    DropSharedPage(page_no);
  }
  session.removed_page_numbers.clear();
}

void PageManager::CancelChanges(int32_t session_id) {
  SessionPageInfo* session = FindSession(session_id);
  if (!session) return;
  for (int32_t page_no : session->dirty_pages.SortedKeys()) {
    Page* page = session->dirty_pages.Find(page_no);
    if (!page->IsDirty()) throw Exception(20087, "Invalid index page");
    if (page->UseCount() > 0) throw Exception(20088, "Cannot remove used page");
  }
  for (auto& page : session->dirty_pages.TakeAll()) Recycle(std::move(page));
  session->removed_page_numbers.clear();
  // A page leaves the list only once the store has taken it back: when a release fails, the
  // page and those after it wait for the next rollback instead of staying taken for good.
  std::vector<int32_t>& added = session->added_page_numbers;
  size_t released = 0;
  try {
    for (; released < added.size(); ++released) InternalRemovePage(added[released]);
  } catch (...) {
    added.erase(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(released));
    throw;
  }
  added.clear();
  ChangesEnded();
}

void PageManager::ReleaseUncommittedPages() {
  for (auto& session : sessions_) {
    std::vector<int32_t> added;
    added.swap(session->added_page_numbers);
    for (int32_t page_no : added) {
      try {
        InternalRemovePage(page_no);
      } catch (...) {
        // The store refuses (locked, read-only, lost): a later repair finds what is left.
        return;
      }
    }
  }
}

void PageManager::DiscardAllPages() {
  shared_pages_.Clear();
  shared_pages_in_use_ = 0;
  sessions_.clear();
  last_session_ = nullptr;
  spare_pages_.clear();
}

}  // namespace vov
