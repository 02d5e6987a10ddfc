/*
 * Wraps the B-tree pages a page manager hands out in BTreePage objects, taken from a per-thread
 * pool of released ones, which give the page back when destroyed. GetIndexPage fetches a page and
 * rejects it when its header does not fit the tree; AddIndexPage makes a fresh one. The
 * controllers binary-search a page's entries: leaves break key ties on record references, nodes on
 * the first entry found down the child's leftmost path. Mutators take the page's own image before
 * writing and may grow its buffer beyond the page, which Overflow then reports for the caller to
 * split.
 */
#include "db/index/btree_page.h"

#include <cstring>

#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "db/platform/object_reuse.h"

namespace vov {
namespace {

// Released page objects of this thread, reused by the next page accesses: a descent holds a few
// pages at a time, so a few spares serve nearly every access.
struct SparePages {
  // Past 16 held objects, released pages go back to the global allocator.
  static constexpr int kLimit = 16;
  void* objects[kLimit];
  int count = 0;
  ~SparePages() {
    while (count > 0) ::operator delete(objects[--count]);
  }
};

// Per thread, so the pool needs no lock; its destructor frees what is left when the thread ends.
thread_local SparePages spare_pages;

// entry_no is -1 for a bad header and 0 for a page found empty where an entry was needed.
void RaiseDamaged(int32_t page_no, int32_t entry_no) {
  throw Exception(20028, "Index integrity error. PageNo=%d EntryNo=%d",
                  {int64_t{page_no}, int64_t{entry_no}});
}

}  // namespace

// ---- controllers ----

int BTreePageController::CompareWithEntry(bool may_use_full_keys, int32_t session_id,
                                          const uint8_t* key, const uint8_t* reference,
                                          int32_t position) {
  // Only a leaf's reference names a record; a node's reference is a child page number, so none is
  // passed.
  int c = page_->KeyRef().CompareShortKeys(
      key, page_->GetPKey(position), may_use_full_keys, session_id, nullptr,
      page_->IsLeaf() ? page_->GetPReference(position) : nullptr);
  if (c != 0 || reference == nullptr) return c;
  return CompareTie(session_id, key, reference, position);
}

int32_t BTreePageController::FindPosition(bool may_use_full_keys, int32_t session_id, FindMode mode,
                                          int* result, int32_t low_bound, const uint8_t* reference,
                                          const uint8_t* key) {
  const int32_t count = page_->EntryCount();
  if (count == 0) {
    *result = kPageEmpty;
    return 0;
  }
  int32_t low = low_bound;
  int32_t high = count - 1;
  while (low <= high) {
    int32_t middle = low + (high - low) / 2;
    int c = CompareWithEntry(may_use_full_keys, session_id, key, reference, middle);
    if (c < 0) {
      high = middle - 1;
    } else if (c > 0) {
      low = middle + 1;
    } else {
      *result = kPositionFound;
      // With a reference, the key and reference together match one entry, so no neighbour scan is
      // needed.
      if (mode == FindMode::AnyEqual || reference != nullptr) return middle;
      // Neighbours are compared as the search compared: a cut key that ties only on its kept
      // prefix is no equal.
      int32_t step = mode == FindMode::FirstEqual ? -1 : 1;
      // Keys [5,7,7,7,9], search 7: the first probe hits position 2; FirstEqual walks to 1,
      // LastEqual to 3. The walk never goes below low_bound.
      int32_t position = middle;
      while (position + step >= low_bound && position + step < count &&
             CompareWithEntry(may_use_full_keys, session_id, key, nullptr, position + step) == 0) {
        position += step;
      }
      return position;
    }
  }
  *result = kPositionNotFound;
  // low is where the key would go: keys [5,9], search 7 probes 0 (low becomes 1), then 1 (high
  // becomes 0), and returns 1.
  return low;
}

int32_t BTreeLeafController::ReferenceSize() const { return page_->KeyRef().ReferenceSize(); }

int BTreeLeafController::CompareTie(int32_t, const uint8_t*, const uint8_t* reference,
                                    int32_t position) {
  return BTreeKeyRef::CompareReferences(reference, page_->GetPReference(position), ReferenceSize());
}

int BTreeNodeController::CompareTie(int32_t session_id, const uint8_t* key,
                                    const uint8_t* reference, int32_t position) {
  BTreePagePtr child = BTreePage::GetIndexPage(page_->Manager(), page_->KeyRef(), session_id,
                                               page_->ChildPageNo(position));
  // Follows the first child down to a leaf; an empty page on that path cannot give a first entry
  // and is reported as damage.
  while (!child->IsLeaf()) {
    if (child->EntryCount() == 0) RaiseDamaged(child->PageNo(), 0);
    child = BTreePage::GetIndexPage(page_->Manager(), page_->KeyRef(), session_id,
                                    child->ChildPageNo(0));
  }
  if (child->EntryCount() == 0) RaiseDamaged(child->PageNo(), 0);
  BTreeKeyRef& key_ref = page_->KeyRef();
  // Full keys are always allowed here, since the leaf entry carries the record that a cut tie
  // needs.
  int c = key_ref.CompareShortKeys(key, child->GetPKey(0), true, session_id, nullptr,
                                   child->GetPReference(0));
  if (c != 0) return c;
  return BTreeKeyRef::CompareReferences(reference, child->GetPReference(0),
                                        key_ref.ReferenceSize());
}

// ---- page ----

BTreePage::BTreePage(PageManager& page_manager, BTreeKeyRef& key_ref, Page* page)
    : PageController(page),
      page_manager_(page_manager),
      key_ref_(key_ref),
      header_size_(page->HeaderSize()),
      data_size_(page->DataSize()),
      leaf_controller_(this),
      node_controller_(this) {}

// The page stays held for as long as this object lives.
BTreePage::~BTreePage() { page_manager_.PutPage(page_); }

void* BTreePage::operator new(size_t size) {
  // Only allocations of exactly a BTreePage's size come from, or go back to, the pool.
  if (kReuseFreedObjects && size == sizeof(BTreePage) && spare_pages.count > 0) {
    return spare_pages.objects[--spare_pages.count];
  }
  return ::operator new(size);
}

void BTreePage::operator delete(void* object, size_t size) noexcept {
  if (kReuseFreedObjects && size == sizeof(BTreePage) && spare_pages.count < SparePages::kLimit) {
    spare_pages.objects[spare_pages.count++] = object;
    return;
  }
  ::operator delete(object);
}

BTreePagePtr BTreePage::AddIndexPage(PageManager& page_manager, BTreeKeyRef& key_ref,
                                     int32_t session_id) {
  Page* page = page_manager.AddPage(session_id, kBTreePageType);
  BTreePagePtr result(new BTreePage(page_manager, key_ref, page));
  // Init takes the page's own image and sets the header; MarkDirty then ensures the new page is
  // written.
  result->Init();
  result->MarkDirty();
  return result;
}

BTreePagePtr BTreePage::GetIndexPage(PageManager& page_manager, BTreeKeyRef& key_ref,
                                     int32_t session_id, int32_t page_no) {
  // Rejects negatives such as the -1 that Init stores for a missing sibling.
  if (page_no < 0) throw Exception(20070, "Index error: invalid page number");
  Page* page = nullptr;
  try {
    page = page_manager.GetPage(session_id, page_no, kBTreePageType, true);
  } catch (const PageTypeError& e) {
    throw DamagedIndexPage(e, page_no, Format("type %d", {int64_t{e.FoundType()}}));
  }
  // Wrapped before Validate, so a throwing Validate still gives the page back through the
  // destructor.
  BTreePagePtr result(new BTreePage(page_manager, key_ref, page));
  try {
    result->Validate();
  } catch (const Exception& e) {
    throw DamagedIndexPage(e, page_no, "a B-tree header that does not fit the index");
  }
  return result;
}

void BTreePage::RemoveIndexPage(PageManager& page_manager, int32_t session_id, int32_t page_no) {
  page_manager.RemovePage(session_id, page_no);
}

void BTreePage::Validate() const {
  // Entries must use the tree's short key size without suffixes, both flags must be 0 or 1, and
  // every counted entry must lie inside the buffer after the page header.
  if (KeyPrefixSize() != key_ref_.ShortKeySize() || HasSuffixes() || Data()[0] > 1 ||
      Data()[1] > 1 ||
      static_cast<int64_t>(EntriesOffset()) + EntryBytes(EntryCount()) >
          static_cast<int64_t>(page_->BufferSize()) - page_->HeaderSize()) {
    RaiseDamaged(PageNo(), -1);
  }
}

void BTreePage::Init() {
  page_->OwnImage();
  std::memset(Data(), 0, kBTreeHeaderSize);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
}

void BTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetHasKeys(true);
  // Each key prefix holds a whole short key.
  SetKeyPrefixSize(static_cast<uint16_t>(key_ref_.ShortKeySize()));
}

int32_t BTreePage::LeftPageNo() const { return LoadLE<int32_t>(Data() + 2); }
void BTreePage::SetLeftPageNo(int32_t page_no) { StoreLE<int32_t>(WritableData() + 2, page_no); }
int32_t BTreePage::RightPageNo() const { return LoadLE<int32_t>(Data() + 6); }
void BTreePage::SetRightPageNo(int32_t page_no) { StoreLE<int32_t>(WritableData() + 6, page_no); }
void BTreePage::SetKeyPrefixSize(uint16_t size) { StoreLE<uint16_t>(WritableData() + 12, size); }
void BTreePage::SetEntryCount(uint16_t count) { StoreLE<uint16_t>(WritableData() + 14, count); }
void BTreePage::SetPagePrefixSize(uint16_t size) { StoreLE<uint16_t>(WritableData() + 16, size); }

int32_t BTreePage::ChildPageNo(int32_t position) const {
  return LoadLE<int32_t>(GetPReference(position));
}

void BTreePage::UpdateKey(int32_t position, const uint8_t* key) {
  page_->OwnImage();
  std::memcpy(GetPKey(position), key, KeyPrefixSize());
}

void BTreePage::UpdateReference(int32_t position, const uint8_t* reference) {
  page_->OwnImage();
  std::memcpy(GetPReference(position), reference, static_cast<size_t>(ReferenceSize()));
}

// For 8-byte keys, 6-byte leaf references, no suffixes or page prefix, ten entries need the page
// header plus 18 + 10 × 14 = 158 bytes.
void BTreePage::EnsureCapacity(int64_t count) {
  int64_t needed = int64_t{page_->HeaderSize()} + EntriesOffset() + EntryBytes(count);
  if (needed > static_cast<int64_t>(page_->BufferSize())) {
    EnlargePageBuffer(static_cast<size_t>(needed));
  }
}

void BTreePage::CopyFrom(const BTreePage& source, int32_t start_no, int32_t count) {
  page_->OwnImage();
  // The source's header, page prefix included, is copied, so its flags, siblings and entry layout
  // carry over before the count is set.
  std::memcpy(Data(), source.Data(), static_cast<size_t>(source.EntriesOffset()));
  EnsureCapacity(count);
  std::memcpy(GetPKey(0), source.GetPKey(start_no), static_cast<size_t>(EntryBytes(count)));
  SetEntryCount(static_cast<uint16_t>(count));
}

void BTreePage::AppendFrom(const BTreePage& source, int32_t start_no, int32_t count) {
  page_->OwnImage();
  int32_t old = EntryCount();
  EnsureCapacity(int64_t{old} + count);
  std::memcpy(GetPKey(old), source.GetPKey(start_no), static_cast<size_t>(EntryBytes(count)));
  SetEntryCount(static_cast<uint16_t>(old + count));
}

void BTreePage::InsertFrom(const BTreePage& source, int32_t start_no, int32_t count) {
  page_->OwnImage();
  int32_t old = EntryCount();
  EnsureCapacity(int64_t{old} + count);
  // memmove because the old entries and their new place overlap.
  std::memmove(GetPKey(count), GetPKey(0), static_cast<size_t>(EntryBytes(old)));
  std::memcpy(GetPKey(0), source.GetPKey(start_no), static_cast<size_t>(EntryBytes(count)));
  SetEntryCount(static_cast<uint16_t>(old + count));
}

void BTreePage::InsertEntry(const uint8_t* key, const uint8_t* reference, int32_t position) {
  page_->OwnImage();
  int32_t count = EntryCount();
  // EntryCount is stored in 16 bits, so 65535 entries is the limit.
  if (count == UINT16_MAX) throw Exception(20020, "Internal index error");
  EnsureCapacity(int64_t{count} + 1);
  // position equal to the count moves nothing and appends.
  std::memmove(GetPKey(position + 1), GetPKey(position),
               static_cast<size_t>(EntryBytes(count - position)));
  uint8_t* entry = GetPKey(position);
  // Zeroes the whole entry so suffix bytes, and key bytes when key is null, are zero.
  std::memset(entry, 0, static_cast<size_t>(EntrySize()));
  if (key) std::memcpy(entry, key, KeyPrefixSize());
  std::memcpy(entry + KeyPrefixSize(), reference, static_cast<size_t>(ReferenceSize()));
  SetEntryCount(static_cast<uint16_t>(count + 1));
}

void BTreePage::RemoveEntry(int32_t position) {
  page_->OwnImage();
  int32_t count = EntryCount();
  if (count == 0) throw Exception(20025, "Index error: page is empty");
  std::memmove(GetPKey(position), GetPKey(position + 1),
               static_cast<size_t>(EntryBytes(count - position - 1)));
  SetEntryCount(static_cast<uint16_t>(count - 1));
}

bool BTreePage::HasRoomForEntry() const {
  // Filling the data area exactly still counts as room.
  return EntryBytes(int64_t{EntryCount()} + 1) + EntriesOffset() <= DataSize();
}

// True only after InsertEntry grew the buffer past DataSize.
bool BTreePage::Overflow() const { return EntryBytes(EntryCount()) + EntriesOffset() > DataSize(); }

bool BTreePage::Underflow() const {
  // DataSize 4096, offset 18: half of 4078 is 2039; 145 entries of 14 bytes (2030) underflow, 146
  // (2044) do not.
  return EntryBytes(EntryCount()) < (int64_t{DataSize()} - EntriesOffset()) / 2;
}

bool BTreePage::FitsWith(const BTreePage& other) const {
  // Both pages' entries are counted at this page's entry size; the strict comparison leaves at
  // least one byte of the data area unused after a merge.
  return EntryBytes(int64_t{EntryCount()} + other.EntryCount()) + EntriesOffset() < DataSize();
}

}  // namespace vov
