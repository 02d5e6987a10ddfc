#pragma once
// How the keys of one B-tree are laid out and compared: the parts of a key, the short key kept
// in pages and the full key it stands for, and the order of references that breaks ties.

#include <cstdint>
#include <vector>

#include "db/engine/key_compare.h"

namespace vov {

class BTreeKeyRef {
 public:
  BTreeKeyRef() = default;
  virtual ~BTreeKeyRef() = default;
  BTreeKeyRef(const BTreeKeyRef&) = delete;
  BTreeKeyRef& operator=(const BTreeKeyRef&) = delete;

  virtual void ResizeKeyParts(int count) { parts_.resize(static_cast<size_t>(count)); }
  // -1, 0 or +1. key1 is the search key; ref1 the record it was made from (null: the record
  // buffer the last short key was made from); ref2 the record of key2. With
  // `may_use_full_keys`, a tie of cut values is decided on the full keys.
  virtual int CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool may_use_full_keys,
                               int32_t session_id, const uint8_t* ref1, const uint8_t* ref2) = 0;
  virtual int CompareFullKeys(const uint8_t* key1, const uint8_t* key2) = 0;

  std::vector<uint8_t> AllocShortKeyBuffer() const {
    return std::vector<uint8_t>(static_cast<size_t>(short_key_size_), 0);
  }
  std::vector<uint8_t> AllocFullKeyBuffer() const {
    return std::vector<uint8_t>(static_cast<size_t>(full_key_size_), 0);
  }
  // Size 6 is a record reference: page number (signed), then item number (unsigned); any
  // other size compares unsigned bytes from the first.
  static int CompareReferences(const uint8_t* reference1, const uint8_t* reference2, int size);

  int32_t ShortKeySize() const { return short_key_size_; }
  int32_t FullKeySize() const { return full_key_size_; }
  uint16_t ReferenceSize() const { return reference_size_; }
  void SetReferenceSize(uint16_t size) { reference_size_ = size; }
  bool KeyIsReference() const { return false; }
  int32_t CompareFieldCount() const { return compare_field_count_; }
  void SetCompareFieldCount(int32_t count) { compare_field_count_ = count; }
  int PartCount() const { return static_cast<int>(parts_.size()); }
  const KeyPart& Part(int i) const { return parts_[static_cast<size_t>(i)]; }
  // Whether no part is cut in the short key: then short keys decide every comparison.
  bool ShortKeysAreFull() const { return short_key_size_ == full_key_size_; }

 protected:
  int32_t short_key_size_ = 0;
  int32_t full_key_size_ = 0;
  uint16_t reference_size_ = 0;
  int32_t compare_field_count_ = 0;
  std::vector<KeyPart> parts_;
};

// Keys of the page directories: a signed 32-bit page number; the reference is a 16-bit amount.
class PageKeyRef : public BTreeKeyRef {
 public:
  PageKeyRef();
  int CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool may_use_full_keys,
                       int32_t session_id, const uint8_t* ref1, const uint8_t* ref2) override;
  int CompareFullKeys(const uint8_t* key1, const uint8_t* key2) override;
};

}  // namespace vov
