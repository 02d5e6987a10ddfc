/*
 * Stores, loads and removes the BLOB values of a disk table, and ties them to record buffers
 * through caches kept by handle. ReadBlob and SetBlob attach a DiskBlobCache under a fresh handle
 * written into the record's slot. WriteBlob turns a modified cache into stored pages and detaches
 * it, while ClearBlobInRecordBuffer detaches without storing. StoreBlob takes the small path (an
 * entry on a shared page found through the B-tree page index) or the large path (pages of the
 * value's own, whose header locates a page list written after the data). LoadBlob and RemoveBlob
 * decode a reference, old-format item 255 included, and every page they touch passes BlobPage's
 * type, state and owner check.
 */
#include "db/tables/disk_blob_manager.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/engine/field_manager.h"
#include "db/engine/field_types.h"
#include "db/engine/meta_io.h"
#include "db/engine/record_layout.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

constexpr uint16_t kBlobPage = static_cast<uint16_t>(PageType::TableBlob);
// The list locator in a large value's first page: the list's page number at 22, its 2-byte offset
// within that page at 26 and the data page count at 28, ending exactly where the data starts.
constexpr int32_t kLocatorOffset = 22;
// Header layout of a large first page: item number at 0, num_blocks at 2, stored size at 6,
// uncompressed size at 14, then the locator at 22 up to 31.
constexpr int32_t kLargeDataOffset = 32;
// In old-format files this number may mean either a large value or small entry 255, so readers try
// both decodings.
constexpr uint16_t kOldLargeItemNo = 255;
constexpr int32_t kMetadataError = 20164;
constexpr int32_t kMaxValidPageState = 0x7FFFFFFD;

// Raised whenever a reference can be decoded neither as a small nor as a large value.
[[noreturn]] void RaiseNotFound() { throw Exception(20171, "Cannot find blob field"); }

}  // namespace

// table_id_ stays -1 until SetOwner, so pages added before that carry -1, which BlobPage accepts
// as any table's.
DiskBlobManager::DiskBlobManager(PageManager& page_manager, const BaseFieldManager& field_manager,
                                 bool old_format)
    : page_manager_(page_manager),
      field_manager_(field_manager),
      old_format_(old_format),
      blob_page_index_(std::make_unique<BTreeBlobPageIndex>(page_manager)) {}

DiskBlobManager::~DiskBlobManager() = default;

// The metadata holds only the page index's root page number, written by SaveMetadata with the same
// error code.
void DiskBlobManager::LoadMetadata(MetaReader& reader) {
  blob_page_index_->OpenIndex(reader.I32(kMetadataError));
}

void DiskBlobManager::SaveMetadata(MetaWriter& writer) const {
  writer.I32(blob_page_index_->RootPageNo(), kMetadataError);
}

void DiskBlobManager::CreateBlobPageIndex(int32_t session_id) {
  blob_page_index_->CreateIndex(session_id);
}

// The values go first, while the index is intact, because RemoveSmall reports each freed entry to
// it; a root page number of 0 or less means no index was ever created.
void DiskBlobManager::Empty(int32_t session_id, const RecordWalk& walk) {
  walk([&](uint8_t* record) { DeleteBlobs(session_id, record); });
  if (blob_page_index_->RootPageNo() > 0) blob_page_index_->EmptyIndex(session_id);
}

// Same as Empty, then the emptied index itself is dropped; without an index only the values are
// removed.
void DiskBlobManager::Delete(int32_t session_id, const RecordWalk& walk) {
  Empty(session_id, walk);
  if (blob_page_index_->RootPageNo() > 0) blob_page_index_->DropIndex(session_id);
}

// The range test comes first so Field() is never asked for a negative or too-large field number.
bool DiskBlobManager::IsBlobField(int32_t field_no) const {
  const FieldDefs& fields = field_manager_.GetFieldDefs();
  return field_no >= 0 && field_no < fields.DefCount() &&
         IsBlobBaseType(fields.Field(field_no)->BaseType());
}

// The slot starts at the field's MemoryOffset: the reference first, then the handle
// PageItemID::kStoredSize bytes further.
PageItemID DiskBlobManager::ReferenceOf(const uint8_t* record, int32_t field_no) const {
  return PageItemID::Load(record + field_manager_.GetFieldDefs().Field(field_no)->MemoryOffset());
}

void DiskBlobManager::SetReference(uint8_t* record, int32_t field_no, PageItemID reference) const {
  reference.Store(record + field_manager_.GetFieldDefs().Field(field_no)->MemoryOffset());
}

// A handle of 0 means no cache attached; real handles come from next_handle_, which starts at 1.
uint32_t DiskBlobManager::HandleOf(const uint8_t* record, int32_t field_no) const {
  return LoadLE<uint32_t>(record + field_manager_.GetFieldDefs().Field(field_no)->MemoryOffset() +
                          PageItemID::kStoredSize);
}

void DiskBlobManager::SetHandle(uint8_t* record, int32_t field_no, uint32_t handle) const {
  StoreLE<uint32_t>(record + field_manager_.GetFieldDefs().Field(field_no)->MemoryOffset() +
                        PageItemID::kStoredSize,
                    handle);
}

// Nothing happens when a cache is already attached, so a value set by SetBlob is not replaced by
// the stored one; LoadBlob throws before any handle is written, leaving the record as it was.
void DiskBlobManager::ReadBlob(int32_t session_id, uint8_t* record, int32_t field_no) {
  if (!IsBlobField(field_no) || HandleOf(record, field_no) != 0) return;
  PageItemID reference = ReferenceOf(record, field_no);
  if (!HasValue(reference)) return;
  DiskBlobCache cache;
  cache.blob = LoadBlob(session_id, reference);
  uint32_t handle = next_handle_++;
  caches_.emplace(handle, std::move(cache));
  SetHandle(record, field_no, handle);
}

const DiskBlobCache* DiskBlobManager::AttachedCache(const uint8_t* record, int32_t field_no) const {
  auto it = caches_.find(HandleOf(record, field_no));
  return it == caches_.end() ? nullptr : &it->second;
}

// The previous cache, modified or not, is dropped first so its entry does not stay in caches_; an
// empty byte vector marks the field null.
void DiskBlobManager::SetBlob(uint8_t* record, int32_t field_no, StoredBlob blob) {
  ClearBlobInRecordBuffer(record, field_no, true);
  const bool empty = blob.bytes.empty();
  DiskBlobCache cache;
  cache.blob = std::move(blob);
  cache.modified = true;
  uint32_t handle = next_handle_++;
  caches_.emplace(handle, std::move(cache));
  SetHandle(record, field_no, handle);
  SetFieldNull(empty, field_no, record);
}

// Caches that are not modified, such as those ReadBlob attached, are left attached; the old stored
// value's pages are freed before the new value is stored.
void DiskBlobManager::WriteBlob(int32_t session_id, uint8_t* record, int32_t field_no) {
  auto it = caches_.find(HandleOf(record, field_no));
  if (it == caches_.end() || !it->second.modified) return;
  PageItemID old_reference = ReferenceOf(record, field_no);
  if (HasValue(old_reference)) RemoveBlob(session_id, old_reference);
  // A value whose uncompressed size is 0 is stored as none: {-1, 0xFFFF}, which HasValue reads as
  // no value.
  PageItemID reference{-1, kLargeItemNo};
  if (it->second.blob.uncompressed_size > 0) reference = StoreBlob(session_id, it->second.blob);
  SetReference(record, field_no, reference);
  // Afterwards the slot holds only the reference again, with handle 0.
  caches_.erase(it);
  SetHandle(record, field_no, 0);
}

void DiskBlobManager::WriteBlobs(int32_t session_id, uint8_t* record) {
  for (int32_t i = 0; i < field_manager_.GetFieldDefs().DefCount(); ++i) {
    if (IsBlobField(i)) WriteBlob(session_id, record, i);
  }
}

// A field marked null is skipped even when its reference is set; any attached cache is left as it
// is.
void DiskBlobManager::DeleteBlob(int32_t session_id, uint8_t* record, int32_t field_no) {
  if (IsFieldNull(field_no, record)) return;
  PageItemID reference = ReferenceOf(record, field_no);
  if (!HasValue(reference)) return;
  RemoveBlob(session_id, reference);
  SetReference(record, field_no, PageItemID{-1, kLargeItemNo});
}

void DiskBlobManager::DeleteBlobs(int32_t session_id, uint8_t* record) {
  for (int32_t i = 0; i < field_manager_.GetFieldDefs().DefCount(); ++i) {
    if (IsBlobField(i)) DeleteBlob(session_id, record, i);
  }
}

// An unknown handle, 0 or stale, is reset to 0; without force_clear a modified cache stays
// attached so its pending bytes are kept.
void DiskBlobManager::ClearBlobInRecordBuffer(uint8_t* record, int32_t field_no, bool force_clear) {
  auto it = caches_.find(HandleOf(record, field_no));
  if (it == caches_.end()) {
    SetHandle(record, field_no, 0);
    return;
  }
  if (it->second.modified && !force_clear) return;
  caches_.erase(it);
  SetHandle(record, field_no, 0);
}

void DiskBlobManager::ClearBlobsInRecordBuffer(uint8_t* record) {
  for (int32_t i = 0; i < field_manager_.GetFieldDefs().DefCount(); ++i) {
    if (IsBlobField(i)) ClearBlobInRecordBuffer(record, i, true);
  }
}

void DiskBlobManager::CheckCachesReleased() const {
  if (!caches_.empty()) throw Exception(20150, "Blob cache not released");
}

// The page is fetched with any type, so the check below is what refuses a wrong type, a state
// above kMaxValidPageState or a page stamped with another table's identifier.
PageUse DiskBlobManager::BlobPage(int32_t session_id, int32_t page_no) {
  PageUse page = PageUse::Get(page_manager_, session_id, page_no, kAnyPageType);
  // Pages written before BLOB pages carried their table's identifier hold -1 there.
  const int32_t owner = page->GetObjectID();
  if (page->GetPageType() != kBlobPage || page->GetState() > kMaxValidPageState ||
      (owner != -1 && owner != table_id_)) {
    throw Exception(20153,
                    "Invalid page type. Possible data corruption. Page No: %d of table '%s' is "
                    "not one of its BLOB pages (type %d, table identifier %d)",
                    {int64_t{page_no}, table_name_ ? *table_name_ : std::string(),
                     int64_t{page->GetPageType()}, int64_t{owner}});
  }
  return page;
}

// The whole data area is zeroed and stamped with table_id_, so unused header and list bytes read
// as zeros.
PageUse DiskBlobManager::NewBlobPage(int32_t session_id) {
  PageUse page = PageUse::Add(page_manager_, session_id, kBlobPage);
  std::memset(page->Data(), 0, page->DataSize());
  page->SetObjectID(table_id_);
  return page;
}

// With a page data size of 4096, a 4071-byte value goes small (4071 + 24 = 4095 < 4096) and a
// 4072-byte value goes large.
PageItemID DiskBlobManager::StoreBlob(int32_t session_id, const StoredBlob& blob) {
  return IsSmall(static_cast<int64_t>(blob.bytes.size())) ? StoreSmall(session_id, blob)
                                                          : StoreLarge(session_id, blob);
}

// needed counts the entry header as well; the index either finds a page with that much room or a
// new page is added.
PageItemID DiskBlobManager::StoreSmall(int32_t session_id, const StoredBlob& blob) {
  const int32_t needed = static_cast<int32_t>(blob.bytes.size()) + kBlobHeaderSize;
  int32_t page_no = -1;
  PageUse page;
  if (blob_page_index_->FindPageForNewBlob(session_id, needed, &page_no)) {
    page = BlobPage(session_id, page_no);
  } else {
    page = NewBlobPage(session_id);
    page_no = page->PageNo();
  }
  SmallBlobPage view(*page);
  int32_t allocated = blob_page_index_->GetBlobPageAllocatedSpace(session_id, page_no);
  uint16_t item_no = view.AddBlob(blob, allocated);
  page->SetDirty(true);
  // The page is written and released before the index records the space the new entry uses.
  page.Reset();
  blob_page_index_->AddBlob(session_id, needed, page_no);
  return PageItemID{page_no, item_no};
}

// Example with data size 4096 and 10000 bytes: the first page takes 4064 from offset 32, the
// second 4096, the third 1840; the 12-byte list of the three pages then follows at offset 1840 of
// the third page, and the locator records that page, 1840 and 3.
PageItemID DiskBlobManager::StoreLarge(int32_t session_id, const StoredBlob& blob) {
  const int32_t data_size = page_manager_.PageDataSize();
  const int64_t size = static_cast<int64_t>(blob.bytes.size());
  PageUse first = NewBlobPage(session_id);
  const int32_t first_page = first->PageNo();
  std::vector<int32_t> pages{first_page};
  uint8_t* header = first->Data();
  StoreLE<uint16_t>(header, kLargeItemNo);
  StoreLE<int32_t>(header + 2, blob.num_blocks);
  StoreLE<int64_t>(header + 6, size);
  StoreLE<int64_t>(header + 14, blob.uncompressed_size);
  first->SetDirty(true);

  // The data: from offset 32 of the first page, then whole further pages.
  PageUse last;
  // A new data page is taken only while bytes remain, so an exact fit leaves offset at data_size
  // for the list code below.
  int32_t offset = kLargeDataOffset;
  int64_t written = 0;
  // current points into `first` or `last`, which keep those pages held; `last` is reassigned only
  // after current has moved to the new page.
  Page* current = first.get();
  while (written < size) {
    if (offset == data_size) {
      last = NewBlobPage(session_id);
      pages.push_back(last->PageNo());
      current = last.get();
      offset = 0;
    }
    // Each chunk fills what is left of the current page or ends the value, whichever comes first.
    int64_t chunk = std::min<int64_t>(size - written, data_size - offset);
    std::memcpy(current->Data() + offset, blob.bytes.data() + written, static_cast<size_t>(chunk));
    written += chunk;
    offset += static_cast<int32_t>(chunk);
  }
  // The page list: one byte stream that starts right after the data (on a new page only when
  // the last data page is full) and runs on through pages chained by their next-page number,
  // a page number split between two pages when it falls so.
  const int32_t data_page_count = static_cast<int32_t>(pages.size());
  // A new page for the list; `chained` when the list runs on from the current page.
  auto continue_list = [&](bool chained) {
    PageUse next = NewBlobPage(session_id);
    if (chained) current->SetNextPageNo(next->PageNo());
    current = next.get();
    last = std::move(next);
    offset = 0;
  };
  // A full last data page sends the list to a fresh page that is not chained, because the locator
  // names it directly.
  if (offset == data_size) continue_list(false);
  // The locator is written only after the data, since only then is the list's start known.
  StoreLE<int32_t>(header + kLocatorOffset, current->PageNo());
  StoreLE<uint16_t>(header + kLocatorOffset + 4, static_cast<uint16_t>(offset));
  // The count covers data pages only; LoadLarge finds further list pages through the next-page
  // chain.
  StoreLE<int32_t>(header + kLocatorOffset + 6, data_page_count);
  for (int32_t page_no : pages) {
    uint8_t bytes[4];
    StoreLE<int32_t>(bytes, page_no);
    // Bytes go one at a time so that a page number can straddle two list pages; each fresh list
    // page is chained from the one before it.
    for (uint8_t byte : bytes) {
      if (offset == data_size) continue_list(true);
      current->Data()[offset++] = byte;
    }
  }
  return PageItemID{first_page, kLargeItemNo};
}

// False when the page has no such entry; a page that is not a BLOB page of this table still throws
// from BlobPage.
bool DiskBlobManager::LoadSmall(int32_t session_id, PageItemID reference, StoredBlob* blob) {
  PageUse page = BlobPage(session_id, reference.page_no);
  return SmallBlobPage(*page).ReadBlob(reference.page_item_no, blob);
}

// False when the header or list is not a consistent large value; `pages` receives the data pages,
// then any list pages not already among them.
bool DiskBlobManager::LoadLarge(int32_t session_id, int32_t first_page, StoredBlob* blob,
                                std::vector<int32_t>* pages) {
  const int32_t data_size = page_manager_.PageDataSize();
  PageUse first = BlobPage(session_id, first_page);
  const uint8_t* header = first->Data();
  const int64_t size = LoadLE<int64_t>(header + 6);
  int32_t list_page = LoadLE<int32_t>(header + kLocatorOffset);
  int32_t offset = LoadLE<uint16_t>(header + kLocatorOffset + 4);
  const int32_t count = LoadLE<int32_t>(header + kLocatorOffset + 6);
  // The count and the size must agree before anything is read or allocated.
  const int64_t capacity = int64_t{count} * data_size - kLargeDataOffset;
  if (size < 0 || count < 1 || count > PageCountForReading(page_manager_) || size > capacity ||
      size <= capacity - data_size || offset > data_size) {
    return false;
  }
  blob->num_blocks = LoadLE<int32_t>(header + 2);
  blob->uncompressed_size = LoadLE<int64_t>(header + 14);
  // The first page is released before the list walk, which fetches it again if the list starts
  // there.
  first.Reset();
  std::vector<int32_t> data_pages;
  std::vector<int32_t> list_pages;
  // The list is one byte stream through its pages: a page number may start in one page and
  // end in the next.
  uint8_t entry[4] = {};
  int32_t filled = 0;
  while (static_cast<int32_t>(data_pages.size()) < count) {
    // A next-page number of 0 or less before all entries are read means the chain ends too early.
    if (list_page <= 0) return false;
    PageUse page = BlobPage(session_id, list_page);
    list_pages.push_back(list_page);
    for (; offset < data_size && static_cast<int32_t>(data_pages.size()) < count; ++offset) {
      entry[filled++] = page->Data()[offset];
      if (filled == 4) {
        data_pages.push_back(LoadLE<int32_t>(entry));
        filled = 0;
      }
    }
    list_page = page->GetNextPageNo();
    offset = 0;
  }
  // The first entry must be the value's own first page, which weeds out a small page misread as a
  // large header.
  if (data_pages.front() != first_page) return false;
  blob->bytes.resize(static_cast<size_t>(size));
  int64_t read = 0;
  for (size_t i = 0; i < data_pages.size() && read < size; ++i) {
    PageUse page = BlobPage(session_id, data_pages[i]);
    // Only the first page has the 32-byte header before its data; the last chunk stops at the
    // stored size.
    int32_t from = i == 0 ? kLargeDataOffset : 0;
    int64_t chunk = std::min<int64_t>(size - read, data_size - from);
    std::memcpy(blob->bytes.data() + read, page->Data() + from, static_cast<size_t>(chunk));
    read += chunk;
  }
  if (pages) {
    *pages = data_pages;
    for (int32_t p : list_pages) {
      if (std::find(pages->begin(), pages->end(), p) == pages->end()) pages->push_back(p);
    }
  }
  return true;
}

// Reads the bytes as a large header without checking the item number. With count 3 and data size
// 4096, sizes between 4097 and 12287 pass, a looser range than LoadLarge's.
bool DiskBlobManager::LooksLarge(int32_t session_id, int32_t page_no) {
  const int32_t data_size = page_manager_.PageDataSize();
  PageUse page = BlobPage(session_id, page_no);
  const int64_t size = LoadLE<int64_t>(page->Data() + 6);
  const int64_t count = LoadLE<int32_t>(page->Data() + kLocatorOffset + 6);
  return (count - 2) * data_size < size && size < count * data_size;
}

// 0xFFFF is only ever large. An old-format 255 that looks large is tried as large, then small; any
// other reference is tried as small, then, if it is an old-format 255, as large. Each fallback
// starts from an empty StoredBlob so fields of the failed try do not remain.
StoredBlob DiskBlobManager::LoadBlob(int32_t session_id, PageItemID reference) {
  StoredBlob blob;
  if (reference.page_item_no == kLargeItemNo) {
    if (!LoadLarge(session_id, reference.page_no, &blob, nullptr)) RaiseNotFound();
    return blob;
  }
  if (old_format_ && reference.page_item_no == kOldLargeItemNo &&
      LooksLarge(session_id, reference.page_no)) {
    if (LoadLarge(session_id, reference.page_no, &blob, nullptr)) return blob;
    blob = StoredBlob();
    if (!LoadSmall(session_id, reference, &blob)) RaiseNotFound();
    return blob;
  }
  if (LoadSmall(session_id, reference, &blob)) return blob;
  blob = StoredBlob();
  if (old_format_ && reference.page_item_no == kOldLargeItemNo &&
      LoadLarge(session_id, reference.page_no, &blob, nullptr)) {
    return blob;
  }
  RaiseNotFound();
}

// The freed space is reported to the index before a page left with no entries is removed from the
// file.
void DiskBlobManager::RemoveSmall(int32_t session_id, PageItemID reference) {
  PageUse page = BlobPage(session_id, reference.page_no);
  SmallBlobPage view(*page);
  int32_t freed = view.DeleteBlob(reference.page_item_no);
  page->SetDirty(true);
  bool emptied = view.BlobCount() == 0;
  page.Reset();
  blob_page_index_->DeleteBlob(session_id, freed, reference.page_no);
  if (emptied) page_manager_.RemovePage(session_id, reference.page_no);
}

// Decides large or small the same way LoadBlob does; a successful LoadLarge also collects the
// pages to free, and a plain 0xFFFF reference has them collected further down.
void DiskBlobManager::RemoveBlob(int32_t session_id, PageItemID reference) {
  std::vector<int32_t> pages;
  StoredBlob scratch;
  bool large = reference.page_item_no == kLargeItemNo;
  if (!large && old_format_ && reference.page_item_no == kOldLargeItemNo) {
    large = LooksLarge(session_id, reference.page_no) &&
            LoadLarge(session_id, reference.page_no, &scratch, &pages);
    if (!large) {
      StoredBlob small;
      large = !LoadSmall(session_id, reference, &small) &&
              LoadLarge(session_id, reference.page_no, &scratch, &pages);
    }
  }
  if (!large) {
    RemoveSmall(session_id, reference);
    return;
  }
  if (pages.empty() && !LoadLarge(session_id, reference.page_no, &scratch, &pages)) {
    RaiseNotFound();
  }
  // Every data and list page is freed; the page index is not touched here.
  for (int32_t page_no : pages) page_manager_.RemovePage(session_id, page_no);
}

}  // namespace vov
