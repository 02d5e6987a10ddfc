// Searching: FindKey, Locate and the scan that serves them, through the index range the index
// estimates cheapest or the cursor's own order, always from the start of that order.

#include <cstring>

#include "db/engine/cursor_errors.h"
#include "db/engine/index.h"
#include "db/engine/local_cursor.h"
#include "db/engine/table_data.h"
#include "db/engine/table_errors.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// Another connection holds the table against reading for longer than a search waits.
constexpr int32_t kLocateLockFailed = 20219;
constexpr int32_t kFindKeyLockFailed = 20220;

// Equal bounds a range from both sides; Greater and GreaterEqual only start a range, and Lower and
// LowerEqual only end it.
bool BoundsFromBelow(SearchCondition c) {
  return c == SearchCondition::Equal || c == SearchCondition::Greater ||
         c == SearchCondition::GreaterEqual;
}
bool BoundsFromAbove(SearchCondition c) {
  return c == SearchCondition::Equal || c == SearchCondition::Lower ||
         c == SearchCondition::LowerEqual;
}

// The bound points into the condition's key buffer, so it is valid only while the condition lives;
// the ranges below use it within the same call.
IndexRangeBound BoundOf(const ScanSearchCondition& c) {
  return IndexRangeBound{c.condition, c.key_record_buffer.data(), c.key_field_count,
                         c.partial_compare};
}

// The open ends of an index: its first and its last entry.
constexpr IndexRangeBound kFromFirst{SearchCondition::GreaterEqual, nullptr, 0, false};
constexpr IndexRangeBound kToLast{SearchCondition::LowerEqual, nullptr, 0, false};

// A record against a key on its leading index fields; a partial key compares its string values
// as prefixes.
int CompareRecordWithKey(Index& index, const uint8_t* record, const uint8_t* key, int32_t fields,
                   bool partial) {
  if (!partial) return index.CompareRecordBuffersByIndex(record, key, fields);
  index.SetPartialCompare(key, true);
  struct Reset {
    Index& index;
    const uint8_t* key;
    ~Reset() { index.SetPartialCompare(key, false); }
  } reset{index, key};
  return index.CompareRecordBuffersByIndex(record, key, fields);
}

int CompareWithCondition(Index& index, const uint8_t* record, const ScanSearchCondition& c) {
  return CompareRecordWithKey(index, record, c.key_record_buffer.data(), c.key_field_count,
                        c.partial_compare);
}

}  // namespace

// Chooses among the index ranges of the conditions or a scan in the cursor's order, and returns
// the first match in the cursor's order. A table whose loaded record count is 0 returns false at
// once.
bool LocalCursor::FindByConditions(const ScanSearchConditionArray& given, PageItemID* found) {
  auto lock = LockTableData();
  const int64_t record_count = table_data_->RecordManager()->RecordCount();
  if (record_count == 0) return false;
  // The cursor's range joins the search as conditions on its index; without one the given
  // conditions are searched as they are.
  ScanSearchConditionArray with_range;
  // Range bounds apply only when the cursor has an index; they then join as index conditions, so
  // both the chosen scan and matches respect the range.
  const bool add_range = range_applied_ && index_id_ >= 0;
  const ScanSearchConditionArray& conditions = add_range ? with_range : given;
  if (add_range) {
    for (const ScanSearchCondition& c : given.Items()) with_range.AddCondition(c);
    auto add_bound = [&](const std::vector<uint8_t>& key, int32_t fields, SearchCondition cond) {
      ScanSearchCondition c;
      c.index_id = index_id_;
      c.condition = cond;
      c.key_record_buffer = key;
      c.key_field_count = fields;
      with_range.AddCondition(std::move(c));
    };
    if (range_start_key_field_count_ > 0)
      add_bound(range_start_, range_start_key_field_count_,
                range_start_exclusive_ ? SearchCondition::Greater : SearchCondition::GreaterEqual);
    if (range_end_key_field_count_ > 0)
      add_bound(range_end_, range_end_key_field_count_,
                range_end_exclusive_ ? SearchCondition::Lower : SearchCondition::LowerEqual);
  }
  BaseIndexManager& indexes = *table_data_->IndexManager();

  // One candidate per index: its first condition, and a second one on the same index.
  std::vector<IndexScanCandidate> candidates;
  // Each index gets one candidate. A third or later condition on the same index gives no bound,
  // but matches still checks it.
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const ScanSearchCondition& c = conditions.Item(i);
    if (!c.IsIndexCondition()) continue;
    size_t k = 0;
    while (k < candidates.size() && candidates[k].index_id != c.index_id) ++k;
    if (k < candidates.size()) {
      if (candidates[k].second_condition < 0) candidates[k].second_condition = i;
      continue;
    }
    const IndexDef& def = indexes.OpenIndex(c.index_id).Def();
    IndexScanCandidate candidate;
    candidate.index_id = c.index_id;
    candidate.first_condition = i;
    // short_key_size adds up the disk sizes of the index's columns, skipping names the cursor's
    // field definitions do not know.
    for (int col = 0; col < def.ColumnCount(); ++col)
      if (const FieldDef* f = field_defs_.GetFieldDefByName(def.Column(col).field_name))
        candidate.short_key_size += f->DiskDataSize();
    const FieldDef* single =
        def.ColumnCount() == 1 ? field_defs_.GetFieldDefByName(def.Column(0).field_name) : nullptr;
    // unique_equality is set only for an Equal condition on a single-column index that is unique,
    // primary, or on an autoinc field.
    candidate.unique_equality =
        c.condition == SearchCondition::Equal && single &&
        (def.Unique() || def.Primary() || IsAutoincAdvancedType(single->AdvancedType()));
    candidates.push_back(candidate);
  }
  // The range each candidate scans: a start from below and an end from above, each open when
  // no condition gives it. The estimates are asked for only when the costs decide: each one
  // walks the index.
  const bool estimate = ChooseIndexScanWithoutEstimates(candidates, index_id_) < 0;
  std::vector<std::pair<IndexRangeBound, IndexRangeBound>> ranges;
  ranges.reserve(candidates.size());
  for (IndexScanCandidate& candidate : candidates) {
    IndexRangeBound from = kFromFirst, to = kToLast;
    bool has_from = false, has_to = false;
    // From the first and second conditions, the first lower bound and the first upper bound are
    // kept. Greater 10 followed by Lower 20 scans from 10 to 20, while Equal 5 bounds both sides.
    for (int32_t i : {candidate.first_condition, candidate.second_condition}) {
      if (i < 0) continue;
      const ScanSearchCondition& c = conditions.Item(i);
      if (!has_from && BoundsFromBelow(c.condition)) from = BoundOf(c), has_from = true;
      if (!has_to && BoundsFromAbove(c.condition)) to = BoundOf(c), has_to = true;
    }
    if (estimate)
      candidate.records_in_range =
          indexes.OpenIndex(candidate.index_id)
              .GetApproxRangeRecordCount(SessionID(), record_count, from, to);
    ranges.emplace_back(from, to);
  }
  ScanCostInputs inputs;
  inputs.record_count = record_count;
  inputs.current_approx_rec_no = 0;  // searches start from the first record
  inputs.disk_record_size = field_defs_.GetDiskRecordBufferSize();
  inputs.cursor_index_id = index_id_;
  inputs.other_conditions = conditions.Count() > 1 || IsFilterApplied();
  const int32_t chosen = ChooseIndexScan(candidates, inputs);

  std::vector<uint8_t> record = AllocateRecordBuffer();
  // Checks each condition on the record just read, evaluating expressions and comparing index
  // conditions with their keys until one fails. Range, filters and distinct are then left to
  // IsVisible.
  auto matches = [&](PageItemID id) {
    for (const ScanSearchCondition& c : conditions.Items()) {
      if (c.expression && !c.expression->Evaluate(record.data())) return false;
      if (c.IsIndexCondition() &&
          !SearchConditionHolds(
              c.condition, CompareWithCondition(indexes.OpenIndex(c.index_id), record.data(), c)))
        return false;
    }
    return IsVisible(id, record.data());
  };

  if (chosen >= 0) {
    const IndexScanCandidate& c = candidates[static_cast<size_t>(chosen)];
    const auto& [from, to] = ranges[static_cast<size_t>(chosen)];
    Index& index = indexes.OpenIndex(c.index_id);
    const bool own_order = c.index_id == index_id_;
    std::unique_ptr<IndexSearchState> search = index.CreateSearchInfo();
    bool any = false;
    PageItemID best;
    PageItemID id;
    // restart is true only for the first FindRecord; later calls continue the same search state.
    // Records that cannot be read or do not match are passed over.
    for (bool restart = true;
         index.FindRecord(SessionID(), restart, true, &from, &to, nullptr, &id, search.get());
         restart = false) {
      if (!ReadRecord(id, record.data()) || !matches(id)) continue;
      // In the cursor's own index the first match is already first in its order, so the search
      // ends there.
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
  // With no index chosen, the search walks from the first record in the cursor's order, by index
  // or by record manager, until a match or the end.
  NavigationInfo info;
  info.index_id = index_id_;
  info.first_position = true;
  info.get_record_mode = GetRecordMode::Next;
  info.record_buffer = record.data();
  IndexPositionCache scan_position;  // the cursor's own stays where the cursor is
  for (;;) {
    if (index_id_ >= 0)
      indexes.GetRecordBuffer(SessionID(), info, &scan_position);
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

// Uses key_field_count_ when it is between 1 and the index's column count, and all columns
// otherwise: 0 or 5 on a 3-column index gives 3. Without an index it returns false.
bool LocalCursor::FindKey(SearchCondition condition, bool partial_key) {
  auto lock = LockTableData();
  if (index_id_ < 0) return false;
  const int32_t columns = CurrentIndex().Def().ColumnCount();
  const int32_t fields =
      key_field_count_ > 0 && key_field_count_ <= columns ? key_field_count_ : columns;
  PageItemID id;
  bool found = false;
  if (!range_applied_) {
    // Only the cursor's own index is asked: nothing to choose, and the first match in its range
    // is the first in the cursor's order.
    // One pointer captured keeps the search function free of an allocation per key search.
    struct Search {
      LocalCursor* cursor;
      SearchCondition condition;
      bool partial_key;
      int32_t fields;
      PageItemID* id;
    } search{this, condition, partial_key, fields, &id};
    found = table_data_->SharedSearch(*this, kFindKeyLockFailed, [s = &search] {
      return s->cursor->FindInOwnIndex(s->condition, s->partial_key, s->fields, s->id);
    });
    // The found id, change count and loaded state are kept so the next Current read can take
    // search_record_ without reading again.
    if (found) {
      found_record_ready_ = true;
      found_record_id_ = id;
      found_record_change_count_ = table_data_->ChangeCount();
      found_record_state_ = table_data_->LoadedState();
    }
  } else {
    // With a range applied, the key becomes one condition on the cursor's index and goes through
    // FindByConditions, which adds the range bounds.
    ScanSearchCondition c;
    c.index_id = index_id_;
    c.condition = condition;
    c.key_record_buffer = key_buffer_;
    c.partial_compare = partial_key;
    c.key_field_count = fields;
    ScanSearchConditionArray conditions;
    conditions.AddCondition(std::move(c));
    found = table_data_->SharedSearch(*this, kFindKeyLockFailed,
                                      [&] { return FindByConditions(conditions, &id); });
  }
  // Only the position moves here; the record itself is read by the next GetRecordBuffer.
  if (!found) return false;
  current_record_id_ = id;
  first_position_ = last_position_ = false;
  return true;
}

// Scans the range the key bounds, starting from the first index entry when the condition bounds
// only from above. Each hit is rechecked against the key and the view, and the record stays in
// search_record_ for GetRecordBuffer.
bool LocalCursor::FindInOwnIndex(SearchCondition condition, bool partial_key, int32_t fields,
                                 PageItemID* found) {
  if (table_data_->RecordManager()->RecordCount() == 0) return false;
  Index& index = CurrentIndex();
  const IndexRangeBound bound{condition, key_buffer_.data(), fields, partial_key};
  const IndexRangeBound& from = BoundsFromBelow(condition) ? bound : kFromFirst;
  const IndexRangeBound& to = BoundsFromAbove(condition) ? bound : kToLast;
  // search_record_ is sized like current_, so that GetRecordBuffer's size check can accept it.
  if (search_record_.size() != current_.size()) search_record_.resize(current_.size());
  std::unique_ptr<IndexSearchState> search = index.CreateSearchInfo();
  PageItemID id;
  for (bool restart = true;
       index.FindRecord(SessionID(), restart, true, &from, &to, nullptr, &id, search.get());
       restart = false) {
    if (!ReadRecord(id, search_record_.data())) continue;
    if (!SearchConditionHolds(condition,
                              CompareRecordWithKey(index, search_record_.data(), key_buffer_.data(),
                                             fields, partial_key)))
      continue;
    if (!IsVisible(id, search_record_.data())) continue;
    *found = id;
    return true;
  }
  return false;
}

// Builds one expression from the key fields and values and searches with it, throwing
// kNoExpressionBuilder when there is no builder. A match that cannot be read still moves the
// position but stores no bookmark.
bool LocalCursor::Locate(const std::string& key_fields, const std::vector<Variant>& key_values,
                         bool case_insensitive, bool partial_key) {
  auto lock = LockTableData();
  if (!expression_builder_)
    throw Exception(err::kNoExpressionBuilder, "Filter expressions are not available");
  ScanSearchConditionArray conditions;
  conditions.AddExpression(
      expression_builder_->BuildLocate(key_fields, key_values, case_insensitive, partial_key));
  PageItemID id;
  bool read = false;
  if (!table_data_->SharedSearch(*this, kLocateLockFailed, [&] {
        if (!FindByConditions(conditions, &id)) return false;
        read = ReadRecord(id, current_.data());
        return true;
      }))
    return false;
  current_record_id_ = id;
  first_position_ = last_position_ = false;
  if (read) StoreBookmark(id, 0);
  return true;
}

// Reports only whether any visible record meets the condition; the cursor's position and buffer
// are not changed.
bool LocalCursor::IsAnyRecordMatchCondition(const std::string& field_name, const std::string& op,
                                            const Variant& value) {
  auto lock = LockTableData();
  if (!expression_builder_)
    throw Exception(err::kNoExpressionBuilder, "Filter expressions are not available");
  ScanSearchConditionArray conditions;
  conditions.AddExpression(expression_builder_->BuildFieldCondition(field_name, op, value));
  PageItemID id;
  return table_data_->SharedSearch(*this, kLocateLockFailed,
                                   [&] { return FindByConditions(conditions, &id); });
}

}  // namespace vov
