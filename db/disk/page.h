#pragma once
// One page image of a page manager, its typed views, and the fields of the 40-byte disk page
// header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vov {

class PageManager;
class SortedPageList;

// Fields of the disk page header inside a raw page buffer.
namespace page_header {
inline constexpr int kSignature = 0;
inline constexpr int kState = 4;
inline constexpr int kPageType = 8;
inline constexpr int kNextPageNo = 10;
inline constexpr int kCRC32 = 14;
inline constexpr int kCRCType = 18;
inline constexpr int kHashType = 19;
inline constexpr int kCipherype = 20;
inline constexpr int kMACType = 21;
inline constexpr int kObjectID = 22;
inline constexpr int kRecordID = 26;  // page number, then item number
inline constexpr int kReserved = 32;

// A fresh header: "VOVP", state 0, type 0, no next page, no owner, zero elsewhere.
void Init(uint8_t* header);
}  // namespace page_header

// What a session checked a cached page under: the table it was working with and that table's
// state then. Table states come from a sequence of the whole file (DiskPageManager::
// GetNextTableState), so one stamp never stands for two different contents of a table.
struct TableStamp {
  int32_t table_id = 0;
  int32_t table_state = -1;
  bool operator==(const TableStamp&) const = default;
};

// The name of a page type in messages; codes above 12 raise 30382.
std::string GetPageTypeName(uint16_t code);
// Raises `error_code` with both names unless the types agree.
void CheckPageType(uint16_t found, uint16_t expected, int32_t error_code);

class Page {
 public:
  // `page_manager` must outlive the page.
  explicit Page(PageManager* page_manager);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  // Page objects are kept together in blocks of their own, away from the page images, so that
  // the fields every cached get and put reads share cache lines and memory pages.
  static void* operator new(size_t size);
  static void operator delete(void* object, size_t size) noexcept;

  void AllocPageBuffer();
  void ClearPageBuffer();
  void FreeAndNilPageBuffer();
  // Grows the image beyond the page for work that needs room while splitting it.
  void EnlargePageBuffer(size_t new_size);
  // Multi-user re-check of the cached image against the file.
  void Synchronize();
  // Forgets everything but the buffer, for reuse as another page.
  void Reset();

  bool GetTableState(int32_t session_id, TableStamp* stamp) const;
  void SetTableState(int32_t session_id, const TableStamp& stamp);

  PageManager* GetPageManager() const { return page_manager_; }
  int32_t PageNo() const { return page_no_; }
  void SetPageNo(int32_t page_no) { page_no_ = page_no; }
  bool HasBuffer() const { return borrowed_ != nullptr || !buffer_.empty(); }
  // A writable image: a borrowed one is copied first (see BorrowImage).
  uint8_t* Buffer() {
    OwnImage();
    return buffer_.data();
  }
  const uint8_t* Buffer() const { return borrowed_ ? borrowed_ : buffer_.data(); }
  size_t BufferSize() const { return borrowed_ ? borrowed_size_ : buffer_.size(); }
  // Reads through the const Buffer() go straight to an image the store keeps (`size` bytes);
  // the first non-const Buffer(), Data() or header change copies it, so the stored image stays
  // the committed one. The page's own buffer is let go meanwhile.
  void BorrowImage(uint8_t* image, size_t size);
  bool BorrowsImage() const { return borrowed_ != nullptr; }
  // Ends a borrow with a copy of the image the page may change; nothing happens otherwise.
  void OwnImage() {
    if (borrowed_) OwnBorrowedImage();
  }
  uint8_t* Data();
  const uint8_t* Data() const;
  uint16_t DataSize() const;
  uint16_t PageSize() const;
  uint16_t HeaderSize() const;

  bool IsDirty() const { return is_dirty_; }
  void SetDirty(bool dirty) { is_dirty_ = dirty; }
  int32_t UseCount() const { return use_count_; }
  void SetUseCount(int32_t count) { use_count_ = count; }
  int32_t SessionID() const { return session_id_; }
  void SetSessionID(int32_t id) { session_id_ = id; }
  bool Reloaded() const { return reloaded_; }
  void SetReloaded(bool reloaded) { reloaded_ = reloaded; }
  // The store holds a newer image, committed while this one was held: once released it is
  // dropped rather than served again.
  bool Superseded() const { return superseded_; }
  void SetSuperseded(bool superseded) { superseded_ = superseded; }
  bool EncryptionEnabled() const { return encryption_enabled_; }
  void SetEncryptionEnabled(bool enabled) { encryption_enabled_ = enabled; }
  SortedPageList* ParentList() const { return parent_list_; }

  // The header type of the image as last read from or written to the store: the cache checks
  // requests against it without touching the image.
  uint16_t StoredPageType() const { return stored_page_type_; }
  void SetStoredPageType(uint16_t type) { stored_page_type_ = type; }

  // Header fields (disk pages only).
  uint16_t GetPageType() const;
  void SetPageType(uint16_t type);
  int32_t GetState() const;
  void SetState(int32_t state);
  int32_t GetNextPageNo() const;
  void SetNextPageNo(int32_t page_no);
  int32_t GetObjectID() const;
  void SetObjectID(int32_t id);
  int32_t GetRecordPageNo() const;
  uint16_t GetRecordItemNo() const;
  void SetRecordID(int32_t page_no, uint16_t item_no);

 private:
  friend class SortedPageList;

  struct TableStateInfo {
    TableStamp stamp;
    bool assigned = false;
  };

  // What every cached get and put reads comes first, within one cache line.
  int32_t page_no_ = -1;
  int32_t use_count_ = 0;
  int32_t session_id_ = -1;
  uint16_t stored_page_type_ = 0;
  bool is_dirty_ = false;
  bool reloaded_ = false;
  bool superseded_ = false;
  bool encryption_enabled_ = true;
  SortedPageList* parent_list_ = nullptr;
  // Neighbours in the owning list's order of use, least recent first.
  Page* lru_prev_ = nullptr;
  Page* lru_next_ = nullptr;
  PageManager* page_manager_;
  void OwnBorrowedImage();

  std::vector<uint8_t> buffer_;  // header then data; may be longer than a page while splitting
  uint8_t* borrowed_ = nullptr;  // the store's image read in place of buffer_, when set
  size_t borrowed_size_ = 0;
  std::vector<TableStateInfo> table_states_;  // index: session id + 2
};

// A typed view over a page (a B-tree page is one); it does not own the page.
class PageController {
 public:
  explicit PageController(Page* page) : page_(page) {}

  Page* GetPage() const { return page_; }
  int32_t PageNo() const { return page_->PageNo(); }
  uint8_t* Buffer() { return page_->Buffer(); }
  uint8_t* Data() { return page_->Data(); }
  uint16_t DataSize() const { return page_->DataSize(); }
  bool IsDirty() const { return page_->IsDirty(); }
  void SetDirty(bool dirty) { page_->SetDirty(dirty); }
  int32_t UseCount() const { return page_->UseCount(); }
  PageManager* GetPageManager() const { return page_->GetPageManager(); }
  void EnlargePageBuffer(size_t new_size) { page_->EnlargePageBuffer(new_size); }

 protected:
  Page* page_;
};

}  // namespace vov
