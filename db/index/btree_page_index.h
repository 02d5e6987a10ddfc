#pragma once
// Page directories of a table: trees of (page number, amount) entries, the amount being the
// records a record page holds or the bytes a BLOB page has allocated.

#include <cstdint>

#include "db/disk/page_manager.h"
#include "db/index/btree.h"

namespace vov {

class BTreePageIndex {
 public:
  // `page_manager` must outlive the directory.
  explicit BTreePageIndex(PageManager& page_manager);
  virtual ~BTreePageIndex() = default;
  BTreePageIndex(const BTreePageIndex&) = delete;
  BTreePageIndex& operator=(const BTreePageIndex&) = delete;

  void CreateIndex(int32_t session_id);
  void DropIndex(int32_t session_id);
  void EmptyIndex(int32_t session_id);
  void OpenIndex(int32_t root_page_no) { tree_.SetRootPageNo(root_page_no); }
  int32_t RootPageNo() const { return tree_.RootPageNo(); }
  void CheckIntegrity(int32_t session_id);

  // Whether a page holding `amount` can take `added` more.
  virtual bool HasRoomFor(int32_t amount, int32_t added) const = 0;

 protected:
  void RequireRoot(int32_t code, const char* message) const;
  // The amount of a listed page; false when it is not listed.
  bool FindAmount(int32_t session_id, int32_t page_no, int32_t* amount, KeyPath* path);
  // Inserts, replaces or (amount 0) removes the entry of a page.
  void SetAmount(int32_t session_id, const KeyPath& path, int32_t page_no, int32_t old_amount,
                 int32_t new_amount, bool listed);
  // The last leaf backwards, then the first leaf forwards: the first page with room.
  bool FindPageWithRoom(int32_t session_id, int32_t added, int32_t* page_no);
  bool ListedPageAt(int32_t session_id, const KeyPath& path, int32_t* page_no, int32_t* amount);

  PageManager& page_manager_;
  PageKeyRef key_ref_;
  BTree tree_;
};

class BTreeRecordPageIndex : public BTreePageIndex {
 public:
  BTreeRecordPageIndex(PageManager& page_manager, int32_t max_records_on_page)
      : BTreePageIndex(page_manager), max_records_on_page_(max_records_on_page) {}

  bool HasRoomFor(int32_t amount, int32_t) const override { return amount < max_records_on_page_; }
  // The page the last record went to while it has room; else the outer leaves are searched,
  // unless a search since the last ForgetFullPages found them full (a run of inserts then adds
  // a page when the newest one is full, instead of walking every full page again).
  bool FindPageForNewRecord(int32_t session_id, int32_t* page_no);
  // Room may have been made where this process did not see it (another process's deletes, a
  // rollback): the next search looks again.
  void ForgetFullPages() {
    outer_pages_full_ = false;
    last_page_session_ = kNoSession;
  }
  // Raises 20106 when the listed page is full.
  void AddRecord(int32_t session_id, int32_t page_no, int32_t add_count);
  // NewItemCount 0 removes the page; an unlisted page raises 20111.
  void DeleteRecord(int32_t session_id, int32_t page_no, int32_t new_item_count);
  // Whether the directory lists the page as one of the table's record pages, and with how
  // many records.
  bool ListsPage(int32_t session_id, int32_t page_no, int32_t* record_count = nullptr);
  bool GetFirstRecordPage(int32_t session_id, int32_t* page_no);
  bool GetLastRecordPage(int32_t session_id, int32_t* page_no);
  bool GetNextRecordPage(int32_t session_id, int32_t current_page_no, int32_t* page_no);
  bool GetPriorRecordPage(int32_t session_id, int32_t current_page_no, int32_t* page_no);
  // rec_no counts from 0; rec_no_on_page too.
  void GetRecordByRecNo(int32_t session_id, int64_t rec_no, int32_t* page_no,
                        int32_t* rec_no_on_page);
  void GetRecNoByRecord(int32_t session_id, int32_t page_no, int32_t rec_no_on_page,
                        int64_t* rec_no);
  void Validate(int32_t session_id, int64_t stored_record_count);

 private:
  int32_t max_records_on_page_;
  static constexpr int32_t kNoSession = -100;
  int32_t last_page_with_room_ = -1;  // where the last record was added; checked before use
  // The records that page holds as the session that added the last record sees it: while
  // nothing was reloaded since, only that session can have changed the page's entry.
  int32_t last_page_session_ = kNoSession;
  int32_t last_page_amount_ = 0;
  bool outer_pages_full_ = false;
};

class BTreeBlobPageIndex : public BTreePageIndex {
 public:
  explicit BTreeBlobPageIndex(PageManager& page_manager) : BTreePageIndex(page_manager) {}

  bool HasRoomFor(int32_t amount, int32_t added) const override {
    return int64_t{amount} + added < int64_t{page_manager_.PageDataSize()} - 2;
  }
  bool FindPageForNewBlob(int32_t session_id, int32_t blob_size, int32_t* page_no);
  void AddBlob(int32_t session_id, int32_t blob_size, int32_t page_no);
  void DeleteBlob(int32_t session_id, int32_t blob_size, int32_t page_no);
  // -1 when the page is not listed.
  int32_t GetBlobPageAllocatedSpace(int32_t session_id, int32_t page_no);
};

}  // namespace vov
