/*
 * Wraps one opened table as a query operator without copying it. The constructor links every table
 * field to the cursor by its table field number. Execute adds DISTINCT to the cursor, then hands
 * it the filter and a key range taken from that filter. SortResult may replace the cursor with a
 * temporary copy of the rows the range shows, before the base class sorts. After that copy the
 * links, and the rows read, come from the copy instead of the table.
 */
#include "db/sql/ao_table.h"

#include "db/engine/constraint_def.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/sql/ao_errors.h"
#include "db/sql/ao_index_range.h"

namespace vov {

// Each link points straight at the cursor, with field_no equal to the field's position among all
// the table's fields, so reads go to the table record with no copy.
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
    // A column with no qualifier, or one qualified by the table's name or alias, belongs to this
    // table; any other qualifier is an error rather than being ignored.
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
  // These are copied before the base Execute runs, so the order extended for DISTINCT below starts
  // from the fields that were requested.
  std::vector<std::string> order = index_fields_;
  std::vector<std::string> asc = index_asc_desc_;
  std::vector<std::string> cases = index_case_;
  AO::Execute(is_root_ao, parent_query_ao);  // selects the index of a requested order
  if (distinct_applied_) {
    // Every distinct column not already in the order is appended with the markers used for the
    // rest of the order. Negative map entries are skipped. For example, an order on (id) with
    // DISTINCT over id and name becomes (id, name).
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
    // The filter expression is moved into the cursor expression, so filter_expr_ is empty
    // afterwards and a later Execute applies no filter again. The key range is taken from the
    // filter before the cursor gets the filter.
    auto filter = std::make_shared<CursorExpression>(table, std::move(filter_expr_),
                                                     parent_query_ao, table_alias_);
    ApplyIndexRange(table, *filter);
    table.SetSQLFilter(std::move(filter));
  }
}

void AOTable::SortResult(const std::vector<int32_t>& field_nos) {
  LocalCursor& table = *result_dataset_;
  // A copy is made only once, only while a key range narrows the table, and not after DISTINCT.
  // For example, a range on the key followed by an order on a column with no ascending index
  // copies the range's rows. The copy is skipped when an index already serves the order or when
  // any column is a BLOB.
  if (!owned_result_ && table.IsRangeApplied() && !table.IsDistinctApplied()) {
    std::vector<std::string> names;
    for (int32_t f : field_nos) names.push_back(Link(f).field_name);
    const bool served = table.IndexExists(names, std::vector<std::string>(names.size(), "ASC"),
                                          std::vector<std::string>(names.size(), "CASE"));
    bool blobs = false;
    for (const FieldLink& link : Links())
      blobs = blobs || IsBlobBaseType(AdvancedToBaseFieldType(link.field_type));
    if (!served && !blobs) CopyVisibleRows();
  }
  AO::SortResult(field_nos);
}

void AOTable::CopyVisibleRows() {
  LocalCursor& table = *result_dataset_;
  FieldDefs fields;
  for (const FieldLink& link : Links()) {
    FieldDef* def = fields.AddCreated();
    def->SetName(link.field_name);
    AdvancedFieldType type = link.field_type;
    // The copy's column takes the non-autoincrement form of the type, so the values read are
    // stored as they are.
    if (IsAutoincAdvancedType(type)) type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(type));
    def->SetFieldDefDataType(type, link.field_size);
  }
  fields.RecalcFieldOffsets();
  const AOResultStore& store = ResultStore();
  // The temporary table needs the store's database and session; without them nothing is created.
  if (!store.database || !store.session) throw Exception(err::kAONilPointer, "Nil pointer occured");
  auto copy = std::make_unique<LocalCursor>(*store.database, *store.session,
                                            "TEMPORARY_TABLE_" + NewGuidText());
  copy->SetTemporary(true);
  copy->CreateTable(fields, IndexDefs(), ConstraintDefs());
  owned_result_ = std::move(copy);
  owned_result_->OpenTableByFieldDefs();
  const auto count = static_cast<int32_t>(Links().size());
  Variant value;
  table.InternalFirst();
  while (table.GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) {
    owned_result_->InternalInsert();
    for (int32_t k = 0; k < count; ++k) {
      table.GetFieldValue(value, Links()[k].field_no, true);
      // A null value is not set, which leaves that field of the new record as it was initialised.
      if (!value.IsNull()) owned_result_->SetFieldValue(value, k, true);
    }
    owned_result_->InternalPost(true);
    // A failed post cancels the pending insert before the engine's code and message are rethrown,
    // so the copy is not left in insert state.
    if (owned_result_->ErrorCode() != 0) {
      const int32_t code = owned_result_->ErrorCode();
      const std::string message = owned_result_->ErrorMessage();
      owned_result_->InternalCancel(true);
      throw Exception(code, std::string_view(message));
    }
  }
  // Links are repointed only after every row has been copied. Column k of the copy replaces the
  // table field, so from here on reads go to the copy.
  for (int32_t k = 0; k < count; ++k) {
    Links()[k].dataset = owned_result_.get();
    Links()[k].field_no = k;
  }
  result_dataset_ = owned_result_.get();
}

}  // namespace vov
