/*
 * Holds a cursor's scan conditions and picks which candidate index, if any, a scan should use. A
 * candidate with a unique equality match wins outright, as does a sole candidate that is the
 * cursor's own index. Otherwise each candidate's page cost is estimated, those not below the
 * record count are dropped, and the cheapest is kept only if it beats scanning on from the
 * cursor's position. -1 means no index scan.
 */
#include "db/engine/scan_condition.h"

#include "db/engine/cursor_errors.h"
#include "db/platform/exception.h"

namespace vov {

int ScanSearchCondition::Direction() const {
  // Equality and any other condition have no scan direction and give 0.
  switch (condition) {
    case SearchCondition::Greater:
    case SearchCondition::GreaterEqual:
      return 1;
    case SearchCondition::Lower:
    case SearchCondition::LowerEqual:
      return -1;
    default:
      return 0;
  }
}

void ScanSearchConditionArray::AddExpression(std::shared_ptr<ScanExpression> expression) {
  ScanSearchCondition c;
  c.expression = std::move(expression);
  AddCondition(std::move(c));
}

void ScanSearchConditionArray::AddCondition(ScanSearchCondition condition) {
  // A condition needs either an expression or an index part; one with neither is refused before it
  // is stored.
  if (!condition.expression && !condition.IsIndexCondition())
    throw Exception(err::kInvalidScanCondition, "Invalid scan condition - indexID = %d, count = %d",
                    {static_cast<int64_t>(condition.index_id),
                     static_cast<int64_t>(condition.key_field_count)});
  items_.push_back(std::move(condition));
}

void ScanSearchConditionArray::Delete(int32_t item_no) {
  if (item_no < 0 || item_no >= Count())
    throw Exception(err::kScanConditionItemNo, "Invalid item number - ItemNo = %d, ItemCount = %d",
                    {static_cast<int64_t>(item_no), static_cast<int64_t>(Count())});
  items_.erase(items_.begin() + item_no);
}

namespace {

// Pages read (in units of one page's data), in floating point: the sizes multiply past 64 bits
// long before a table does.
double ScanCost(const IndexScanCandidate& c, const ScanCostInputs& in) {
  const double n = static_cast<double>(c.records_in_range);
  // A page size of 0 or less counts as 1, avoiding division by zero.
  const double d = in.page_data_size > 0 ? in.page_data_size : 1;
  const double entry = static_cast<double>(c.short_key_size) + ScanCostInputs::kReferenceSize;
  const bool other_index = c.index_id != in.cursor_index_id;
  // E.g. 1000 records in range with 16-byte entries and 4000-byte pages cost 4; a filter or
  // another index adds 1000 × disk_record_size / 4000 to fetch the records.
  double cost = n * entry / d;
  if (in.other_conditions || other_index) cost += n * in.disk_record_size / d;
  // Leaving a cursor already on a different index adds the entries once more.
  if (other_index && in.cursor_index_id >= 0) cost += n * entry / d;
  return cost;
}

}  // namespace

int32_t ChooseIndexScanWithoutEstimates(const std::vector<IndexScanCandidate>& candidates,
                                        int32_t cursor_index_id) {
  const auto count = static_cast<int32_t>(candidates.size());
  for (int32_t i = 0; i < count; ++i)
    if (candidates[static_cast<size_t>(i)].unique_equality) return i;
  if (count == 1 && candidates[0].index_id == cursor_index_id) return 0;
  return -1;
}

int32_t ChooseIndexScan(const std::vector<IndexScanCandidate>& candidates,
                        const ScanCostInputs& inputs) {
  const int32_t certain = ChooseIndexScanWithoutEstimates(candidates, inputs.cursor_index_id);
  if (certain >= 0) return certain;
  const auto count = static_cast<int32_t>(candidates.size());
  int32_t best = -1;
  double best_cost = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double cost = ScanCost(candidates[static_cast<size_t>(i)], inputs);
    // A candidate survives only if its page cost is below the table's record count.
    if (cost >= static_cast<double>(inputs.record_count)) continue;
    if (best < 0 || cost < best_cost) best = i, best_cost = cost;
  }
  if (best < 0) return -1;
  // Scanning on from the cursor's position may be no dearer than the chosen range.
  const double rest =
      static_cast<double>(inputs.record_count) - static_cast<double>(inputs.current_approx_rec_no);
  const double d = inputs.page_data_size > 0 ? inputs.page_data_size : 1;
  // In physical order the rest is priced as pages of records; on an index, as one unit per
  // remaining record.
  const double own_order_cost =
      inputs.cursor_index_id < 0 ? rest * inputs.disk_record_size / d : rest;
  // Ties keep the cursor's own order.
  return own_order_cost <= best_cost ? -1 : best;
}

}  // namespace vov
