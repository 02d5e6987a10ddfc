// The record filter callback, Locate, and the key buffers behind FindKey and ranges.

#include <cstring>

#include "db/components/data_set.h"
#include "db/sql/expression_hooks.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kLocateClosed = 10271;

}  // namespace

void DataSet::SetExpressionBuilder(CursorExpressionBuilder* builder) {
  expression_builder_ = builder;
  if (handle_) handle_->SetExpressionBuilder(Expressions());
}

CursorExpressionBuilder* DataSet::Expressions() {
  // A builder set explicitly always wins. Otherwise an SqlCursorExpressions object is made per
  // engine cursor and rebuilt whenever handle_ is a different cursor from the one it was made for.
  if (expression_builder_) return expression_builder_;
  if (!handle_) return nullptr;
  if (!sql_expressions_ || sql_expressions_cursor_ != handle_.get()) {
    sql_expressions_ = std::make_unique<SqlCursorExpressions>(*handle_);
    sql_expressions_cursor_ = handle_.get();
  }
  return sql_expressions_.get();
}

void DataSet::SetFilterData(const std::string& text, const FilterOptions& options) {
  // Changing the filter while open first requires browse mode. The new text takes effect
  // immediately only when the dataset is open and filtered, and it then moves to the first record.
  if (Active()) CheckBrowseMode();
  filter_text_ = text;
  filter_options_ = options;
  if (Active() && Filtered()) {
    ApplyFilterState();
    First();
  }
}

void DataSet::ApplyFilterState() {
  LocalCursor& cursor = EngineCursor();
  cursor.SetExpressionBuilder(Expressions());
  // Filter text is activated when the dataset is filtered or a FindRecord search is running. Empty
  // text deactivates the filters. Partial compare is on unless no_partial_compare is set.
  if ((Filtered() || searching_) && !filter_text_.empty())
    cursor.ActivateFilters(filter_text_, filter_options_.case_insensitive,
                           !filter_options_.no_partial_compare);
  else
    cursor.DeactivateFilters();
  // The record callback is installed only when the filter is active, or during a search with an
  // OnFilterRecord event. Otherwise it is removed.
  if (!FilterActive() && !(searching_ && OnFilterRecord())) {
    cursor.SetFilterRecord(nullptr);
    return;
  }
  cursor.SetFilterRecord([this](const uint8_t* record) {
    LocalCursor& c = EngineCursor();
    // The raw engine record is copied into a scratch buffer with its calculated fields cleared.
    // The event therefore judges that record without touching the dataset's own buffers.
    std::memcpy(filter_scratch_->bytes.data(), record, static_cast<size_t>(c.RecordBufferSize()));
    ClearCalcFields(*filter_scratch_);
    // What the event raises must not cross the engine's search, which holds locks and a
    // half-built bitmap: the record is hidden and the failure raised once the cursor is done.
    try {
      return JudgeRecord(*filter_scratch_);
    } catch (...) {
      // Only the first failure is kept. Later ones during the same pass are dropped.
      if (!filter_failure_) filter_failure_ = std::current_exception();
      return false;
    }
  });
}

bool DataSet::FindRecord(bool restart, bool go_forward) {
  LocalCursor& cursor = EngineCursor();
  CheckBrowseMode();
  // Unfiltered, the event judges the records for this search only.
  const bool for_search = !Filtered();
  auto filters = [&](bool on) {
    searching_ = on;
    ApplyFilterState();
    // The bitmap of records accepted under one filter set does not hold for the other, so it is
    // dropped on each switch.
    cursor.DisableRecordBitmap();
  };
  if (for_search) filters(true);
  DoEvent(BeforeScroll());
  GetResult result = GetResult::Error;
  try {
    // A restart begins at the first or last record. Otherwise the cursor is brought to the current
    // record, so the single GetRecord step lands on its neighbour.
    if (restart) {
      if (go_forward)
        cursor.InternalFirst();
      else
        cursor.InternalLast();
    } else {
      UpdateCursorPos();
    }
    // A scratch buffer takes the found record, so the dataset's buffers stay untouched until
    // Resync loads the match.
    std::unique_ptr<framework::RecordBuffer> scratch = AllocRecordBuffer();
    result = GetRecord(*scratch, go_forward ? GetMode::Next : GetMode::Prior, false);
  } catch (...) {
    // The search-only filters are switched off on both the error path and the normal path, so a
    // failed search does not leave them on.
    if (for_search) filters(false);
    CursorPosChanged();
    throw;
  }
  if (for_search) filters(false);
  CursorPosChanged();
  // With no match the result is false, with no Resync and no AfterScroll, although BeforeScroll
  // has already fired.
  if (result != GetResult::OK) return false;
  Resync(kResyncExact | kResyncCenter);
  DoEvent(AfterScroll());
  return true;
}

void DataSet::FilterChanged() {
  if (handle_) ApplyFilterState();
}

bool DataSet::Locate(const QString& key_fields, const QVariantList& key_values,
                     framework::LocateOptions options) {
  if (!Active()) throw Exception(kLocateClosed, "Cannot perform LOCATE on a closed dataset");
  return framework::DataSet::Locate(key_fields, key_values, options);
}

void DataSet::SetKeyBuffer(KeyKind kind, bool clear) {
  LocalCursor& cursor = EngineCursor();
  CheckBrowseMode();
  EngineRecordBuffer& key = KeyBuffer(kind);
  // The chosen buffer is copied to the Save buffer before any change, so InternalCancelKey can
  // restore it.
  KeyBuffer(KeyKind::Save) = key;
  if (clear) {
    cursor.InternalInitKeyBuffer(key.bytes.data());
    key.key_field_count = 0;
    key.key_exclusive = false;
    key.key_set = false;
  }
  // key_buffer_ is the buffer that StateRecordBuffer and EditedKeyBuffer return while in SetKey.
  key_buffer_ = &key;
  SetState(framework::DataSetState::SetKey);
  DataEventNotify(framework::DataEvent::DataSetChange);
}

EngineRecordBuffer* DataSet::EditedKeyBuffer() const {
  return State() == framework::DataSetState::SetKey ? key_buffer_ : nullptr;
}

void DataSet::InternalPostKey() {
  if (key_buffer_ != nullptr) key_buffer_->key_set = true;
}

void DataSet::InternalCancelKey() {
  if (key_buffer_ != nullptr) *key_buffer_ = KeyBuffer(KeyKind::Save);
}

bool DataSet::GotoKeyBuffer(SearchCondition condition, bool partial_key, int32_t field_count) {
  LocalCursor& cursor = EngineCursor();
  CheckBrowseMode();
  const EngineRecordBuffer& key = KeyBuffer(KeyKind::Lookup);
  std::memcpy(cursor.KeyBuffer(), key.bytes.data(), static_cast<size_t>(cursor.KeyBufferSize()));
  // A positive field_count overrides the stored count. Zero or less uses the count SetFieldData
  // recorded: keys set on two fields with field_count 0 search on two fields.
  cursor.SetKeyFieldCount(field_count > 0 ? field_count : key.key_field_count);
  DoEvent(BeforeScroll());
  const CursorPosition saved = cursor.SavePosition();
  if (!cursor.FindKey(condition, partial_key)) {
    // On a miss the cursor returns to where it was, and AfterScroll is not raised.
    cursor.RestorePosition(saved);
    return false;
  }
  CursorPosChanged();
  Resync(kResyncExact | kResyncCenter);
  DoEvent(AfterScroll());
  return true;
}

void DataSet::ApplyKeyRange(bool start_exclusive, bool end_exclusive) {
  LocalCursor& cursor = EngineCursor();
  CheckBrowseMode();
  EngineRecordBuffer& start = KeyBuffer(KeyKind::RangeStart);
  EngineRecordBuffer& end = KeyBuffer(KeyKind::RangeEnd);
  // The applied range is kept as copies in the CurRange buffers. Later edits to RangeStart or
  // RangeEnd do not change it until ApplyKeyRange runs again.
  KeyBuffer(KeyKind::CurRangeStart) = start;
  KeyBuffer(KeyKind::CurRangeEnd) = end;
  cursor.ApplyRange(start.bytes.data(), end.bytes.data(), start.key_field_count,
                    end.key_field_count, start_exclusive, end_exclusive);
  First();
}

void DataSet::CancelKeyRange() {
  EngineCursor().ResetRange();
  // Both current-range copies go back to empty keys with a field count of zero.
  for (KeyKind kind : {KeyKind::CurRangeStart, KeyKind::CurRangeEnd}) {
    EngineRecordBuffer& key = KeyBuffer(kind);
    EngineCursor().InternalInitKeyBuffer(key.bytes.data());
    key.key_field_count = 0;
  }
  First();
}

}  // namespace vov
