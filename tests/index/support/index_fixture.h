#pragma once
// A small table for index tests: field definitions, records kept by their 6-byte reference,
// and the record reader a record index uses to build full keys.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/index/record_key_ref.h"

namespace vov::testing {

struct TestField {
  std::string name;
  AdvancedFieldType type;
  int32_t size;
};

// One value per field; nullopt is NULL. Texts are UTF-8 (converted for wide fields).
using TestValue = std::optional<std::variant<int64_t, std::string>>;

class TestTable : public IndexRecordReader {
 public:
  explicit TestTable(const std::vector<TestField>& fields);

  const FieldDefs& Fields() const { return fields_; }
  int32_t RecordSize() const { return fields_.GetMemoryRecordBufferSize(); }
  // A record buffer holding `values`.
  std::vector<uint8_t> MakeRecord(const std::vector<TestValue>& values) const;
  // Stores a record under (page_no, item_no); returns its reference.
  std::vector<uint8_t> Store(int32_t page_no, uint16_t item_no, std::vector<uint8_t> record);
  void Erase(const std::vector<uint8_t>& reference) { records_.erase(reference); }
  const std::vector<uint8_t>& Record(const std::vector<uint8_t>& reference) const {
    return records_.at(reference);
  }
  int64_t Reads() const { return reads_; }

  bool ReadRecordForIndex(int32_t session_id, const uint8_t* reference,
                          uint8_t* record_buffer) override;

 private:
  FieldDefs fields_;
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> records_;
  int64_t reads_ = 0;
};

// An index definition over `columns`: (field, descending, case-insensitive, max indexed size).
struct TestColumn {
  std::string field;
  bool descending = false;
  bool case_insensitive = false;
  int32_t max_indexed_size = 20;
};
void DefineIndex(IndexDef& def, const std::vector<TestColumn>& columns, bool unique = false);

}  // namespace vov::testing
