/*
 * Turns parsed SQL column and index definitions into the storage layer's field and index
 * definitions. A field's name is always copied, while every other property is copied only when its
 * new_ flag is set, so MODIFY changes just the properties the statement names and keeps the rest
 * from the stored definition.
 */
#include "db/query/ddl_field_defs.h"

#include "db/components/table_defs.h"

namespace vov {

void ApplySQLFieldDef(const SQLFieldDef& def, AdvFieldDef& target) {
  target.name = def.field_name;
  if (def.new_field_type) target.data_type = def.field_type;
  if (def.new_length) target.size = def.length;
  if (def.new_required) target.required = def.required;
  if (def.new_autoinc_increment) target.autoinc_increment = def.autoinc_increment;
  // The parsed last value becomes the field's initial autoincrement value.
  if (def.new_autoinc_last_value) target.autoinc_initial_value = def.autoinc_last_value;
  if (def.new_autoinc_min_value) target.autoinc_min_value = def.autoinc_min_value;
  if (def.new_autoinc_max_value) target.autoinc_max_value = def.autoinc_max_value;
  if (def.new_autoinc_cycled) target.autoinc_cycled = def.autoinc_cycled;
  if (def.new_blob_block_size) target.blob_block_size = def.blob_block_size;
  if (def.new_blob_compression_algorithm)
    target.blob_compression_algorithm = def.blob_compression_algorithm;
  if (def.new_blob_compression_mode) target.blob_compression_mode = def.blob_compression_mode;
  if (def.new_default_value) target.default_value = def.default_value;
  if (def.new_min_value) target.min_value = def.min_value;
  if (def.new_max_value) target.max_value = def.max_value;
}

AdvIndexDef AdvIndexDefOfSQLIndex(const SQLIndex& index, const char* separator) {
  AdvIndexDef def;
  // Without an explicit name, a primary key over id and name is named "C_PK$id$name", and with ","
  // its fields list reads "id,name".
  std::string name = index.primary ? "C_PK" : index.unique ? "C_Unique" : "i";
  for (const SQLIndexField& field : index.index_fields) {
    auto join = [separator](std::string& list, const std::string& item) {
      if (!list.empty()) list += separator;
      list += item;
    };
    join(def.fields, field.field_name);
    if (field.desc) join(def.desc_fields, field.field_name);
    if (field.nocase) join(def.case_ins_fields, field.field_name);
    name += "$" + field.field_name;
  }
  def.name = index.index_name.empty() ? name : index.index_name;
  // Both flags are set when the index is marked both primary and unique.
  if (index.primary) def.options |= kIndexPrimary;
  if (index.unique) def.options |= kIndexUnique;
  return def;
}

}  // namespace vov
