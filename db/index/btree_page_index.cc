/*
 * Keeps a table's page directory as a B-tree whose 4-byte little-endian key is a page number and
 * whose 2-byte reference is that page's amount: records for record pages, allocated bytes for BLOB
 * pages. The base class reads and writes single entries. SetAmount updates an entry in place,
 * inserts it or removes it. FindPageWithRoom scans the outer leaves, and the subclass's HasRoomFor
 * decides what counts as room. The record directory also caches the page it last added to and a
 * flag that the outer leaves were found full, and walks the entries in order to turn record
 * numbers into pages. Most public calls first need a root from CreateIndex or OpenIndex.
 */
#include "db/index/btree_page_index.h"

#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

// The amount lives in a 2-byte reference, so SetAmount rejects anything above this.
constexpr int32_t kMaxAmount = UINT16_MAX;

}  // namespace

BTreePageIndex::BTreePageIndex(PageManager& page_manager)
    : page_manager_(page_manager),
      tree_(page_manager, key_ref_, NavigationErrorCodes{20099, 20100, 20102}) {}

void BTreePageIndex::RequireRoot(int32_t code, const char* message) const {
  // A negative root means the directory was neither created nor opened.
  if (tree_.RootPageNo() < 0) throw Exception(code, message);
}

void BTreePageIndex::CreateIndex(int32_t session_id) { tree_.CreateRoot(session_id); }

void BTreePageIndex::DropIndex(int32_t session_id) {
  RequireRoot(20115, "Index error: invalid page number");
  // Differs from EmptyIndex only in the flag it passes to FreeAllPages (false here, true there).
  tree_.FreeAllPages(session_id, false);
}

void BTreePageIndex::EmptyIndex(int32_t session_id) {
  RequireRoot(20116, "Index error: invalid page number");
  tree_.FreeAllPages(session_id, true);
}

void BTreePageIndex::CheckIntegrity(int32_t session_id) {
  RequireRoot(20117, "Index error: invalid page number");
  tree_.CheckIntegrity(session_id);
}

bool BTreePageIndex::ListedPageAt(int32_t session_id, const KeyPath& path, int32_t* page_no,
                                  int32_t* amount) {
  // Entry layout: the key is the page number and the reference is the amount.
  uint8_t key[4];
  uint8_t reference[2];
  tree_.ReadEntry(session_id, path, key, reference);
  *page_no = LoadLE<int32_t>(key);
  // The 2-byte amount widens to 0..65535. `amount` may be null when only the page number is
  // wanted.
  if (amount) *amount = LoadLE<uint16_t>(reference);
  // Always true, so navigation calls can chain it after a tree move with `&&`.
  return true;
}

bool BTreePageIndex::FindAmount(int32_t session_id, int32_t page_no, int32_t* amount,
                                KeyPath* path) {
  uint8_t key[4];
  StoreLE<int32_t>(key, page_no);
  // On a miss `*amount` keeps the caller's value; on a hit `path` points at the entry, which
  // SetAmount can then update in place.
  if (!tree_.FindByCondition(session_id, true, key, SearchCondition::Equal, path)) return false;
  int32_t found = 0;
  // The page read back equals `page_no` and is discarded.
  ListedPageAt(session_id, *path, &found, amount);
  return true;
}

void BTreePageIndex::SetAmount(int32_t session_id, const KeyPath& path, int32_t page_no,
                               int32_t old_amount, int32_t new_amount, bool listed) {
  // Example: 65536 records or bytes cannot be stored and raise 20106, as does a negative result.
  if (new_amount < 0 || new_amount > kMaxAmount) {
    throw Exception(20106, "Cannot add data item to page. Page is full");
  }
  uint8_t key[4];
  uint8_t old_reference[2];
  uint8_t new_reference[2];
  StoreLE<int32_t>(key, page_no);
  // The old reference is built because DeleteLeafEntry matches on key and reference together.
  StoreLE<uint16_t>(old_reference, static_cast<uint16_t>(old_amount));
  StoreLE<uint16_t>(new_reference, static_cast<uint16_t>(new_amount));
  // `path` must come from a FindAmount on this page with no tree change since, because its last
  // level is taken as the leaf and entry to overwrite.
  if (listed && new_amount > 0) {
    // Page numbers are unique keys: a new amount keeps the entry's place.
    BTreePagePtr leaf =
        BTreePage::GetIndexPage(page_manager_, key_ref_, session_id, path.Last().page_no);
    leaf->UpdateReference(path.Last().entry_no, new_reference);
    // Without this the changed reference is not marked to be written back.
    leaf->MarkDirty();
    return;
  }
  // The remaining cases: listed with new 0 only deletes (the page leaves the directory), unlisted
  // with new > 0 only inserts, and unlisted with 0 does nothing.
  if (listed) tree_.DeleteLeafEntry(session_id, key, old_reference);
  if (new_amount > 0) tree_.InsertLeafEntry(session_id, key, new_reference);
}

bool BTreePageIndex::FindPageWithRoom(int32_t session_id, int32_t added, int32_t* page_no) {
  KeyPath path;
  // False when the tree has no entries.
  if (!tree_.GetLastPosition(session_id, &path)) return false;
  // Only the two outer leaves are searched: a page elsewhere with room is not worth a walk.
  const int32_t last_leaf = path.Last().page_no;
  for (;;) {
    int32_t page = 0;
    int32_t amount = 0;
    ListedPageAt(session_id, path, &page, &amount);
    if (HasRoomFor(amount, added)) {
      *page_no = page;
      return true;
    }
    // Stops at the start of the last leaf; earlier leaves are not visited this way.
    if (path.Last().entry_no == 0) break;
    --path.Last().entry_no;
  }
  tree_.GetFirstPosition(session_id, &path);
  // With a single leaf, the backward pass has already seen every entry.
  if (path.Last().page_no == last_leaf) return false;
  for (int32_t entry = 0; entry < path.Last().entry_count; ++entry) {
    path.Last().entry_no = entry;
    int32_t page = 0;
    int32_t amount = 0;
    ListedPageAt(session_id, path, &page, &amount);
    if (HasRoomFor(amount, added)) {
      *page_no = page;
      return true;
    }
  }
  return false;
}

// ---- record pages ----

bool BTreeRecordPageIndex::FindPageForNewRecord(int32_t session_id, int32_t* page_no) {
  RequireRoot(20107, "Index error: invalid page number");
  // Same session as the cached add: its cached amount is current, so no tree read is needed.
  if (last_page_with_room_ >= 0 && last_page_session_ == session_id) {
    if (HasRoomFor(last_page_amount_, 1)) {
      *page_no = last_page_with_room_;
      return true;
    }
  } else if (last_page_with_room_ >= 0) {
    KeyPath path;
    int32_t amount = 0;
    if (FindAmount(session_id, last_page_with_room_, &amount, &path) && HasRoomFor(amount, 1)) {
      *page_no = last_page_with_room_;
      return true;
    }
  }
  // Returns false without searching until DeleteRecord or ForgetFullPages clears the flag.
  if (outer_pages_full_) return false;
  if (FindPageWithRoom(session_id, 1, page_no)) return true;
  outer_pages_full_ = true;
  return false;
}

void BTreeRecordPageIndex::AddRecord(int32_t session_id, int32_t page_no, int32_t add_count) {
  RequireRoot(20108, "Index error: invalid page number");
  KeyPath path;
  int32_t amount = 0;
  bool listed = FindAmount(session_id, page_no, &amount, &path);
  // An unlisted page skips this check and starts at `add_count`, which SetAmount still limits to
  // 65535.
  if (listed && !HasRoomFor(amount, add_count)) {
    throw Exception(20106, "Cannot add data item to page. Page is full");
  }
  // Example: listed with 10 and `add_count` 1 gives 11; unlisted gives 1.
  const int32_t new_amount = listed ? amount + add_count : add_count;
  SetAmount(session_id, path, page_no, amount, new_amount, listed);
  // The cache now holds the page's amount as this session left it, for the fast path in
  // FindPageForNewRecord.
  last_page_with_room_ = page_no;
  last_page_session_ = session_id;
  last_page_amount_ = new_amount;
}

void BTreeRecordPageIndex::DeleteRecord(int32_t session_id, int32_t page_no,
                                        int32_t new_item_count) {
  RequireRoot(20109, "Index error: invalid page number");
  KeyPath path;
  int32_t amount = 0;
  if (!FindAmount(session_id, page_no, &amount, &path)) {
    throw Exception(20111, "Invalid page number");
  }
  // The count replaces the amount rather than being subtracted from it; 0 removes the page's
  // entry.
  SetAmount(session_id, path, page_no, amount, new_item_count, true);
  outer_pages_full_ = false;
  // The cached amount is now stale; kNoSession makes the next search read the entry again instead
  // of trusting it.
  if (page_no == last_page_with_room_) last_page_session_ = kNoSession;
}

bool BTreeRecordPageIndex::ListsPage(int32_t session_id, int32_t page_no, int32_t* record_count) {
  RequireRoot(20110, "Index error: invalid page number");
  KeyPath path;
  int32_t amount = 0;
  if (!FindAmount(session_id, page_no, &amount, &path)) return false;
  if (record_count) *record_count = amount;
  return true;
}

bool BTreeRecordPageIndex::GetFirstRecordPage(int32_t session_id, int32_t* page_no) {
  RequireRoot(20110, "Index error: invalid page number");
  KeyPath path;
  // ListedPageAt always returns true, so false here means only that the directory is empty.
  return tree_.GetFirstPosition(session_id, &path) &&
         ListedPageAt(session_id, path, page_no, nullptr);
}

bool BTreeRecordPageIndex::GetLastRecordPage(int32_t session_id, int32_t* page_no) {
  RequireRoot(20110, "Index error: invalid page number");
  KeyPath path;
  return tree_.GetLastPosition(session_id, &path) &&
         ListedPageAt(session_id, path, page_no, nullptr);
}

// The current page must be listed (else 20104). Returns false at the last page; the prior variant
// does the same at the first page with 20105.
bool BTreeRecordPageIndex::GetNextRecordPage(int32_t session_id, int32_t current_page_no,
                                             int32_t* page_no) {
  RequireRoot(20110, "Index error: invalid page number");
  KeyPath path;
  int32_t amount = 0;
  if (!FindAmount(session_id, current_page_no, &amount, &path)) {
    throw Exception(20104, "Invalid page number");
  }
  return tree_.Next(session_id, &path) && ListedPageAt(session_id, path, page_no, nullptr);
}

bool BTreeRecordPageIndex::GetPriorRecordPage(int32_t session_id, int32_t current_page_no,
                                              int32_t* page_no) {
  RequireRoot(20110, "Index error: invalid page number");
  KeyPath path;
  int32_t amount = 0;
  if (!FindAmount(session_id, current_page_no, &amount, &path)) {
    throw Exception(20105, "Invalid page number");
  }
  return tree_.Prior(session_id, &path) && ListedPageAt(session_id, path, page_no, nullptr);
}

// Walks the pages in key order, summing their amounts. Example: amounts 5 and 3 with `rec_no` 6:
// the first page gives 5 > 6 false, before 5; then 5+3 > 6, so the second page with
// `rec_no_on_page` 1.
void BTreeRecordPageIndex::GetRecordByRecNo(int32_t session_id, int64_t rec_no, int32_t* page_no,
                                            int32_t* rec_no_on_page) {
  RequireRoot(20110, "Index error: invalid page number");
  KeyPath path;
  int64_t before = 0;
  if (rec_no >= 0) {
    for (bool ok = tree_.GetFirstPosition(session_id, &path); ok;
         ok = tree_.Next(session_id, &path)) {
      int32_t page = 0;
      int32_t amount = 0;
      ListedPageAt(session_id, path, &page, &amount);
      if (before + amount > rec_no) {
        *page_no = page;
        *rec_no_on_page = static_cast<int32_t>(rec_no - before);
        return;
      }
      before += amount;
    }
  }
  // Reached for a negative `rec_no`, or one at or beyond the total of all amounts.
  throw Exception(20113, "Cannot set RecNo greater than RecordCount");
}

// Inverse walk: the sum of the amounts of the pages before `page_no`, plus `rec_no_on_page` added
// as given.
void BTreeRecordPageIndex::GetRecNoByRecord(int32_t session_id, int32_t page_no,
                                            int32_t rec_no_on_page, int64_t* rec_no) {
  RequireRoot(20110, "Index error: invalid page number");
  KeyPath path;
  int64_t before = 0;
  for (bool ok = tree_.GetFirstPosition(session_id, &path); ok;
       ok = tree_.Next(session_id, &path)) {
    int32_t page = 0;
    int32_t amount = 0;
    ListedPageAt(session_id, path, &page, &amount);
    if (page == page_no) {
      *rec_no = before + rec_no_on_page;
      return;
    }
    before += amount;
  }
  throw Exception(20114, "Invalid page number");
}

void BTreeRecordPageIndex::Validate(int32_t session_id, int64_t stored_record_count) {
  RequireRoot(20110, "Index error: invalid page number");
  KeyPath path;
  int64_t total = 0;
  for (bool ok = tree_.GetFirstPosition(session_id, &path); ok;
       ok = tree_.Next(session_id, &path)) {
    int32_t page = 0;
    int32_t amount = 0;
    // Every entry is read, so the cost grows with the number of listed pages.
    ListedPageAt(session_id, path, &page, &amount);
    total += amount;
  }
  if (total != stored_record_count) {
    // Both totals go into the message so the mismatch can be seen.
    throw Exception(20292,
                    "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                    "MostUpdated.RecordCount=%d",
                    {total, stored_record_count});
  }
}

// ---- BLOB pages ----

bool BTreeBlobPageIndex::FindPageForNewBlob(int32_t session_id, int32_t blob_size,
                                            int32_t* page_no) {
  // Unlike the record directory there is no cache: each call scans the outer leaves for
  // `blob_size` bytes.
  RequireRoot(20118, "Index error: invalid page number");
  return FindPageWithRoom(session_id, blob_size, page_no);
}

void BTreeBlobPageIndex::AddBlob(int32_t session_id, int32_t blob_size, int32_t page_no) {
  RequireRoot(20118, "Index error: invalid page number");
  KeyPath path;
  int32_t amount = 0;
  bool listed = FindAmount(session_id, page_no, &amount, &path);
  // BLOB room is byte-based: amount plus `blob_size` must stay below the page data size minus 2,
  // computed in 64 bits.
  if (listed && !HasRoomFor(amount, blob_size)) {
    throw Exception(20106, "Cannot add data item to page. Page is full");
  }
  // A `blob_size` of 0 on an unlisted page leaves the directory unchanged.
  SetAmount(session_id, path, page_no, amount, listed ? amount + blob_size : blob_size, listed);
}

void BTreeBlobPageIndex::DeleteBlob(int32_t session_id, int32_t blob_size, int32_t page_no) {
  RequireRoot(20118, "Index error: invalid page number");
  KeyPath path;
  int32_t amount = 0;
  if (!FindAmount(session_id, page_no, &amount, &path)) {
    throw Exception(20111, "Invalid page number");
  }
  if (amount == 0) throw Exception(20112, "Index error: page is empty");
  // Computed in 64 bits. Example: amount 100 and `blob_size` 150 give -50 and raise 20112; exactly
  // 100 gives 0, which removes the entry.
  int64_t rest = int64_t{amount} - blob_size;
  if (rest < 0) throw Exception(20112, "Index error: page is empty");
  SetAmount(session_id, path, page_no, amount, static_cast<int32_t>(rest), true);
}

int32_t BTreeBlobPageIndex::GetBlobPageAllocatedSpace(int32_t session_id, int32_t page_no) {
  RequireRoot(20118, "Index error: invalid page number");
  KeyPath path;
  int32_t amount = 0;
  // -1 marks an unlisted page, since a listed page's amount is never negative.
  return FindAmount(session_id, page_no, &amount, &path) ? amount : -1;
}

}  // namespace vov
