#pragma once
// A view over one small-BLOB page: a 2-byte count at the start of the page data, then the entries
// back to back, each a 22-byte BLOB header (item number, block count, stored size, uncompressed
// size) followed by the stored bytes. Item numbers are unique within the page.

#include <cstdint>
#include <vector>

#include "db/disk/page.h"

namespace vov {

// One stored BLOB value: the compressed block stream and what it holds.
struct StoredBlob {
  int32_t num_blocks = 0;
  int64_t uncompressed_size = 0;
  std::vector<uint8_t> bytes;  // the stored (compressed) bytes
};

inline constexpr int32_t kBlobHeaderSize = 22;

class SmallBlobPage {
 public:
  // `page` must stay in use while the view is used; the caller marks it changed.
  explicit SmallBlobPage(Page& page) : page_(page) {}

  // Formats an empty page.
  void Init();
  uint16_t BlobCount() const;
  // Appends the value and answers its item number: the first from the count upward that no
  // entry uses. 20172 when every number is taken, 20290 when the entry does not fit;
  // `allocated` (what the page directory counts for the page) goes into the second message.
  uint16_t AddBlob(const StoredBlob& blob, int32_t allocated);
  // Removes the entry; answers the bytes it took (header included). 20171 when unknown.
  int32_t DeleteBlob(uint16_t item_no);
  // False when the page holds no entry of that number.
  bool ReadBlob(uint16_t item_no, StoredBlob* blob) const;
  // Where the entries end in the page data.
  int32_t EntriesEnd() const;

 private:
  // Data offset of the entry with `item_no`, or -1.
  int32_t FindEntry(uint16_t item_no) const;
  // 20171 unless a whole entry header fits at `offset` of the page data.
  void CheckHeaderAt(int32_t offset) const;
  int64_t StoredSizeAt(int32_t offset) const;

  Page& page_;
};

}  // namespace vov
