/*
 * Builds the test table behind the record-key and B-tree tests. The constructor turns each
 * TestField into a field definition and then fixes the memory offsets, which MakeRecord and
 * RecordSize depend on. MakeRecord lays values into a zero-filled record buffer by field position.
 * Store keeps a copy of that buffer in a map under a 6-byte reference built from a page and item
 * number. ReadRecordForIndex serves those copies back to a record index and counts each call,
 * found or not, so tests can tell whether a comparison had to read records. DefineIndex fills an
 * IndexDef column by column from TestColumn settings.
 */
#include "tests/index/support/index_fixture.h"

#include <cstring>

#include "db/engine/record_layout.h"
#include "db/index/btree_record_index.h"
#include "db/platform/byte_io.h"
#include "db/platform/text_utf8.h"

namespace vov::testing {

TestTable::TestTable(const std::vector<TestField>& fields) {
  for (const TestField& f : fields) {
    FieldDef* def = fields_.AddCreated();
    def->SetName(f.name);
    def->SetFieldDefDataType(f.type, f.size);
  }
  // Offsets must be computed after every field is added and before any record is made.
  fields_.RecalcFieldOffsets();
}

std::vector<uint8_t> TestTable::MakeRecord(const std::vector<TestValue>& values) const {
  std::vector<uint8_t> record(static_cast<size_t>(RecordSize()), 0);
  // Fewer values than fields leave the remaining fields zero; extra values are ignored.
  for (int i = 0; i < fields_.DefCount() && i < static_cast<int>(values.size()); ++i) {
    const FieldDef* f = fields_.Field(i);
    const TestValue& v = values[static_cast<size_t>(i)];
    if (!v) {
      // A NULL only sets the field's null flag; its data bytes stay zero.
      SetFieldNull(true, i, record.data());
      continue;
    }
    uint8_t* out = record.data() + f->MemoryOffset();
    const size_t slot = static_cast<size_t>(f->MemoryDataSize());
    if (const auto* text = std::get_if<std::string>(&*v)) {
      if (IsWideStringBaseType(f->BaseType())) {
        std::u16string wide = Utf8ToUtf16(*text);
        // A unit k is written only when 2k + 4 fits the slot, so the last two bytes of the slot
        // stay zero.
        for (size_t k = 0; k < wide.size() && 2 * k + 4 <= slot; ++k) {
          StoreLE<uint16_t>(out + 2 * k, static_cast<uint16_t>(wide[k]));
        }
      } else {
        // At most slot - 1 bytes are copied, so the last byte of the slot stays zero.
        std::memcpy(out, text->data(), std::min(text->size(), slot - 1));
      }
    } else {
      int64_t n = std::get<int64_t>(*v);
      // Little-endian, cut to the slot: with a 4-byte slot, 0x01020304 is stored as 04 03 02 01.
      for (size_t k = 0; k < slot && k < 8; ++k) out[k] = static_cast<uint8_t>(n >> (8 * k));
    }
  }
  return record;
}

std::vector<uint8_t> TestTable::Store(int32_t page_no, uint16_t item_no,
                                      std::vector<uint8_t> record) {
  std::vector<uint8_t> reference(kRecordReferenceSize);
  StoreRecordReference(page_no, item_no, reference.data());
  // Storing again under the same page and item replaces the earlier record.
  records_[reference] = std::move(record);
  return reference;
}

bool TestTable::ReadRecordForIndex(int32_t, const uint8_t* reference, uint8_t* record_buffer) {
  // Counted before the lookup, so a missing reference still counts as a read.
  ++reads_;
  auto it = records_.find(std::vector<uint8_t>(reference, reference + kRecordReferenceSize));
  if (it == records_.end()) return false;
  // Copies the whole stored record, so record_buffer must hold at least RecordSize() bytes.
  std::memcpy(record_buffer, it->second.data(), it->second.size());
  return true;
}

void DefineIndex(IndexDef& def, const std::vector<TestColumn>& columns, bool unique) {
  def.SetName("idx");
  def.SetColumnCount(static_cast<int>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    IndexColumn& c = def.Column(static_cast<int>(i));
    c.field_name = columns[i].field;
    c.descending = columns[i].descending;
    c.case_insensitive = columns[i].case_insensitive;
    c.max_indexed_size = columns[i].max_indexed_size;
  }
  def.SetUnique(unique);
}

}  // namespace vov::testing
