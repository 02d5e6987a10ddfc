// Searching: FindKey, Locate and the scan that serves them, through the cheapest index range or
// the cursor's own order, always from the start of that order.

#include <cstring>

#include "db/engine/cursor_errors.h"
#include "db/engine/index.h"
#include "db/engine/local_cursor.h"
#include "db/engine/table_data.h"
#include "db/engine/table_errors.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

bool BoundsFromBelow(SearchCondition c) {
  return c == SearchCondition::Equal || c == SearchCondition::Greater ||
         c == SearchCondition::GreaterEqual;
}
bool BoundsFromAbove(SearchCondition c) {
  return c == SearchCondition::Equal || c == SearchCondition::Lower ||
         c == SearchCondition::LowerEqual;
}

}  // namespace

void LocalCursor::RankWindow(Index& index, const ScanSearchCondition& c, int64_t* first,
                             int64_t* last) {
  const int64_t count = table_data_->RecordManager()->RecordCount();
  std::vector<uint8_t> record = AllocateRecordBuffer();
  auto compare_at = [&](int64_t rank) {
    PageItemID id;
    if (!index.GetRecordIDByRecNo(SessionID(), rank, &id) || !ReadRecord(id, record.data()))
      throw Exception(err::kErrorRetrievingRecord, "Error retrieving record");
    return index.CompareRecordBuffersByIndex(record.data(), c.key_record_buffer.data(),
                                             c.key_field_count);
  };
  // The first rank in [1, count] where `past` holds (count + 1 when none); `past` turns true
  // once and stays so in index order.
  auto first_rank = [&](auto past) {
    int64_t lo = 1, hi = count + 1;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (past(compare_at(mid)))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  *first = 1;
  *last = count;
  if (BoundsFromBelow(c.condition))
    *first = c.condition == SearchCondition::Greater ? first_rank([](int r) { return r > 0; })
                                                     : first_rank([](int r) { return r >= 0; });
  if (BoundsFromAbove(c.condition))
    *last = (c.condition == SearchCondition::Lower ? first_rank([](int r) { return r >= 0; })
                                                   : first_rank([](int r) { return r > 0; })) -
            1;
}

bool LocalCursor::FindByConditions(const ScanSearchConditionArray& given, PageItemID* found) {
  auto lock = LockTableData();
  if (table_data_->RecordManager()->RecordCount() == 0) return false;
  // The cursor's range joins the search as conditions on its index.
  ScanSearchConditionArray conditions;
  for (const ScanSearchCondition& c : given.Items()) conditions.AddCondition(c);
  if (range_applied_ && index_id_ >= 0) {
    auto add_bound = [&](const std::vector<uint8_t>& key, int32_t fields, SearchCondition cond) {
      ScanSearchCondition c;
      c.index_id = index_id_;
      c.condition = cond;
      c.key_record_buffer = key;
      c.key_field_count = fields;
      conditions.AddCondition(std::move(c));
    };
    if (range_start_key_field_count_ > 0)
      add_bound(range_start_, range_start_key_field_count_,
                range_start_exclusive_ ? SearchCondition::Greater : SearchCondition::GreaterEqual);
    if (range_end_key_field_count_ > 0)
      add_bound(range_end_, range_end_key_field_count_,
                range_end_exclusive_ ? SearchCondition::Lower : SearchCondition::LowerEqual);
  }
  BaseIndexManager& indexes = *table_data_->IndexManager();

  // One candidate per index: the window its conditions leave.
  std::vector<IndexScanCandidate> candidates;
  std::vector<std::pair<int64_t, int64_t>> windows;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const ScanSearchCondition& c = conditions.Item(i);
    if (!c.IsIndexCondition()) continue;
    Index& index = indexes.OpenIndex(c.index_id);
    int64_t first = 0, last = 0;
    RankWindow(index, c, &first, &last);
    size_t k = 0;
    while (k < candidates.size() && candidates[k].index_id != c.index_id) ++k;
    if (k == candidates.size()) {
      IndexScanCandidate candidate;
      candidate.index_id = c.index_id;
      candidate.first_condition = i;
      const IndexDef& def = index.Def();
      for (int col = 0; col < def.ColumnCount(); ++col)
        if (const FieldDef* f = field_defs_.GetFieldDefByName(def.Column(col).field_name))
          candidate.short_key_size += f->DiskDataSize();
      const FieldDef* single = def.ColumnCount() == 1
                                   ? field_defs_.GetFieldDefByName(def.Column(0).field_name)
                                   : nullptr;
      candidate.unique_equality =
          c.condition == SearchCondition::Equal && single &&
          (def.Unique() || def.Primary() || IsAutoincAdvancedType(single->AdvancedType()));
      candidates.push_back(candidate);
      windows.emplace_back(first, last);
    } else {
      if (candidates[k].second_condition < 0) candidates[k].second_condition = i;
      windows[k].first = std::max(windows[k].first, first);
      windows[k].second = std::min(windows[k].second, last);
    }
  }
  for (size_t k = 0; k < candidates.size(); ++k) {
    // Conditions that contradict each other: nothing can match.
    if (windows[k].first > windows[k].second) return false;
    candidates[k].records_in_range = windows[k].second - windows[k].first + 1;
  }
  ScanCostInputs inputs;
  inputs.record_count = table_data_->RecordManager()->RecordCount();
  inputs.current_approx_rec_no = 0;  // searches start from the first record
  inputs.disk_record_size = field_defs_.GetDiskRecordBufferSize();
  inputs.cursor_index_id = index_id_;
  inputs.other_conditions = conditions.Count() > 1 || IsFilterApplied();
  const int32_t chosen = ChooseIndexScan(candidates, inputs);

  std::vector<uint8_t> record = AllocateRecordBuffer();
  auto matches = [&](PageItemID id) {
    for (const ScanSearchCondition& c : conditions.Items()) {
      if (c.expression && !c.expression->Evaluate(record.data())) return false;
      if (c.IsIndexCondition()) {
        const int cmp = indexes.OpenIndex(c.index_id)
                            .CompareRecordBuffersByIndex(record.data(), c.key_record_buffer.data(),
                                                         c.key_field_count);
        if (!SearchConditionHolds(c.condition, cmp)) return false;
      }
    }
    return IsVisible(id, record.data());
  };

  if (chosen >= 0) {
    const IndexScanCandidate& c = candidates[static_cast<size_t>(chosen)];
    Index& index = indexes.OpenIndex(c.index_id);
    const bool own_order = c.index_id == index_id_;
    bool any = false;
    PageItemID best;
    for (int64_t rank = windows[static_cast<size_t>(chosen)].first;
         rank <= windows[static_cast<size_t>(chosen)].second; ++rank) {
      PageItemID id;
      if (!index.GetRecordIDByRecNo(SessionID(), rank, &id) || !ReadRecord(id, record.data()))
        continue;
      if (!matches(id)) continue;
      if (own_order) {
        *found = id;
        return true;
      }
      // Found in another index's order: the match first in the cursor's order wins.
      if (!any || CompareRecordsOrder(id, best) < 0) best = id;
      any = true;
    }
    if (any) *found = best;
    return any;
  }
  NavigationInfo info;
  info.index_id = index_id_;
  info.first_position = true;
  info.get_record_mode = GetRecordMode::Next;
  info.record_buffer = record.data();
  for (;;) {
    if (index_id_ >= 0)
      indexes.GetRecordBuffer(SessionID(), info);
    else
      table_data_->RecordManager()->GetRecordBuffer(SessionID(), info);
    if (info.get_record_result != GetRecordResult::OK) return false;
    info.first_position = false;
    if (matches(info.record_id)) {
      *found = info.record_id;
      return true;
    }
  }
}

bool LocalCursor::FindKey(SearchCondition condition) {
  auto lock = LockTableData();
  if (index_id_ < 0) return false;
  ScanSearchCondition c;
  c.index_id = index_id_;
  c.condition = condition;
  c.key_record_buffer = key_buffer_;
  const int32_t columns = CurrentIndex().Def().ColumnCount();
  c.key_field_count =
      key_field_count_ > 0 && key_field_count_ <= columns ? key_field_count_ : columns;
  ScanSearchConditionArray conditions;
  conditions.AddCondition(std::move(c));
  PageItemID id;
  if (!FindByConditions(conditions, &id)) return false;
  current_record_id_ = id;
  first_position_ = last_position_ = false;
  return true;
}

bool LocalCursor::Locate(const std::string& key_fields, const std::vector<Variant>& key_values,
                         bool case_insensitive, bool partial_key) {
  auto lock = LockTableData();
  if (!expression_builder_)
    throw Exception(err::kNoExpressionBuilder, "Filter expressions are not available");
  ScanSearchConditionArray conditions;
  conditions.AddExpression(
      expression_builder_->BuildLocate(key_fields, key_values, case_insensitive, partial_key));
  PageItemID id;
  if (!FindByConditions(conditions, &id)) return false;
  current_record_id_ = id;
  first_position_ = last_position_ = false;
  if (ReadRecord(id, current_.data())) StoreBookmark(id, 0);
  return true;
}

bool LocalCursor::IsAnyRecordMatchCondition(const std::string& field_name, const std::string& op,
                                            const Variant& value) {
  auto lock = LockTableData();
  if (!expression_builder_)
    throw Exception(err::kNoExpressionBuilder, "Filter expressions are not available");
  ScanSearchConditionArray conditions;
  conditions.AddExpression(expression_builder_->BuildFieldCondition(field_name, op, value));
  PageItemID id;
  return FindByConditions(conditions, &id);
}

}  // namespace vov
