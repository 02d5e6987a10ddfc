// Executing an operator: its children first, then its rows stored in a result table.

#include <algorithm>

#include "db/engine/constraint_def.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/sql/ao.h"
#include "db/sql/ao_errors.h"
#include "db/sql/blob_values.h"

namespace vov {

void AO::Execute(bool is_root_ao, AO* parent_query_ao) {
  // Execute does its work at most once per operator, so a repeated call does nothing.
  if (executed_) return;
  executed_ = true;
  is_root_ao_ = is_root_ao;
  parent_query_ao_ = parent_query_ao;
  // The filter is bound to this operator's columns, and the outer query's, before any row is read;
  // table operators skip this step.
  if (filter_expr_ && !is_ao_table_) filter_expr_->AssignRows(this, parent_query_ao);
  // Children run first, so their rows or result tables exist by the time this operator reads them.
  if (left_ao_) left_ao_->Execute(false, parent_query_ao);
  if (right_ao_) right_ao_->Execute(false, parent_query_ao);
  // An operator with no store of its own takes its left child's, because Materialize needs one to
  // create the result table.
  if (!store_.database && left_ao_) store_ = left_ao_->store_;
  // Only operators with a left input materialise here. Any other operator must already have a
  // result dataset, or 10308 follows.
  if (left_ao_ && !is_materialized_) Materialize();
  if (!result_dataset_)
    throw Exception(err::kAONilPointer, "Nil pointer occured");
  // The ordering becomes an index on the result dataset. A dataset column is named by its field
  // definition, and any other column by its link name. A name that matches no column raises 10305.
  if (!index_fields_.empty() && !result_dataset_->IsIndexApplied()) {
    std::vector<std::string> names;
    for (const std::string& name : index_fields_) {
      std::vector<int32_t> found;
      FieldExists(name, "", false, &found);
      if (found.empty())
        throw Exception(err::kAOCannotFindField, "Cannot find field %s", {name});
      const FieldLink& link = links_[found.front()];
      names.push_back(link.dataset ? link.dataset->GetFieldDefs().Field(link.field_no)->Name()
                                   : link.field_name);
    }
    bool created = false;
    result_dataset_->SetIndexName(
        result_dataset_->FindOrCreateIndex(names, index_asc_desc_, index_case_, &created));
    // Without DISTINCT the ordering lists are cleared once the index is set; with DISTINCT they
    // are kept.
    if (!distinct_applied_) {
      index_fields_.clear();
      index_asc_desc_.clear();
      index_case_.clear();
    }
  }
}

void AO::Materialize() {
  const std::vector<int32_t> output = OutputColumns();
  // Columns ordered by but not shown are stored too, so the result can be sorted on them.
  std::vector<int32_t> stored = output;
  // Rows nobody reads a column of (COUNT(*) over a join) are still rows: keep one column.
  if (stored.empty() && FieldCount() > 0) {
    // Require makes the first column part of the children's output, so it has a value to store.
    Require(0);
    stored.push_back(0);
  }
  // A name that matches no column is skipped here; Execute raises 10305 for it afterwards.
  for (const std::string& name : index_fields_) {
    std::vector<int32_t> found;
    FieldExists(name, "", false, &found);
    if (!found.empty() && std::find(stored.begin(), stored.end(), found.front()) == stored.end())
      stored.push_back(found.front());
  }
  FieldDefs fields;
  for (size_t k = 0; k < stored.size(); ++k) {
    const int32_t f = stored[k];
    const FieldLink& link = links_[f];
    // Only the first output.size() entries are shown columns, and a hidden one among them raises
    // 10312. Hidden columns added only for ordering sit after them and are stored.
    if (link.is_hidden && k < output.size())
      throw Exception(err::kHiddenFieldOutput,
                      "Cannot access hidden field: table name = %s, field name = %s, display "
                      "name = %s, FieldNo = %d",
                      {table_name_, link.field_name, link.display_name, int64_t{f}});
    FieldDef* def = fields.AddCreated();
    def->SetName(link.field_name);
    AdvancedFieldType type = link.field_type;
    // An auto-increment type is stored as the plain type of the same base, converted through the
    // base type and back.
    if (IsAutoincAdvancedType(type)) type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(type));
    def->SetFieldDefDataType(type, link.field_size);
    def->SetBLOBCompressionAlgorithm(link.blob_compression_algorithm);
    def->SetBLOBCompressionMode(link.blob_compression_mode);
    if (link.blob_block_size > 0) def->SetBLOBBlockSize(link.blob_block_size);
  }
  fields.RecalcFieldOffsets();
  IndexDefs indexes;
  ConstraintDefs constraints;
  // DISTINCT is checked twice: by a unique constraint on an index over the distinct columns that
  // were found, and in FillResult by comparing each row with the previous stored one.
  if (distinct_applied_) {
    std::vector<std::string> names;
    for (int32_t f : distinct_fields_map_)
      if (f >= 0) names.push_back(links_[f].field_name);
    if (!names.empty()) {
      IndexDef* def = indexes.AddCreated();
      def->SetName("TEMPORARY_INDEX_" + NewGuidText());
      // Every key column is ascending and case-sensitive.
      def->AssignByNames(names, std::vector<std::string>(names.size(), "ASC"),
                         std::vector<std::string>(names.size(), "CASE"));
      def->SetUnique(true);
      // The unique constraint on that index is what rejects a repeated row.
      ConstraintDefUnique* unique = constraints.AddUnique();
      unique->SetName("TEMPORARY_UNIQUE_" + NewGuidText());
      unique->index_name = def->Name();
      for (const std::string& name : names) unique->columns.push_back({name, -1});
    }
  }
  // A named result table needs the root operator, IMMEDIATE, a name and a complete store. Without
  // all of them the name and flag are cleared, and a randomly named temporary table is made in the
  // operator's own store instead.
  const bool named = is_root_ao_ && result_immediate_ && !result_table_name_.empty() &&
                     result_table_store_.database && result_table_store_.session;
  if (!named) {
    result_table_name_.clear();
    result_immediate_ = false;
  }
  const AOResultStore& store = named ? result_table_store_ : store_;
  if (!store.database || !store.session)
    throw Exception(err::kAONilPointer, "Nil pointer occured");
  auto result = std::make_unique<LocalCursor>(
      *store.database, *store.session,
      named ? result_table_name_ : "TEMPORARY_TABLE_" + NewGuidText());
  result->SetTemporary(!named);
  result->CreateTable(fields, indexes, constraints);
  owned_result_ = std::move(result);
  result_table_named_ = named;
  owned_result_->OpenTableByFieldDefs();
  FillResult(*owned_result_, stored);
  // TOP and first row were applied while filling, so both go back to "none".
  top_row_count_ = -1;
  first_row_no_ = -1;

  // From now on every output column reads the result table.
  for (size_t k = 0; k < stored.size(); ++k) {
    FieldLink& link = links_[stored[k]];
    link.dataset = owned_result_.get();
    // Stored column k becomes field k of the result table, in the order of `stored`.
    link.field_no = static_cast<int32_t>(k);
    link.ao = nullptr;
    link.is_expression = false;
    link.expr.reset();
  }
  // Links that were not stored lose their sources, since the children they point into are freed
  // below.
  for (FieldLink& link : links_)
    if (!link.dataset) link.ao = nullptr, link.expr.reset(), link.is_expression = false;
  filter_expr_.reset();
  result_fields_order_ = output;
  result_dataset_ = owned_result_.get();
  is_materialized_ = true;
  left_ao_null_ = right_ao_null_ = false;
  // ReleaseChildren runs before the children are reset, while they still exist.
  ReleaseChildren();
  left_ao_.reset();
  right_ao_.reset();
}

void AO::FillResult(LocalCursor& result, const std::vector<int32_t>& output) {
  std::vector<Variant> row(output.size());
  std::vector<Variant> previous;
  int64_t stored = 0;
  Variant value;
  DoFirst();
  // j counts rows read from the source before filtering, so first_row_no_ skips by source
  // position. stored counts inserted rows, which TOP limits. With first row 3 and TOP 2, rows 1
  // and 2 are skipped, rows 3 and 4 are stored, and the loop stops at row 5.
  for (int64_t j = 1; !DoGetEof(); ++j, DoNext()) {
    if (top_row_count_ >= 0 && stored >= top_row_count_) break;
    if (first_row_no_ > 0 && j < first_row_no_) continue;
    if (filter_expr_ && !filter_expr_->GetResult()) continue;
    for (size_t k = 0; k < output.size(); ++k) GetFieldValue(row[k], output[k]);
    // Only adjacent repeats are caught here; the unique constraint catches the others.
    if (distinct_applied_ && !previous.empty()) {
      bool same = true;
      for (size_t k = 0; k < row.size() && same; ++k) {
        const Variant& a = row[k];
        const Variant& b = previous[k];
        if (a.IsNull() || b.IsNull()) {
          same = a.IsNull() && b.IsNull();
        } else {
          same = a.Compare(b, false, false, false) == CompareResult::Equal;
        }
      }
      if (same) continue;
    }
    result.InternalInsert();
    for (size_t k = 0; k < row.size(); ++k) {
      // A null value is skipped, and the field keeps whatever the new record holds.
      if (row[k].IsNull()) continue;
      if (IsBlobField(result, static_cast<int32_t>(k)))
        WriteBlobField(result, static_cast<int32_t>(k), row[k]);
      else
        result.SetFieldValue(row[k], static_cast<int32_t>(k), true);
    }
    // A row the unique constraint rejects is cancelled and does not count toward TOP.
    if (distinct_applied_ && !result.CheckConstraints(true)) {
      result.InternalCancel(true);
      continue;
    }
    result.InternalPost(true);
    // A failed post is cancelled before its error is raised again, so no insert is left pending on
    // the result table.
    if (result.ErrorCode() != 0) {
      const int32_t code = result.ErrorCode();
      const std::string message = result.ErrorMessage();
      result.InternalCancel(true);
      throw Exception(code, std::string_view(message));
    }
    ++stored;
    // previous only ever holds the last row that was actually inserted.
    if (distinct_applied_) {
      previous.resize(row.size());
      for (size_t k = 0; k < row.size(); ++k) previous[k].Assign(row[k], true);
    }
  }
}

}  // namespace vov
