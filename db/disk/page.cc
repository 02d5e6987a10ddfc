/*
 * Manages one page's image and reads and writes the fields of its disk header. A page either owns
 * buffer_ or borrows an image the store keeps. Every header setter calls OwnImage before writing,
 * so a borrowed image is copied before it can change. Per-session table stamps sit in a vector
 * indexed by session id + 2. When kReuseFreedObjects is set, Page objects are allocated from a
 * mutex-guarded pool of 64-byte-aligned slots that is never freed.
 */
#include "db/disk/page.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "db/disk/disk_constants.h"
#include "db/disk/page_manager.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "db/platform/object_reuse.h"

namespace vov {

namespace page_header {
// Only the page-number half of the record identifier is set to -1: the item number after it stays
// 0 from the memset.
void Init(uint8_t* header) {
  std::memset(header, 0, kDiskPageHeaderSize);
  std::memcpy(header + kSignature, kPageSignature, 4);
  StoreLE<int32_t>(header + kNextPageNo, -1);
  StoreLE<int32_t>(header + kObjectID, -1);
  StoreLE<int32_t>(header + kRecordID, -1);
}
}  // namespace page_header

std::string GetPageTypeName(uint16_t code) {
  static const char* const kNames[] = {"Unknown Page",
                                       "Empty Page",
                                       "EAM Page",
                                       "PFS Page",
                                       "FileSystemDirectory Page",
                                       "ActiveSessionList Page",
                                       "TableList Page",
                                       "TableLocks Page",
                                       "TableMetaData Page",
                                       "TableMostUpdated Page",
                                       "TableRecord Page",
                                       "TableBlob Page",
                                       "TableIndex Page"};
  // The names cover codes 0 to 12, so any higher code would index past the array.
  if (code > 12) throw Exception(30382, "Unknown Page Type: (%d)", {int64_t{code}});
  return kNames[code];
}

void CheckPageType(uint16_t found, uint16_t expected, int32_t error_code) {
  if (found == expected) return;
  // A damaged page may carry any number: name it without letting the name lookup raise instead.
  auto name = [](uint16_t code) {
    return code > 12 ? Format("Unknown Page Type: (%d)", {int64_t{code}}) : GetPageTypeName(code);
  };
  throw Exception(error_code, "Wrong page type. Found '%s', but expecting: '%s'",
                  {name(found), name(expected)});
}

namespace {

// Blocks of page objects with a free list through the released ones. Blocks are kept for the
// life of the process: page objects are recycled by every manager, so few are ever allocated.
class PageObjectPool {
 public:
  void* Take(size_t size) {
    // Allocations of any other size, such as a larger derived class, go to the global heap. The
    // sized delete receives the same size, so Give routes them back the same way.
    if (size != sizeof(Page)) return ::operator new(size);
    std::lock_guard<std::mutex> hold(mutex_);
    // New blocks are added only when the free list is empty; otherwise its head is taken.
    if (!free_) AddBlock();
    FreeObject* object = free_;
    free_ = object->next;
    return object;
  }
  void Give(void* object, size_t size) {
    if (size != sizeof(Page)) return ::operator delete(object);
    std::lock_guard<std::mutex> hold(mutex_);
    auto* released = static_cast<FreeObject*>(object);
    released->next = free_;
    free_ = released;
  }

 private:
  struct FreeObject {
    FreeObject* next;
  };
  static constexpr size_t kObjectsPerBlock = 64;

  void AddBlock() {
    auto block = std::make_unique<Slot[]>(kObjectsPerBlock);
    // Slots are pushed from last to first, so free_ ends at block[0] and Take hands slots out in
    // address order.
    for (size_t i = kObjectsPerBlock; i-- > 0;) {
      auto* object = reinterpret_cast<FreeObject*>(&block[i]);
      object->next = free_;
      free_ = object;
    }
    // The pool keeps ownership of every block, so slots stay valid for as long as the pool exists.
    blocks_.push_back(std::move(block));
  }

  // A cache line's alignment keeps the leading fields of each object within one line.
  struct alignas(64) Slot {
    std::byte bytes[sizeof(Page)];
  };
  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot[]>> blocks_;
  FreeObject* free_ = nullptr;
};

PageObjectPool& Pool() {
  static PageObjectPool* pool = new PageObjectPool;  // never destroyed: pages may outlive statics
  return *pool;
}

}  // namespace

void* Page::operator new(size_t size) {
  // Both operators test the same constant, so an object always goes back the way it was allocated.
  return kReuseFreedObjects ? Pool().Take(size) : ::operator new(size);
}
void Page::operator delete(void* object, size_t size) noexcept {
  if (kReuseFreedObjects) {
    Pool().Give(object, size);
  } else {
    ::operator delete(object);
  }
}

Page::Page(PageManager* page_manager) : page_manager_(page_manager) {}

void Page::AllocPageBuffer() {
  // Any borrow is dropped without a copy, and the page starts from a zeroed image. The header is
  // set up only when the manager's header is large enough to hold a disk header.
  borrowed_ = nullptr;
  buffer_.assign(PageSize(), 0);
  if (HeaderSize() >= kDiskPageHeaderSize) page_header::Init(buffer_.data());
}

void Page::ClearPageBuffer() {
  if (borrowed_) {
    // A borrowed image is never written: clearing builds an owned, zeroed buffer of the borrowed
    // size instead.
    buffer_.assign(borrowed_size_, 0);
    borrowed_ = nullptr;
    return;
  }
  std::fill(buffer_.begin(), buffer_.end(), 0);
}

void Page::FreeAndNilPageBuffer() {
  borrowed_ = nullptr;
  buffer_.clear();
  // shrink_to_fit gives the memory back, not just the size.
  buffer_.shrink_to_fit();
}

void Page::BorrowImage(uint8_t* image, size_t size) {
  buffer_.clear();
  // The page's own buffer is released; reads then go to the store's image until OwnImage copies
  // it.
  buffer_.shrink_to_fit();
  borrowed_ = image;
  borrowed_size_ = size;
}

void Page::OwnBorrowedImage() {
  buffer_.assign(borrowed_, borrowed_ + borrowed_size_);
  borrowed_ = nullptr;
}

void Page::EnlargePageBuffer(size_t new_size) {
  // The copy comes first so that the growth happens on an owned buffer. The new bytes are zero,
  // and shrinking below a page is refused.
  OwnImage();
  if (buffer_.empty()) throw Exception(20038, "Invalid page buffer. Buffer is Nil");
  if (new_size < PageSize()) throw Exception(20039, "Invalid page modification");
  buffer_.resize(new_size, 0);
}

void Page::Reset() {
  page_no_ = -1;
  is_dirty_ = false;
  use_count_ = 0;
  parent_list_ = nullptr;
  session_id_ = -1;
  reloaded_ = false;
  superseded_ = false;
  stored_page_type_ = 0;
  encryption_enabled_ = true;
  table_states_.clear();
  borrowed_ = nullptr;
  // A buffer is kept for reuse only at exactly one page size. One enlarged for a split is cleared,
  // so reused pages do not carry extra room.
  if (buffer_.size() != PageSize()) buffer_.clear();
}

void Page::Synchronize() { page_manager_->SynchronizePage(*this); }

bool Page::GetTableState(int32_t session_id, TableStamp* stamp) const {
  size_t index = static_cast<size_t>(session_id + 2);
  // The index maps session ids -2 and -1 to slots 0 and 1, and session 5 to slot 7. A slot that
  // was never set, or lies beyond the vector, answers false.
  if (session_id < -2 || index >= table_states_.size() || !table_states_[index].assigned) {
    return false;
  }
  *stamp = table_states_[index].stamp;
  return true;
}

void Page::SetTableState(int32_t session_id, const TableStamp& stamp) {
  if (session_id < -2) return;
  size_t index = static_cast<size_t>(session_id + 2);
  // Growing the vector adds unassigned slots for the sessions in between.
  if (index >= table_states_.size()) table_states_.resize(index + 1);
  table_states_[index] = {stamp, true};
}

// The non-const Buffer() copies a borrowed image, so writing through Data() never touches the
// store's image.
uint8_t* Page::Data() { return Buffer() + HeaderSize(); }
const uint8_t* Page::Data() const { return Buffer() + HeaderSize(); }
uint16_t Page::DataSize() const { return page_manager_->PageDataSize(); }
uint16_t Page::PageSize() const { return page_manager_->PageSize(); }
uint16_t Page::HeaderSize() const { return page_manager_->PageHeaderSize(); }

uint16_t Page::GetPageType() const {
  // The const Buffer() is used here, so reading the type from a borrowed image does not copy it.
  return LoadLE<uint16_t>(Buffer() + page_header::kPageType);
}
void Page::SetPageType(uint16_t type) {
  OwnImage();
  StoreLE<uint16_t>(Buffer() + page_header::kPageType, type);
}
int32_t Page::GetState() const { return LoadLE<int32_t>(Buffer() + page_header::kState); }
void Page::SetState(int32_t state) {
  OwnImage();
  StoreLE<int32_t>(Buffer() + page_header::kState, state);
}
int32_t Page::GetNextPageNo() const {
  return LoadLE<int32_t>(Buffer() + page_header::kNextPageNo);
}
void Page::SetNextPageNo(int32_t page_no) {
  OwnImage();
  StoreLE<int32_t>(Buffer() + page_header::kNextPageNo, page_no);
}
int32_t Page::GetObjectID() const {
  return LoadLE<int32_t>(Buffer() + page_header::kObjectID);
}
void Page::SetObjectID(int32_t id) {
  OwnImage();
  StoreLE<int32_t>(Buffer() + page_header::kObjectID, id);
}
int32_t Page::GetRecordPageNo() const {
  return LoadLE<int32_t>(Buffer() + page_header::kRecordID);
}
uint16_t Page::GetRecordItemNo() const {
  // The item number is the 2 bytes after the 4-byte page number: bytes 30–31, ending where
  // kReserved begins.
  return LoadLE<uint16_t>(Buffer() + page_header::kRecordID + 4);
}
void Page::SetRecordID(int32_t page_no, uint16_t item_no) {
  OwnImage();
  StoreLE<int32_t>(Buffer() + page_header::kRecordID, page_no);
  StoreLE<uint16_t>(Buffer() + page_header::kRecordID + 4, item_no);
}

}  // namespace vov
