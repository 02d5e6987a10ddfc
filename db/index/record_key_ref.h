#pragma once
// Keys of a record index: one part per index column, each a null flag byte and the field's
// value; the short key kept in pages may hold only a prefix of a text or byte value, and a tie
// on such a prefix is decided by the full keys of the records.

#include <cstdint>
#include <span>
#include <vector>

#include "db/index/btree_key_ref.h"

namespace vov {

class FieldDefs;
class IndexDef;

// What a record index needs of the table: reading a record by its reference to build its full
// key. The table data supplies it; tests use a map.
class IndexRecordReader {
 public:
  virtual ~IndexRecordReader() = default;
  // Reads the record `reference` (a 6-byte record reference) into `record_buffer`, which holds
  // a whole memory record. False when the record cannot be retrieved.
  virtual bool ReadRecordForIndex(int32_t session_id, const uint8_t* reference,
                                  uint8_t* record_buffer) = 0;
};

class RecordKeyRef : public BTreeKeyRef {
 public:
  RecordKeyRef() = default;

  // Builds the parts from the index columns. `field_defs` and `reader` must outlive the key
  // reference; without a reader a tie of cut values cannot be decided and raises 20170.
  void Assign(const IndexDef& index_def, const FieldDefs* field_defs, IndexRecordReader* reader);
  void ResizeKeyParts(int count) override;
  int CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool may_use_full_keys,
                       int32_t session_id, const uint8_t* ref1, const uint8_t* ref2) override;
  int CompareFullKeys(const uint8_t* key1, const uint8_t* key2) override;

  // Remembers `record_buffer` as the record the search key stands for.
  void MakeShortKeyFromRecordBuffer(const uint8_t* record_buffer, uint8_t* key_buffer);
  void MakeFullKeyFromRecordBuffer(const uint8_t* record_buffer, uint8_t* key_buffer) const;
  // With `partial_compare`, texts that are not NULL in `record_buffer` compare only as many
  // characters as they have there.
  void SetPartialCompare(const uint8_t* record_buffer, bool partial_compare);
  const uint8_t* RecordBuffer() const { return record_buffer_; }
  int32_t CompareLength(int part) const { return compare_lengths_[static_cast<size_t>(part)]; }

 private:
  // The parts a comparison looks at (CompareFieldCount of them).
  std::span<const KeyPart> ComparedParts() const;
  void ReadFullKey(int32_t session_id, const uint8_t* reference, uint8_t* record,
                   uint8_t* full_key);

  const FieldDefs* field_defs_ = nullptr;
  IndexRecordReader* reader_ = nullptr;
  const uint8_t* record_buffer_ = nullptr;  // what the last short key was made from
  std::vector<int32_t> compare_lengths_;    // per part, characters; -1 whole values
  // Work space of the comparisons, sized once by Assign.
  std::vector<uint8_t> full_key1_, full_key2_, record1_, record2_;
};

}  // namespace vov
