#pragma once
// Columns and indexes as CREATE TABLE and ALTER TABLE state them. Every attribute of a column
// carries a flag that says whether the statement gave it, so that MODIFY changes only those and
// CREATE leaves the others at the table component's defaults.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/field_types.h"
#include "db/engine/variant.h"
#include "db/streams/compression.h"

namespace vov {

class AdvFieldDef;
class AdvIndexDef;

struct SQLFieldDef {
  std::string field_name;
  bool create_if_not_exists = false;  // IF NOT EXISTS before the column's name

  bool new_field_type = false;
  AdvancedFieldType field_type = AdvancedFieldType::Unknown;
  bool new_length = false;
  int32_t length = 0;
  bool new_required = false;
  bool required = false;
  bool new_autoinc_increment = false;
  int64_t autoinc_increment = 1;
  bool new_autoinc_last_value = false;
  int64_t autoinc_last_value = 0;  // INITIALVALUE / STARTVALUE
  bool new_autoinc_min_value = false;
  int64_t autoinc_min_value = 0;
  bool new_autoinc_max_value = false;
  int64_t autoinc_max_value = 0;
  bool new_autoinc_cycled = false;
  bool autoinc_cycled = false;
  bool new_blob_block_size = false;
  int32_t blob_block_size = 0;
  bool new_blob_compression_algorithm = false;
  CompressionAlgorithm blob_compression_algorithm = CompressionAlgorithm::None;
  bool new_blob_compression_mode = false;
  uint8_t blob_compression_mode = 0;
  bool new_default_value = false;
  Variant default_value;  // null for DEFAULT NULL
  bool new_min_value = false;
  Variant min_value;  // null for NOMINVALUE
  bool new_max_value = false;
  Variant max_value;  // null for NOMAXVALUE
  bool new_primary_key = false;
  bool primary_key = false;
  bool new_unique = false;
  bool unique = false;
};

class SQLFieldDefs {
 public:
  SQLFieldDef& AddCreated() { return *defs_.emplace_back(std::make_unique<SQLFieldDef>()); }
  int Count() const { return static_cast<int>(defs_.size()); }
  SQLFieldDef& Item(int i) { return *defs_.at(static_cast<size_t>(i)); }
  const SQLFieldDef& Item(int i) const { return *defs_.at(static_cast<size_t>(i)); }

 private:
  std::vector<std::unique_ptr<SQLFieldDef>> defs_;
};

struct SQLIndexField {
  std::string field_name;
  bool desc = false;
  bool nocase = false;
};

struct SQLIndex {
  std::string index_name;  // empty: named after its kind and fields when made
  bool unique = false;
  bool primary = false;
  std::vector<SQLIndexField> index_fields;
};

// Copies the attributes `def` gives into `target` and leaves the others alone.
void ApplySQLFieldDef(const SQLFieldDef& def, AdvFieldDef& target);
// The table component's definition of `index`: fields, descending and case-insensitive fields
// each joined with `separator`; without a name "C_PK", "C_Unique" or "i" followed by "$" and
// the name of each field.
AdvIndexDef AdvIndexDefOfSQLIndex(const SQLIndex& index, const char* separator);

}  // namespace vov
