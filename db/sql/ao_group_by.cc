/*
 * Groups a child's rows. The constructor resolves GROUP BY items to own link numbers in fields_,
 * SetResultFields checks shown columns and expressions against them, and Execute sorts the child
 * on them so equal keys lie together. Each DoFirst or DoNext call runs ProduceGroup once, which
 * accumulates the aggregates over one run of equal keys and keeps the run's last child values in
 * saved_. While accumulating_ is set, ReadOwnColumn declines, so those reads do not come from
 * saved_.
 */
#include "db/sql/ao_group_by.h"

#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/sql/ao_errors.h"

namespace vov {

// A name not found may be a select alias. The first non-computed, non-aggregated select item with
// that alias is then looked up instead, e.g. GROUP BY N with SELECT NAME AS N groups on NAME. Only
// the first match is used, and Require makes it readable through the children.
AOGroupBy::AOGroupBy(std::unique_ptr<AO> child, const SelectList& select_list,
                     const std::vector<JoinField>& group_by)
    : all_fields_(group_by.empty()) {
  is_ao_group_by_ = true;
  left_ao_ = std::move(child);
  LinkChildColumns(left_ao_.get(), false);
  for (size_t i = 0; i < group_by.size(); ++i) {
    std::vector<int32_t> found;
    int32_t count = FieldExists(group_by[i].field_name, group_by[i].table_name, false, &found);
    if (count == 0) {
      for (const SelectListItem& item : select_list) {
        if (!SameNameIgnoringCase(item.pseudonym, group_by[i].field_name)) continue;
        if (item.value_expr && item.value_expr->IsAggregated()) continue;
        if (item.is_expression) continue;
        count = FieldExists(item.field_name, item.table_name, false, &found);
        break;
      }
    }
    if (count == 0)
      throw Exception(err::kInvalidGroupByField,
                      "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = "
                      "%d, FieldExists = %d",
                      {group_by[i].table_name, group_by[i].field_name, int64_t(i),
                       int64_t{count}});
    fields_.push_back(found.front());
    Require(found.front());
  }
}

// Anything under an aggregate fits. A column reference fits if any of its matches is a group
// column, or if it matches nothing here. Any other node fits when all its children do, so a
// constant fits.
bool AOGroupBy::UsesOnlyGroupColumns(const ExprNode* node) {
  if (node->IsAggregated()) return true;
  if (auto* field = dynamic_cast<const FieldNode*>(node)) {
    std::vector<int32_t> found;
    FieldExists(field->FieldName(), field->TableName(), false, &found);
    for (int32_t f : found)
      for (int32_t g : fields_)
        if (f == g) return true;
    return found.empty();  // a column of the outer query
  }
  for (const auto& child : node->Children())
    if (!UsesOnlyGroupColumns(child.get())) return false;
  return true;
}

// With group columns, each plain item must be a group column, and with "*" so must each column it
// covers. After the base builds the links, each shown expression is checked too. Without group
// columns neither check is made.
void AOGroupBy::SetResultFields(SelectList& select_list, bool distinct) {
  for (SelectListItem& item : select_list) {
    if (item.is_expression || all_fields_) continue;
    std::vector<int32_t> found;
    if (FieldExists(item.all_fields ? "*" : item.field_name, item.table_name, false, &found) == 0)
      throw Exception(err::kGroupFieldNotFound, "Cannot find field %s in table %s",
                      {item.field_name, item.table_name});
    for (int32_t f : found) {
      bool grouped = false;
      for (int32_t g : fields_) grouped = grouped || g == f;
      if (!grouped)
        throw Exception(err::kFieldNotGrouped,
                        "Field is not included in GROUP BY list. Table name = '%s', Field name = "
                        "'%s', FieldNo = %d, Found field name = '%s'",
                        {item.table_name, item.field_name, int64_t{f}, Link(f).field_name});
    }
  }
  AO::SetResultFields(select_list, distinct);
  if (all_fields_) return;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const FieldLink& link = Link(i);
    if (link.is_hidden || !link.is_expression || !link.expr || !link.expr->Root()) continue;
    if (!UsesOnlyGroupColumns(link.expr->Root()))
      throw Exception(err::kExpressionNotGrouped,
                      "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP "
                      "BY. Possibly expression is not aggregate, but it uses fields not included "
                      "into group fields",
                      {link.field_name, link.display_name});
  }
}

void AOGroupBy::Execute(bool is_root_ao, AO* parent_query_ao) {
  if (executed_) return;
  left_ao_->Execute(false, parent_query_ao);
  // Sorting runs after the child executes and uses the child's own column numbers, so each group
  // is one run of adjacent rows.
  if (!all_fields_) {
    std::vector<int32_t> child_fields;
    for (int32_t f : fields_) child_fields.push_back(Link(f).field_no);
    left_ao_->SortResult(child_fields);
  }
  AO::Execute(is_root_ao, parent_query_ao);
}

bool AOGroupBy::ReadOwnColumn(Variant& value, int32_t field_no) {
  const FieldLink& link = Link(field_no);
  // Outside accumulation a plain column shows the saved value of the group's last row; computed
  // columns decline, so they are never read from saved_.
  if (accumulating_ || link.is_expression || !saved_valid_) return false;
  value.Assign(saved_.at(static_cast<size_t>(field_no)), true);
  return true;
}

void AOGroupBy::InitAggregates() {
  for (FieldLink& link : Links())
    if (link.expr) link.expr->Init();
  if (filter_expr_) filter_expr_->Init();
}

void AOGroupBy::AccumulateRow() {
  accumulating_ = true;
  for (FieldLink& link : Links())
    if (link.expr) link.expr->Accumulate();
  if (filter_expr_) filter_expr_->Accumulate();
  accumulating_ = false;
}

void AOGroupBy::SaveRow() {
  accumulating_ = true;
  saved_.resize(static_cast<size_t>(FieldCount()));
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (!Link(i).is_expression && Link(i).ao && Link(i).ao->Readable(Link(i).field_no))
      GetFieldValue(saved_[i], i);
  accumulating_ = false;
  saved_valid_ = true;
}

bool AOGroupBy::SameGroup() {
  accumulating_ = true;
  Variant v;
  bool same = true;
  for (size_t k = 0; k < fields_.size() && same; ++k) {
    GetFieldValue(v, fields_[k]);
    const Variant& g = group_values_[k];
    // NULL equals only NULL, so rows with null keys form their own group.
    if (v.IsNull() || g.IsNull()) {
      same = v.IsNull() && g.IsNull();
      continue;
    }
    try {
      same = v.Compare(g, false, false, false) == CompareResult::Equal;
    } catch (const Exception& e) {
      accumulating_ = false;
      throw Exception(err::kGroupCompare, "Cannot compare values for fields: %s, %s. Error: %s",
                      {GetFieldName(fields_[k]), GetFieldName(fields_[k]), e.Text()});
    }
  }
  accumulating_ = false;
  return same;
}

void AOGroupBy::ProduceGroup() {
  AO& child = *left_ao_;
  if (all_fields_) {
    if (produced_) {
      eof_ = true;
      return;
    }
    produced_ = true;
    eof_ = false;
    // Values are taken straight from the child's record count only when every aggregate link is
    // COUNT(*) and no aggregated filter needs a scan. With no aggregate link the flag stays false.
    bool count_all_only = false;
    for (FieldLink& link : Links()) {
      if (!link.expr || !link.is_aggregate) continue;
      count_all_only = link.expr->IsAggregatedCountAll();
      if (!count_all_only) break;
    }
    if (filter_expr_ && filter_expr_->IsAggregated()) count_all_only = false;
    if (count_all_only) {
      const int64_t n = child.GetRecordCount();
      for (FieldLink& link : Links())
        if (link.expr) link.expr->SetCountAll(n);
    } else {
      InitAggregates();
      for (child.First(); !child.GetEof(); child.Next()) AccumulateRow();
    }
    // The shown columns come from the child's first row. An empty input still gives its single
    // row, with every plain column NULL.
    child.First();
    saved_valid_ = false;
    if (!child.GetEof()) SaveRow();
    else saved_.assign(static_cast<size_t>(FieldCount()), Variant()), saved_valid_ = true;
    return;
  }
  if (child.GetEof()) {
    eof_ = true;
    return;
  }
  eof_ = false;
  InitAggregates();
  accumulating_ = true;
  group_values_.resize(fields_.size());
  for (size_t k = 0; k < fields_.size(); ++k) GetFieldValue(group_values_[k], fields_[k]);
  accumulating_ = false;
  // Example: sorted keys 1,1,2 take one call for the two 1s, which leaves the child on the 2, then
  // a second call for the 2, then a third that finds the child at its end and sets eof_.
  do {
    AccumulateRow();
    SaveRow();
    child.Next();
  } while (!child.GetEof() && SameGroup());
}

void AOGroupBy::DoFirst() {
  // Cleared so that an ungrouped input is aggregated again on each First.
  produced_ = false;
  saved_valid_ = false;
  left_ao_->First();
  ProduceGroup();
}

void AOGroupBy::DoNext() {
  if (!eof_) ProduceGroup();
}

}  // namespace vov
