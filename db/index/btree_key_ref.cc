/*
 * Orders record references for tie-breaks and gives the page directories a key whose short and
 * full forms are the same signed 32-bit page number, so directory comparisons never need a record
 * or a session.
 */
#include "db/index/btree_key_ref.h"

#include "db/platform/byte_io.h"

namespace vov {

int BTreeKeyRef::CompareReferences(const uint8_t* reference1, const uint8_t* reference2, int size) {
  // A 6-byte reference is compared as numbers, not bytes: stored little-endian, page 256 is bytes
  // 00 01 00 00 and page 1 is 01 00 00 00, so a byte comparison would put 256 first, while the
  // loaded values give -1 for 1 against 256.
  if (size == 6) {
    int32_t page1 = LoadLE<int32_t>(reference1);
    int32_t page2 = LoadLE<int32_t>(reference2);
    if (page1 != page2) return page1 < page2 ? -1 : 1;
    uint16_t item1 = LoadLE<uint16_t>(reference1 + 4);
    uint16_t item2 = LoadLE<uint16_t>(reference2 + 4);
    if (item1 != item2) return item1 < item2 ? -1 : 1;
    return 0;
  }
  for (int i = 0; i < size; ++i) {
    if (reference1[i] != reference2[i]) return reference1[i] < reference2[i] ? -1 : 1;
  }
  return 0;
}

PageKeyRef::PageKeyRef() {
  ResizeKeyParts(1);
  KeyPart& part = parts_[0];
  part.short_size = 4;
  part.full_size = 4;
  part.data_type = BaseFieldType::SignedInt32;
  short_key_size_ = 4;
  full_key_size_ = 4;
  // The directory's reference is a 2-byte amount, not a 6-byte record reference.
  reference_size_ = 2;
  compare_field_count_ = 1;
}

// Nothing is cut from this key, so the full-key flag, session and references have nothing to
// decide.
int PageKeyRef::CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool, int32_t,
                                 const uint8_t*, const uint8_t*) {
  return CompareFullKeys(key1, key2);
}

int PageKeyRef::CompareFullKeys(const uint8_t* key1, const uint8_t* key2) {
  int32_t a = LoadLE<int32_t>(key1);
  int32_t b = LoadLE<int32_t>(key2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace vov
