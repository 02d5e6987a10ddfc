// Finding and choosing an operator's output columns.

#include "db/engine/field_def.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/sql/ao.h"
#include "db/sql/ao_errors.h"

namespace vov {
namespace {

// Declared ahead because it and QualifierOf call each other, walking down a column's chain of
// links one operator at a time.
bool QualifierMatches(const AO& ao, const FieldLink& link, const std::string& table);

// Whether the column's own table (down through the children) is `table`.
bool QualifierOf(const AO& ao, int32_t field_no, const std::string& table) {
  const FieldLink& link = ao.Link(field_no);
  return QualifierMatches(ao, link, table);
}

// An empty qualifier fits every column. Otherwise the operator's alias fits all its columns, a
// computed column fits nothing else, a child's column is judged by that child, and a column with
// no child link fits the table name only while no alias is set.
bool QualifierMatches(const AO& ao, const FieldLink& link, const std::string& table) {
  if (table.empty()) return true;
  // An alias given to the whole operator (a subquery in FROM) qualifies all its columns.
  if (!ao.TableAlias().empty() && SameNameIgnoringCase(ao.TableAlias(), table)) return true;
  if (link.is_expression) return false;
  if (link.ao) return QualifierOf(*link.ao, link.field_no, table);
  // A table given an alias is known by the alias alone.
  return ao.TableAlias().empty() && SameNameIgnoringCase(ao.TableName(), table);
}

// A match needs the field or display name, ignoring case, plus a fitting qualifier. Failing that,
// a non-computed child column is searched again in the child, unless its display name differs from
// its field name.
bool NameMatches(const AO& ao, int32_t field_no, const std::string& name,
                 const std::string& table) {
  const FieldLink& link = ao.Link(field_no);
  if (name == "*") return QualifierMatches(ao, link, table);
  const bool own = SameNameIgnoringCase(link.field_name, name) ||
                   (!link.display_name.empty() && SameNameIgnoringCase(link.display_name, name));
  if (own && QualifierMatches(ao, link, table)) return true;
  // A join renames clashing columns; the child still knows them by their first names.
  const bool aliased = !link.display_name.empty() && link.display_name != link.field_name;
  return link.ao && !link.is_expression && !aliased &&
         NameMatches(*link.ao, link.field_no, name, table);
}

}  // namespace

// Counts every match, so a count above one means the name is ambiguous. Matches are appended to
// field_numbers, which is not cleared first. With unhide, each match is also revealed down through
// its children by Require.
int32_t AO::FieldExists(const std::string& field_name, const std::string& table_name, bool unhide,
                        std::vector<int32_t>* field_numbers) {
  int32_t count = 0;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    if (!NameMatches(*this, i, field_name, table_name)) continue;
    ++count;
    if (unhide) {
      links_[i].is_hidden = false;
      Require(i);
    }
    if (field_numbers) field_numbers->push_back(i);
  }
  return count;
}

// Stops at a computed column, at a link with no child, or at a child that reports itself
// materialised.
void AO::Require(int32_t field_no) {
  const FieldLink& link = Link(field_no);
  if (!link.ao || link.is_expression || link.ao->IsMaterialized()) return;
  link.ao->links_[link.field_no].is_hidden = false;
  link.ao->Require(link.field_no);
}

// Takes this operator's column numbers and turns each into its dataset's name for the linked
// column. The result is then put on an index over those names, found or created, with each column
// ascending and given "CASE".
void AO::SortResult(const std::vector<int32_t>& field_nos) {
  std::vector<std::string> names;
  for (int32_t f : field_nos) {
    const FieldLink& link = Link(f);
    if (!link.dataset) throw Exception(err::kAONilPointer, "Nil pointer occured");
    names.push_back(link.dataset->GetFieldDefs().Field(link.field_no)->Name());
  }
  bool created = false;
  const std::string index = result_dataset_->FindOrCreateIndex(
      names, std::vector<std::string>(names.size(), "ASC"),
      std::vector<std::string>(names.size(), "CASE"), &created);
  // A key range belongs to the index it was made for.
  if (result_dataset_->IsRangeApplied() &&
      !SameNameIgnoringCase(index, result_dataset_->IndexName()))
    result_dataset_->ResetRange();
  result_dataset_->SetIndexName(index);
}

void AO::RestorePos(const CursorPosition& pos) {
  result_dataset_->RestorePosition(pos);
  // A position that no longer reads as a record leaves the result at its end.
  result_eof_ = result_dataset_->GetRecordBuffer(GetRecordMode::Current) != GetRecordResult::OK;
}

// Fills result_fields_order_ with the shown link numbers in select-list order; an empty list shows
// all links in link order.
void AO::SetResultFields(SelectList& select_list, bool distinct) {
  if (select_list.empty()) {
    result_fields_order_.clear();
    for (int32_t i = 0; i < FieldCount(); ++i) {
      links_[i].is_hidden = false;
      result_fields_order_.push_back(i);
    }
  } else {
    result_fields_order_.clear();
    for (SelectListItem& item : select_list) {
      // Computed items become links appended at the end. On a group-by operator aggregates do too;
      // elsewhere an aggregated item is looked up by field_name like a plain column.
      if (item.is_expression && item.value_expr &&
          (is_ao_group_by_ || !item.value_expr->IsAggregated())) {
        FieldLink link;
        // An unnamed expression gets a fresh GUID text, so two such names never clash.
        link.field_name = item.pseudonym.empty() ? "Expr" + NewGuidText() : item.pseudonym;
        link.display_name = link.field_name;
        link.is_expression = true;
        link.is_hidden = false;
        link.expr = std::move(item.value_expr);
        link.expr->AssignRows(this, parent_query_ao_);
        link.field_type = link.expr->GetDataType();
        link.field_size = link.expr->GetDataSize();
        link.field_precision = link.expr->GetPrecision();
        link.is_aggregate = link.expr->IsAggregated();
        links_.push_back(std::move(link));
        result_fields_order_.push_back(FieldCount() - 1);
        // The item now names the computed column, so stages above find it by name.
        item.is_expression = false;
        item.field_name = links_.back().field_name;
        item.table_name.clear();
        continue;
      }
      std::vector<int32_t> found;
      const std::string name = item.all_fields ? "*" : item.field_name;
      if (FieldExists(name, item.table_name, true, &found) == 0)
        throw Exception(err::kAOCannotFindField, "Cannot find field %s",
                        {item.table_name.empty() ? name : item.table_name + "." + name});
      // A plain name keeps only its first match, the lowest link number; "*" keeps all of them,
      // and an alias on it renames each one.
      if (!item.all_fields) found.resize(1);
      for (int32_t f : found) {
        if (!item.pseudonym.empty()) links_[f].display_name = item.pseudonym;
        result_fields_order_.push_back(f);
      }
    }
  }
  for (FieldLink& link : links_)
    if (link.display_name.empty()) link.display_name = link.field_name;
  if (distinct) {
    std::string names;
    // Distinct keys on the shown field names in order, each ended by a semicolon, e.g. "A;B;".
    for (int32_t f : result_fields_order_) names += links_[f].field_name + ";";
    ApplyDistinct(names);
  }
  has_set_result_fields_ = true;
}

}  // namespace vov
