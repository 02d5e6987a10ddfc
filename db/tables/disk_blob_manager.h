#pragma once
// The BLOB values of a disk table. A value is stored small, as one entry of a shared BLOB page
// found through the BLOB page directory, when its stored size + 24 is below the page data size;
// otherwise large, in pages of its own: the first holds the header, a locator of the page list
// and the first bytes, the others only bytes, and the list of every data page follows the data.
//
// A record buffer's 10-byte BLOB slot holds the 6-byte reference (page, item; item 0xFFFF for a
// large value; page 0 or -1 for none) and a 4-byte handle of the value's cache while one is
// attached (0 otherwise): the cache holds the stored bytes read, or new bytes to write.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "db/disk/page_manager.h"
#include "db/tables/small_blob_page.h"
#include "db/engine/page_item_id.h"
#include "db/index/btree_page_index.h"

namespace vov {

class BaseFieldManager;
class MetaReader;
class MetaWriter;

struct DiskBlobCache {
  StoredBlob blob;
  bool modified = false;
};

class DiskBlobManager {
 public:
  static constexpr uint16_t kLargeItemNo = 0xFFFF;

  // `page_manager` and `field_manager` must outlive the manager. With `old_format`, an item
  // number of 255 may also mark a large value (files of earlier versions wrote it so).
  DiskBlobManager(PageManager& page_manager, const BaseFieldManager& field_manager,
                  bool old_format);
  ~DiskBlobManager();
  DiskBlobManager(const DiskBlobManager&) = delete;
  DiskBlobManager& operator=(const DiskBlobManager&) = delete;

  // The table the values belong to: its identifier goes into the header of every new BLOB page,
  // its name into the error a damaged page raises. `table_name` must outlive the manager.
  void SetOwner(int32_t table_id, const std::string* table_name) {
    table_id_ = table_id;
    table_name_ = table_name;
  }

  void LoadMetadata(MetaReader& reader);
  void SaveMetadata(MetaWriter& writer) const;
  void CreateBlobPageIndex(int32_t session_id);
  BTreeBlobPageIndex& BlobPageIndex() { return *blob_page_index_; }

  // Calls its argument with the memory buffer of every record of the table.
  using RecordWalk = std::function<void(const std::function<void(uint8_t* record)>&)>;
  // Deletes the BLOBs of every record `walk` visits, then empties the directory.
  void Empty(int32_t session_id, const RecordWalk& walk);
  void Delete(int32_t session_id, const RecordWalk& walk);

  // Attaches the stored value of a field to the record buffer (nothing for no value).
  void ReadBlob(int32_t session_id, uint8_t* record, int32_t field_no);
  // The value attached to the field, nullptr when none.
  const DiskBlobCache* AttachedCache(const uint8_t* record, int32_t field_no) const;
  // Attaches a new value to be written: the field is null when `blob` holds no bytes.
  void SetBlob(uint8_t* record, int32_t field_no, StoredBlob blob);
  // Stores a modified attached value in place of the stored one and detaches it.
  void WriteBlob(int32_t session_id, uint8_t* record, int32_t field_no);
  void WriteBlobs(int32_t session_id, uint8_t* record);
  // Deletes the stored value of the field and clears the reference.
  void DeleteBlob(int32_t session_id, uint8_t* record, int32_t field_no);
  void DeleteBlobs(int32_t session_id, uint8_t* record);
  // Detaches the cache; unless `force_clear`, a modified one stays.
  void ClearBlobInRecordBuffer(uint8_t* record, int32_t field_no, bool force_clear);
  void ClearBlobsInRecordBuffer(uint8_t* record);
  // Raises 20150 when caches are still attached.
  void CheckCachesReleased() const;
  size_t AttachedCacheCount() const { return caches_.size(); }

  // Storage of one value, without record buffers.
  PageItemID StoreBlob(int32_t session_id, const StoredBlob& blob);
  StoredBlob LoadBlob(int32_t session_id, PageItemID reference);
  void RemoveBlob(int32_t session_id, PageItemID reference);
  static bool HasValue(PageItemID reference) {
    return reference.page_no != 0 && reference.page_no != -1;
  }
  // Whether a value of `stored_size` bytes goes to a shared page.
  bool IsSmall(int64_t stored_size) const {
    return stored_size + 24 < page_manager_.PageDataSize();
  }

 private:
  PageItemID StoreSmall(int32_t session_id, const StoredBlob& blob);
  PageItemID StoreLarge(int32_t session_id, const StoredBlob& blob);
  bool LoadSmall(int32_t session_id, PageItemID reference, StoredBlob* blob);
  bool LoadLarge(int32_t session_id, int32_t first_page, StoredBlob* blob,
                 std::vector<int32_t>* pages);
  void RemoveSmall(int32_t session_id, PageItemID reference);
  // A BLOB page of this table; anything else there (another type, a released page, a page of
  // another table) raises 20153 naming the page and the table.
  PageUse BlobPage(int32_t session_id, int32_t page_no);
  PageUse NewBlobPage(int32_t session_id);
  // Whether an old-format item 255 reads as large first.
  bool LooksLarge(int32_t session_id, int32_t page_no);

  PageItemID ReferenceOf(const uint8_t* record, int32_t field_no) const;
  void SetReference(uint8_t* record, int32_t field_no, PageItemID reference) const;
  uint32_t HandleOf(const uint8_t* record, int32_t field_no) const;
  void SetHandle(uint8_t* record, int32_t field_no, uint32_t handle) const;
  bool IsBlobField(int32_t field_no) const;

  PageManager& page_manager_;
  const BaseFieldManager& field_manager_;
  bool old_format_;
  int32_t table_id_ = -1;
  const std::string* table_name_ = nullptr;  // not owned
  std::unique_ptr<BTreeBlobPageIndex> blob_page_index_;
  std::map<uint32_t, DiskBlobCache> caches_;  // attached values by handle
  uint32_t next_handle_ = 1;
};

}  // namespace vov
