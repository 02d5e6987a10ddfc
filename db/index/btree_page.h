#pragma once
// One B-tree page: an 18-byte header at the start of the page's data area, then the entries,
// each a key of KeyPrefixSize bytes followed by its reference (a leaf's record or amount, a
// node's child page number).
//
//   0 IsRoot  1 IsLeaf  2 LeftPageNo (i32)  6 RightPageNo (i32)  10 HasKeys  11 HasSuffixes
//   12 KeyPrefixSize (u16)  14 EntryCount (u16)  16 PagePrefixSize (u16)  18 page prefix

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "db/disk/page.h"
#include "db/disk/page_manager.h"
#include "db/index/btree_key_ref.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {

inline constexpr uint16_t kBTreePageType = 12;
inline constexpr int32_t kBTreeHeaderSize = 18;
inline constexpr int32_t kNodeReferenceSize = 4;
inline constexpr int32_t kSuffixPointerSize = 6;

// Results of FindPosition.
inline constexpr int kPositionFound = 1;
inline constexpr int kPositionNotFound = 2;
inline constexpr int kPageEmpty = 5;

enum class FindMode : uint8_t { FirstEqual = 0, LastEqual = 1, AnyEqual = 2 };

class BTreePage;

// The part of the page logic that differs between leaves and nodes: the size of a reference
// and how a tie of keys is broken against an entry when the search carries a reference.
class BTreePageController {
 public:
  explicit BTreePageController(BTreePage* page) : page_(page) {}
  virtual ~BTreePageController() = default;

  virtual int32_t ReferenceSize() const = 0;
  // Orders (key, reference) against entry `position` whose key compares equal to `key`.
  virtual int CompareTie(int32_t session_id, const uint8_t* key, const uint8_t* reference,
                         int32_t position) = 0;
  // Finds `key` (and `reference` when given) among entries low_bound .. EntryCount - 1. Sets
  // *result to kPositionFound, kPositionNotFound (the position is where the key would go) or
  // kPageEmpty.
  int32_t FindPosition(bool may_use_full_keys, int32_t session_id, FindMode mode, int* result,
                       int32_t low_bound, const uint8_t* reference, const uint8_t* key);

 protected:
  // key against entry `position`: keys first, then (with a reference) the tie-break; without
  // a reference a tie is 0.
  int CompareWithEntry(bool may_use_full_keys, int32_t session_id, const uint8_t* key,
                       const uint8_t* reference, int32_t position);

  BTreePage* page_;
};

class BTreeLeafController : public BTreePageController {
 public:
  using BTreePageController::BTreePageController;
  int32_t ReferenceSize() const override;
  int CompareTie(int32_t session_id, const uint8_t* key, const uint8_t* reference,
                 int32_t position) override;
};

class BTreeNodeController : public BTreePageController {
 public:
  using BTreePageController::BTreePageController;
  int32_t ReferenceSize() const override { return kNodeReferenceSize; }
  // Against the first entry of the child's subtree: separators only bound their children.
  int CompareTie(int32_t session_id, const uint8_t* key, const uint8_t* reference,
                 int32_t position) override;
};

// An index page that is not one: another type in its header (20153), or a B-tree header that
// does not fit the index (20028). The table the index belongs to names itself in the error it
// passes on; `Reason` says what was found.
class DamagedIndexPage : public Exception {
 public:
  DamagedIndexPage(const Exception& cause, int32_t page_no, std::string reason)
      : Exception(cause.NativeError(), cause.Text()),
        page_no_(page_no),
        reason_(std::move(reason)) {}
  int32_t PageNo() const { return page_no_; }
  const std::string& Reason() const { return reason_; }

 private:
  int32_t page_no_;
  std::string reason_;
};

class BTreePage : public PageController {
 public:
  // A new page of type 12, Init-ialised. The page manager and key reference must outlive the
  // page object; destroying it gives the page back (PutIndexPage).
  static std::unique_ptr<BTreePage> AddIndexPage(PageManager& page_manager, BTreeKeyRef& key_ref,
                                                 int32_t session_id);
  // Raises when the page is not a B-tree page of this key reference or its entries do not fit
  // it (a damaged page).
  static std::unique_ptr<BTreePage> GetIndexPage(PageManager& page_manager, BTreeKeyRef& key_ref,
                                                 int32_t session_id, int32_t page_no);
  static void RemoveIndexPage(PageManager& page_manager, int32_t session_id, int32_t page_no);
  ~BTreePage();
  BTreePage(const BTreePage&) = delete;
  BTreePage& operator=(const BTreePage&) = delete;

  void Init();
  void InitAsRoot();

  bool IsRoot() const { return Data()[0] != 0; }
  void SetIsRoot(bool v) { WritableData()[0] = v ? 1 : 0; }
  bool IsLeaf() const { return Data()[1] != 0; }
  void SetIsLeaf(bool v) { WritableData()[1] = v ? 1 : 0; }
  int32_t LeftPageNo() const;
  void SetLeftPageNo(int32_t page_no);
  int32_t RightPageNo() const;
  void SetRightPageNo(int32_t page_no);
  bool HasKeys() const { return Data()[10] != 0; }
  void SetHasKeys(bool v) { WritableData()[10] = v ? 1 : 0; }
  bool HasSuffixes() const { return Data()[11] != 0; }
  void SetHasSuffixes(bool v) { WritableData()[11] = v ? 1 : 0; }
  uint16_t KeyPrefixSize() const { return LoadLE<uint16_t>(Data() + 12); }
  void SetKeyPrefixSize(uint16_t size);
  uint16_t EntryCount() const { return LoadLE<uint16_t>(Data() + 14); }
  void SetEntryCount(uint16_t count);
  uint16_t PagePrefixSize() const { return LoadLE<uint16_t>(Data() + 16); }
  void SetPagePrefixSize(uint16_t size);

  // Both sizes without the controller's dispatch: they are needed for every entry touched.
  int32_t ReferenceSize() const { return IsLeaf() ? key_ref_.ReferenceSize() : kNodeReferenceSize; }
  int32_t EntrySize() const {
    return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? kSuffixPointerSize : 0);
  }
  // Bytes before the first entry.
  int32_t EntriesOffset() const { return kBTreeHeaderSize + PagePrefixSize(); }
  uint8_t* GetPKey(int32_t position) { return Data() + EntriesOffset() + EntryBytes(position); }
  const uint8_t* GetPKey(int32_t position) const {
    return Data() + EntriesOffset() + EntryBytes(position);
  }
  uint8_t* GetPReference(int32_t position) { return GetPKey(position) + KeyPrefixSize(); }
  const uint8_t* GetPReference(int32_t position) const {
    return GetPKey(position) + KeyPrefixSize();
  }
  // A node entry's child page.
  int32_t ChildPageNo(int32_t position) const;
  void UpdateKey(int32_t position, const uint8_t* key);
  void UpdateReference(int32_t position, const uint8_t* reference);

  // Entries start_no .. start_no + count - 1 of `source`: with its header (CopyFrom), after
  // this page's entries (AppendFrom) or before them (InsertFrom).
  void CopyFrom(const BTreePage& source, int32_t start_no, int32_t count);
  void AppendFrom(const BTreePage& source, int32_t start_no, int32_t count);
  void InsertFrom(const BTreePage& source, int32_t start_no, int32_t count);

  // A null key leaves the key bytes zero. Grows the buffer by one entry when the page is full.
  void InsertEntry(const uint8_t* key, const uint8_t* reference, int32_t position);
  void RemoveEntry(int32_t position);

  bool HasRoomForEntry() const;
  bool Overflow() const;
  bool Underflow() const;
  bool FitsWith(const BTreePage& other) const;

  BTreePageController& Controller() {
    if (IsLeaf()) return leaf_controller_;
    return node_controller_;
  }
  BTreeKeyRef& KeyRef() const { return key_ref_; }
  PageManager& Manager() const { return page_manager_; }
  // Kept from the page: the buffer moves only when this object enlarges it (EnsureCapacity).
  // Read from the page's current image on every access: a change may have replaced a borrowed
  // image by the page's own copy, and another holder of the same page must see it.
  const uint8_t* Data() const {
    return static_cast<const Page*>(page_)->Buffer() + header_size_;
  }
  // Reads, and changes after OwnImage: the mutators below take the page's own copy first.
  uint8_t* Data() {
    return const_cast<uint8_t*>(static_cast<const Page*>(page_)->Buffer()) + header_size_;
  }
  // Data() for a change: the page first takes its own copy of an image the store lends it.
  uint8_t* WritableData() { return page_->Buffer() + header_size_; }
  uint16_t DataSize() const { return data_size_; }
  void MarkDirty() {
    page_->OwnImage();
    page_->SetDirty(true);
  }

 private:
  BTreePage(PageManager& page_manager, BTreeKeyRef& key_ref, Page* page);
  // Raises unless the header and entries are those of a page of this tree.
  void Validate() const;
  int64_t EntryBytes(int64_t count) const { return count * EntrySize(); }
  // Makes the buffer hold `count` entries; returns false when more than the page is needed
  // and it was enlarged.
  void EnsureCapacity(int64_t count);

  PageManager& page_manager_;
  BTreeKeyRef& key_ref_;
  uint16_t header_size_;
  uint16_t data_size_;
  // Held in the page object, which itself comes from a small pool of released ones: a page
  // access allocates nothing.
  BTreeLeafController leaf_controller_;
  BTreeNodeController node_controller_;

 public:
  static void* operator new(size_t size);
  static void operator delete(void* object, size_t size) noexcept;
};

using BTreePagePtr = std::unique_ptr<BTreePage>;

}  // namespace vov
