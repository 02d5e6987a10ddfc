/*
 * Holds variable-length BLOB entries in one page. The page data starts with a little-endian entry
 * count, and entries follow from offset 2 with no gaps between them. Each lookup walks the entries
 * from the first, adding header size plus stored size to reach the next one, so every size must
 * pass StoredSizeAt before it is used. AddBlob writes at EntriesEnd and raises the count last.
 * DeleteBlob slides the later entries down over the removed one and zeroes the freed tail, which
 * keeps the entries packed.
 */
#include "db/tables/small_blob_page.h"

#include <cstring>

#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

// Entries begin right after the 2-byte count.
constexpr int32_t kFirstEntry = 2;

// Raised when an offset or size read from the page does not fit, and when DeleteBlob cannot find
// the item.
[[noreturn]] void RaiseDamaged() { throw Exception(20171, "Cannot find blob field"); }

}  // namespace

void SmallBlobPage::Init() { StoreLE<uint16_t>(page_.Data(), 0); }

uint16_t SmallBlobPage::BlobCount() const { return LoadLE<uint16_t>(page_.Data()); }

void SmallBlobPage::CheckHeaderAt(int32_t offset) const {
  // Offsets come from the sizes a damaged page may hold: the header is checked to lie within
  // the page data before any byte of it is read.
  if (offset < kFirstEntry || offset > page_.DataSize() - kBlobHeaderSize) RaiseDamaged();
}

int64_t SmallBlobPage::StoredSizeAt(int32_t offset) const {
  CheckHeaderAt(offset);
  // The stored size comes after the 2-byte item number and the 4-byte block count, hence +6.
  int64_t size = LoadLE<int64_t>(page_.Data() + offset + 6);
  // An entry must end within the page data: anything else is a damaged page, never a read
  // beyond it.
  if (size < 0 || size > page_.DataSize() - offset - kBlobHeaderSize) RaiseDamaged();
  return size;
}

int32_t SmallBlobPage::EntriesEnd() const {
  int32_t offset = kFirstEntry;
  for (uint16_t i = 0; i < BlobCount(); ++i) {
    // The cast cannot lose bits because StoredSizeAt has already bounded the size by the page data
    // size.
    offset += kBlobHeaderSize + static_cast<int32_t>(StoredSizeAt(offset));
  }
  return offset;
}

int32_t SmallBlobPage::FindEntry(uint16_t item_no) const {
  int32_t offset = kFirstEntry;
  for (uint16_t i = 0; i < BlobCount(); ++i) {
    // The item number is read before StoredSizeAt would check this offset, so the header is
    // checked here first.
    CheckHeaderAt(offset);
    if (LoadLE<uint16_t>(page_.Data() + offset) == item_no) return offset;
    offset += kBlobHeaderSize + static_cast<int32_t>(StoredSizeAt(offset));
  }
  return -1;
}

uint16_t SmallBlobPage::AddBlob(const StoredBlob& blob, int32_t allocated) {
  const uint16_t count = BlobCount();
  uint16_t item_no = count;
  // Probes upward from the count, wrapping from 0xFFFE to 0 so 0xFFFF is skipped, and stops after
  // a full turn. For example, with count 3 and item 3 taken, 4 is tried next.
  while (FindEntry(item_no) >= 0) {
    item_no = item_no >= 0xFFFE ? 0 : static_cast<uint16_t>(item_no + 1);
    if (item_no == count) break;
  }
  // After a full turn item_no is back at the count, which is still taken, so this throws. 0xFFFF
  // can only be reached when the count itself is 0xFFFF.
  if (item_no == 0xFFFF || FindEntry(item_no) >= 0) {
    throw Exception(20172, "Invalid blob field ID");
  }
  const int32_t offset = EntriesEnd();
  const int64_t size = static_cast<int64_t>(blob.bytes.size());
  // Summed in 64 bits. For example, offset 100 with a 22-byte header and 4000 bytes needs at least
  // 4122 bytes of page data.
  if (offset + kBlobHeaderSize + size > page_.DataSize()) {
    throw Exception(
        20290,
        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, "
        "PageDataSize=%d, SizeInBlobPageIndex=%d",
        {int64_t{count}, int64_t{offset}, size, int64_t{page_.DataSize()}, int64_t{allocated}});
  }
  uint8_t* entry = page_.Data() + offset;
  // Header layout: item number at 0, block count at 2, stored size at 6, uncompressed size at 14,
  // 22 bytes in all.
  StoreLE<uint16_t>(entry, item_no);
  StoreLE<int32_t>(entry + 2, blob.num_blocks);
  StoreLE<int64_t>(entry + 6, size);
  StoreLE<int64_t>(entry + 14, blob.uncompressed_size);
  if (size > 0) std::memcpy(entry + kBlobHeaderSize, blob.bytes.data(), static_cast<size_t>(size));
  // The count rises only after the entry is written, so a throw above leaves the count unchanged.
  StoreLE<uint16_t>(page_.Data(), static_cast<uint16_t>(count + 1));
  return item_no;
}

int32_t SmallBlobPage::DeleteBlob(uint16_t item_no) {
  const int32_t offset = FindEntry(item_no);
  if (offset < 0) RaiseDamaged();
  const int32_t length = kBlobHeaderSize + static_cast<int32_t>(StoredSizeAt(offset));
  const int32_t end = EntriesEnd();
  uint8_t* data = page_.Data();
  // For example, an entry at 2 of length 30, with entries ending at 100, moves 68 bytes from 32
  // down to 2.
  std::memmove(data + offset, data + offset + length, static_cast<size_t>(end - offset - length));
  // Zeroes the bytes the last entry used to occupy, bytes 70 to 99 in the example above.
  std::memset(data + end - length, 0, static_cast<size_t>(length));
  StoreLE<uint16_t>(data, static_cast<uint16_t>(BlobCount() - 1));
  return length;
}

bool SmallBlobPage::ReadBlob(uint16_t item_no, StoredBlob* blob) const {
  const int32_t offset = FindEntry(item_no);
  if (offset < 0) return false;
  const uint8_t* entry = page_.Data() + offset;
  const int64_t size = StoredSizeAt(offset);
  blob->num_blocks = LoadLE<int32_t>(entry + 2);
  blob->uncompressed_size = LoadLE<int64_t>(entry + 14);
  // The size was already bounded to the page data, so this copy stays within the page.
  blob->bytes.assign(entry + kBlobHeaderSize, entry + kBlobHeaderSize + size);
  return true;
}

}  // namespace vov
