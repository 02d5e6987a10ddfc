#include "db/sql/ao_table.h"

#include "db/engine/field_def.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/sql/ao_errors.h"
#include "db/sql/ao_index_range.h"

namespace vov {

AOTable::AOTable(std::string table_name, std::string table_alias, LocalCursor& table,
                 const AOResultStore& store) {
  table_name_ = std::move(table_name);
  table_alias_ = std::move(table_alias);
  is_ao_table_ = true;
  is_materialized_ = true;
  result_dataset_ = &table;
  SetResultStore(store);
  const FieldDefs& defs = table.GetFieldDefs();
  for (int i = 0; i < defs.DefCount(); ++i) {
    const FieldDef* def = defs.Field(i);
    FieldLink link;
    link.field_name = def->Name();
    link.field_type = def->AdvancedType();
    link.field_size = def->FieldSize();
    link.blob_compression_algorithm = def->BLOBCompressionAlgorithm();
    link.blob_compression_mode = def->BLOBCompressionMode();
    link.blob_block_size = def->BLOBBlockSize();
    link.dataset = &table;
    link.field_no = i;
    AppendLink(std::move(link));
  }
}

void AOTable::SetResultFields(SelectList& select_list, bool distinct) {
  for (const SelectListItem& item : select_list) {
    if (item.table_name.empty() || SameNameIgnoringCase(item.table_name, table_name_) ||
        SameNameIgnoringCase(item.table_name, table_alias_))
      continue;
    throw Exception(err::kInvalidTableReference,
                    "Invalid table name in reference. Table name = %s, table alias = %s, "
                    "tname = %s",
                    {table_name_, table_alias_, item.table_name});
  }
  AO::SetResultFields(select_list, distinct);
}

void AOTable::Execute(bool is_root_ao, AO* parent_query_ao) {
  LocalCursor& table = *result_dataset_;
  std::vector<std::string> order = index_fields_;
  std::vector<std::string> asc = index_asc_desc_;
  std::vector<std::string> cases = index_case_;
  AO::Execute(is_root_ao, parent_query_ao);  // selects the index of a requested order
  if (distinct_applied_) {
    for (int32_t f : distinct_fields_map_) {
      if (f < 0) continue;
      const std::string& name = Links()[f].field_name;
      bool listed = false;
      for (const std::string& o : order) listed = listed || SameNameIgnoringCase(o, name);
      if (listed) continue;
      order.push_back(name);
      asc.push_back("ASC");
      cases.push_back("CASE");
    }
    table.ApplyDistinct(order, asc, cases);
  }
  if (filter_expr_ && !filter_expr_->IsEmpty()) {
    auto filter = std::make_shared<CursorExpression>(table, std::move(filter_expr_),
                                                     parent_query_ao, table_alias_);
    ApplyIndexRange(table, *filter);
    table.SetSQLFilter(std::move(filter));
  }
}

}  // namespace vov
