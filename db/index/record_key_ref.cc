/*
 * Builds the layout of a table's index keys from its field definitions and compares keys laid out
 * that way. Assign computes, for each indexed column, its offsets in the short key, the full key
 * and the record, and sizes the scratch buffers, so it must run first. The Make methods copy field
 * values into a key. CompareShortKeys orders stored short keys; when cut prefixes leave the order
 * open, it rebuilds full keys from records fetched through the reader. SetPartialCompare narrows
 * text comparisons to the character count of one record's values.
 */
#include "db/index/record_key_ref.h"

#include <algorithm>
#include <cstring>

#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/record_layout.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

bool MayBeCut(BaseFieldType t) {
  return IsStringBaseType(t) || t == BaseFieldType::Bytes || t == BaseFieldType::VarBytes;
}

// Finds the field's position by pointer identity among the definitions; this falls back to 0 when
// there is no match.
int32_t FieldNumber(const FieldDefs& defs, const FieldDef* field) {
  for (int i = 0; i < defs.DefCount(); ++i) {
    if (defs.Field(i) == field) return i;
  }
  return 0;
}

// Throws 20302 once a running total passes INT32_MAX.
int32_t CheckedSum(int64_t a, int64_t b) {
  int64_t sum = a + b;
  if (sum > INT32_MAX) {
    throw Exception(20302,
                    "Index key is too long: %d bytes. A page of %d bytes must hold at least "
                    "three index entries",
                    {sum, int64_t{UINT16_MAX}});
  }
  return static_cast<int32_t>(sum);
}

}  // namespace

void RecordKeyRef::ResizeKeyParts(int count) {
  BTreeKeyRef::ResizeKeyParts(count);
  compare_lengths_.assign(static_cast<size_t>(count), -1);
}

void RecordKeyRef::Assign(const IndexDef& index_def, const FieldDefs* field_defs,
                          IndexRecordReader* reader) {
  if (field_defs == nullptr) throw Exception(20045, "Pointer is nil");
  field_defs_ = field_defs;
  reader_ = reader;
  ResizeKeyParts(index_def.ColumnCount());
  int64_t short_total = 0;
  int64_t full_total = 0;
  for (int i = 0; i < index_def.ColumnCount(); ++i) {
    const IndexColumn& column = index_def.Column(i);
    const FieldDef* field = field_defs->GetFieldDefByName(column.field_name);
    if (field == nullptr) {
      throw Exception(20043, "Cannot find index field '%s'", {column.field_name});
    }
    if (IsBlobBaseType(field->BaseType())) {
      throw Exception(20295,
                      "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not "
                      "supported yet, please use CAST(blob_field, string) function to convert "
                      "BLOB field to a string expression before indexing.",
                      {column.field_name});
    }
    if (column.max_indexed_size < 1) {
      throw Exception(20296, "Invalid MaxIndexedSize %d of index field '%s'",
                      {int64_t{column.max_indexed_size}, column.field_name});
    }
    KeyPart& part = parts_[static_cast<size_t>(i)];
    const int32_t size = field->MemoryDataSize();
    part.offset_in_short_key = static_cast<int32_t>(short_total);
    part.offset_in_full_key = static_cast<int32_t>(full_total);
    part.offset_in_record = field->MemoryOffset();
    part.field_no = FieldNumber(*field_defs, field);
    // Example: max_indexed_size 20 on a text whose slot is 100 bytes gives short_size 23 and
    // full_size 101. The next part then starts at 23 in the short key and at 101 in the full key.
    // Parts that cannot be cut use the whole slot plus one byte in both keys.
    if (MayBeCut(field->BaseType()) && column.max_indexed_size < size) {
      part.added_size = 2;
      part.short_size = CheckedSum(column.max_indexed_size, 3);
    } else {
      part.added_size = 0;
      part.short_size = CheckedSum(size, 1);
    }
    part.full_size = CheckedSum(size, 1);
    part.data_type = field->BaseType();
    part.descending = column.descending;
    part.case_insensitive = column.case_insensitive;
    short_total = CheckedSum(short_total, part.short_size);
    full_total = CheckedSum(full_total, part.full_size);
  }
  short_key_size_ = static_cast<int32_t>(short_total);
  full_key_size_ = static_cast<int32_t>(full_total);
  // All parts are compared by default. ComparedParts clamps any narrower count set later.
  compare_field_count_ = PartCount();
  reference_size_ = 6;
  // The scratch keys and records are sized once here, so later comparisons allocate nothing. They
  // stay valid only for this layout.
  full_key1_.assign(static_cast<size_t>(full_key_size_), 0);
  full_key2_.assign(static_cast<size_t>(full_key_size_), 0);
  const auto record_size = static_cast<size_t>(field_defs->GetMemoryRecordBufferSize());
  record1_.assign(record_size, 0);
  record2_.assign(record_size, 0);
}

void RecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* record_buffer, uint8_t* key_buffer) {
  // This is kept so that CompareShortKeys can rebuild the full key of a search key that has no
  // record reference of its own.
  record_buffer_ = record_buffer;
  for (const KeyPart& part : parts_) {
    StoreShortKeyPart(part, record_buffer + part.offset_in_record,
                      IsFieldNull(part.field_no, record_buffer), key_buffer);
  }
}

void RecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* record_buffer,
                                               uint8_t* key_buffer) const {
  for (const KeyPart& part : parts_) {
    StoreFullKeyPart(part, record_buffer + part.offset_in_record,
                     IsFieldNull(part.field_no, record_buffer), key_buffer);
  }
}

// For each non-NULL text part, this sets the compare length to the number of characters in the
// record's value; every other part gets -1, meaning the whole value. Counting stops at the
// terminator or after full_size - 1 bytes. Example: in UTF-8, "ab" followed by one 2-byte
// character counts 3.
void RecordKeyRef::SetPartialCompare(const uint8_t* record_buffer, bool partial_compare) {
  for (size_t i = 0; i < parts_.size(); ++i) {
    const KeyPart& part = parts_[i];
    compare_lengths_[i] = -1;
    if (!partial_compare || IsFieldNull(part.field_no, record_buffer) ||
        !IsStringBaseType(part.data_type)) {
      continue;
    }
    const uint8_t* value = record_buffer + part.offset_in_record;
    const bool wide = IsWideStringBaseType(part.data_type);
    const int32_t unit = wide ? 2 : 1;
    int32_t chars = 0;
    for (int32_t at = 0; at + unit <= part.full_size - 1; at += unit) {
      uint16_t u = wide ? static_cast<uint16_t>(value[at] | (value[at + 1] << 8)) : value[at];
      if (u == 0) break;
      // Continuation units are not counted, so a UTF-8 sequence or a UTF-16 surrogate pair counts
      // as one character.
      bool continuation = wide ? (u >= 0xDC00 && u <= 0xDFFF) : (u & 0xC0) == 0x80;
      if (!continuation) ++chars;
    }
    compare_lengths_[i] = chars;
  }
}

void RecordKeyRef::ReadFullKey(int32_t session_id, const uint8_t* reference, uint8_t* record,
                               uint8_t* full_key) {
  // A missing reader and a failed read both raise 20170.
  if (reader_ == nullptr || !reader_->ReadRecordForIndex(session_id, reference, record)) {
    throw Exception(20170, "Cannot retrieve record for index");
  }
  MakeFullKeyFromRecordBuffer(record, full_key);
}

std::span<const KeyPart> RecordKeyRef::ComparedParts() const {
  const int count = std::clamp(compare_field_count_, 0, PartCount());
  return {parts_.data(), static_cast<size_t>(count)};
}

int RecordKeyRef::CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool may_use_full_keys,
                                   int32_t session_id, const uint8_t* ref1, const uint8_t* ref2) {
  const std::span<const KeyPart> parts = ComparedParts();
  if (parts.size() == 1 && parts[0].data_type == BaseFieldType::SignedInt32 &&
      !parts[0].Truncated()) {
    // One Integer column, the commonest index: a search makes some thirty of these comparisons,
    // so two non-NULL values are ordered here, without the general walk over the parts.
    const uint8_t* a = key1 + parts[0].offset_in_short_key;
    const uint8_t* b = key2 + parts[0].offset_in_short_key;
    // The value after the leading byte is read only when both leading bytes are zero; any other
    // pair goes through the general walk below.
    if ((a[0] | b[0]) == 0) {
      // The values are little-endian; a descending part inverts the order.
      const auto x = LoadLE<int32_t>(a + 1), y = LoadLE<int32_t>(b + 1);
      const int order = x < y ? -1 : (x > y ? 1 : 0);
      return parts[0].descending ? -order : order;
    }
  }
  const KeyOrder order = CompareShortKeyParts(key1, key2, parts, compare_lengths_.data());
  if (order != KeyOrder::Undecided) return static_cast<int>(order);
  // Without leave to read full keys, or without a second reference, an undecided order counts as
  // equal.
  if (!may_use_full_keys || ref2 == nullptr) return 0;
  // The first full key comes from its own record when it has a reference. Otherwise it comes from
  // the record buffer of the last MakeShortKeyFromRecordBuffer call; failing both, 20170 is
  // raised.
  if (ref1 != nullptr) {
    ReadFullKey(session_id, ref1, record1_.data(), full_key1_.data());
  } else if (record_buffer_ != nullptr) {
    MakeFullKeyFromRecordBuffer(record_buffer_, full_key1_.data());
  } else {
    throw Exception(20170, "Cannot retrieve record for index");
  }
  ReadFullKey(session_id, ref2, record2_.data(), full_key2_.data());
  // The full-key comparison also honours the compare lengths set by SetPartialCompare.
  return CompareFullKeys(full_key1_.data(), full_key2_.data());
}

int RecordKeyRef::CompareFullKeys(const uint8_t* key1, const uint8_t* key2) {
  return CompareFullKeyParts(key1, key2, ComparedParts(), compare_lengths_.data());
}

}  // namespace vov
