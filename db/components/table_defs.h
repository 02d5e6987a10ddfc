#pragma once
// Field and index definitions as a table component's user states them, and their conversion to
// the engine's definitions. Field lists are ";"-separated names, as users write them.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/variant.h"
#include "db/framework/field_kind.h"
#include "db/streams/compression.h"

namespace vov {

class AdvFieldDef {
 public:
  std::string name;
  int32_t object_id = -1;  // -1 until stored
  AdvancedFieldType data_type = AdvancedFieldType::Unknown;
  bool required = false;
  int32_t size = 0;
  Variant default_value;
  Variant min_value;
  Variant max_value;
  int64_t autoinc_increment = 1;
  int64_t autoinc_initial_value = 0;
  int64_t autoinc_min_value = 0;
  int64_t autoinc_max_value = std::numeric_limits<int64_t>::max();
  bool autoinc_cycled = false;
  CompressionAlgorithm blob_compression_algorithm = CompressionAlgorithm::None;
  uint8_t blob_compression_mode = 0;
  int32_t blob_block_size = 102400;
};

class AdvFieldDefs {
 public:
  AdvFieldDef& Add(const std::string& name, AdvancedFieldType data_type, int32_t size = 0,
                   bool required = false,
                   CompressionAlgorithm algorithm = CompressionAlgorithm::None,
                   uint8_t compression_mode = 0);
  AdvFieldDef& AddFieldDef();
  // 30349 "Field '%s' not found".
  void DeleteFieldDef(const std::string& field_name);
  // Ignoring case; null when there is none.
  AdvFieldDef* Find(const std::string& name);
  void Clear() { defs_.clear(); }
  int Count() const { return static_cast<int>(defs_.size()); }
  AdvFieldDef& Item(int i) { return *defs_.at(static_cast<size_t>(i)); }
  const AdvFieldDef& Item(int i) const { return *defs_.at(static_cast<size_t>(i)); }
  void Assign(const AdvFieldDefs& source);

 private:
  std::vector<std::unique_ptr<AdvFieldDef>> defs_;
};

// Bits of the index options.
enum IndexOption : uint32_t {
  kIndexPrimary = 1,
  kIndexUnique = 2,
  kIndexDescending = 4,
  kIndexCaseInsensitive = 8,
  kIndexExpression = 16,
  kIndexNonMaintained = 32,
};

class AdvIndexDef {
 public:
  std::string name;
  std::string fields;
  std::string desc_fields;
  std::string case_ins_fields;
  uint32_t options = 0;
  std::string max_indexed_sizes;
  bool temporary = false;
};

class AdvIndexDefs {
 public:
  AdvIndexDef& Add(const std::string& name, const std::string& fields, uint32_t options = 0,
                   bool temporary = false, const std::string& desc_fields = "",
                   const std::string& case_ins_fields = "",
                   const std::string& max_indexed_sizes = "");
  AdvIndexDef& AddIndexDef();
  // 20190 "Index '%s' not found".
  void DeleteIndexDef(const std::string& index_name);
  AdvIndexDef* Find(const std::string& name);
  void Clear() { defs_.clear(); }
  int Count() const { return static_cast<int>(defs_.size()); }
  AdvIndexDef& Item(int i) { return *defs_.at(static_cast<size_t>(i)); }
  const AdvIndexDef& Item(int i) const { return *defs_.at(static_cast<size_t>(i)); }
  void Assign(const AdvIndexDefs& source, bool skip_temporary_indexes = false);

 private:
  std::vector<std::unique_ptr<AdvIndexDef>> defs_;
};

// Splits a list separated by ";" (or ",") into trimmed names; empty entries are dropped.
std::vector<std::string> SplitFieldList(const std::string& list);
std::string JoinFieldList(const std::vector<std::string>& names);

// Fills `out` (an empty engine definition) from `def` over the columns of `fields`. An empty
// name raises `invalid_name_code` ("Invalid index name '%s'"), an empty field list
// `missing_fields_code`, a name that is no field of the table 20050 ("Cannot find index field
// '%s'").
void EngineIndexDefOf(const AdvIndexDef& def, const FieldDefs& fields, IndexDef& out,
                      int32_t invalid_name_code = 20048, int32_t missing_fields_code = 20049);
AdvIndexDef AdvIndexDefOf(const IndexDef& def);
// Fills `out` (an empty engine definition) from a user's field definition.
void EngineFieldDefOf(const AdvFieldDef& def, FieldDef& out);
AdvFieldDef AdvFieldDefOf(const FieldDef& def);
// The field type a table gets for a column of the host layer's kind.
AdvancedFieldType AdvancedTypeOfKind(framework::FieldKind kind);

}  // namespace vov
