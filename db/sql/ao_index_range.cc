#include "db/sql/ao_index_range.h"

#include <optional>
#include <vector>

#include "db/engine/compare.h"
#include "db/platform/collation.h"

namespace vov {

namespace {

// The key buffers of a range on one index and how many leading columns each end compares.
struct KeyRange {
  std::vector<uint8_t> start, end;
  int32_t start_fields = 0;
  int32_t end_fields = 0;
  bool start_exclusive = false;
  bool end_exclusive = false;
  int32_t score = 0;  // more is narrower
};

int32_t FieldNumber(const Cursor& table, const std::string& name) {
  const FieldDefs& fields = table.GetFieldDefs();
  for (int32_t i = 0; i < fields.DefCount(); ++i)
    if (SameNameIgnoringCase(fields.Field(i)->Name(), name)) return i;
  return -1;
}

// Stores `value` as column `field_no` of the key buffer when the stored value is exactly the
// value (no rounding, no cut text); false leaves that end of the range open.
bool StoreExactly(LocalCursor& table, int32_t field_no, const Variant& value,
                  std::vector<uint8_t>& key, CursorRowSource& reader) {
  // Values of another kind may compare by other rules than the column's (a number with a
  // text), so they never bound a key.
  const BaseFieldType column = table.GetFieldDefs().Field(field_no)->BaseType();
  const bool same_kind = (IsNumericBaseType(column) && value.IsNumericDataType()) ||
                         (IsStringBaseType(column) && value.IsStringDataType()) ||
                         value.DataType() == column;
  if (!same_kind) return false;
  try {
    table.SetFieldValue(value, field_no, true, key.data());
    reader.SetRecord(key.data());
    Variant stored;
    reader.ReadColumn(field_no, stored);
    if (stored.IsNull()) return false;
    return CompareFieldValuesSign(stored.Compare(value, false, false, false)) == 0;
  } catch (...) {
    return false;
  }
}

// Whether string bounds compared as `bounds` says may limit an index column of that case rule.
// Text equal ignoring case includes text equal with case, so a case-sensitive "=" may use a
// case-insensitive column; an order compared one way is no order of the other.
bool CaseFits(const ColumnBounds& bounds, bool column_case_insensitive, bool text) {
  if (!text || bounds.case_insensitive == column_case_insensitive) return true;
  return bounds.equality && column_case_insensitive;
}

std::optional<KeyRange> RangeOnIndex(LocalCursor& table, const IndexDef& index, ExprNode& root,
                                     const RowSource& rows) {
  KeyRange range;
  range.start = table.AllocateKeyRecordBuffer();
  table.InternalInitKeyBuffer(range.start.data());
  range.end = range.start;
  CursorRowSource reader(table);
  for (int col = 0; col < index.ColumnCount(); ++col) {
    const IndexColumn& column = index.Column(col);
    const int32_t field_no = FieldNumber(table, column.field_name);
    if (field_no < 0) break;
    ColumnBounds bounds;
    if (!root.CanUseIndex(rows, field_no, bounds)) break;
    const bool text = IsStringBaseType(table.GetFieldDefs().Field(field_no)->BaseType());
    if (!CaseFits(bounds, column.case_insensitive, text)) break;
    // In a descending column the high value comes first in key order.
    const bool has_first = column.descending ? bounds.has_high : bounds.has_low;
    const bool has_last = column.descending ? bounds.has_low : bounds.has_high;
    const Variant& first = column.descending ? bounds.high : bounds.low;
    const Variant& last = column.descending ? bounds.low : bounds.high;
    const bool first_inclusive = column.descending ? bounds.high_inclusive : bounds.low_inclusive;
    const bool last_inclusive = column.descending ? bounds.low_inclusive : bounds.high_inclusive;
    // Earlier columns are all equalities, so both ends still compare the same columns.
    const bool start_ok = range.start_fields == col && has_first &&
                          StoreExactly(table, field_no, first, range.start, reader);
    const bool end_ok = range.end_fields == col && has_last &&
                        StoreExactly(table, field_no, last, range.end, reader);
    if (start_ok) {
      range.start_fields = col + 1;
      range.start_exclusive = !first_inclusive;
      range.score += 2;
    }
    if (end_ok) {
      range.end_fields = col + 1;
      range.end_exclusive = !last_inclusive;
      range.score += 2;
    }
    const bool same_case = !text || column.case_insensitive == bounds.case_insensitive;
    const bool equality =
        bounds.equality && start_ok && end_ok && first_inclusive && last_inclusive && same_case;
    if (!equality) break;
    range.score += 2;
  }
  if (range.start_fields == 0 && range.end_fields == 0) return std::nullopt;
  if ((index.Unique() || index.Primary()) && range.start_fields == index.ColumnCount() &&
      range.end_fields == index.ColumnCount() && !range.start_exclusive && !range.end_exclusive)
    range.score += 100;  // one row at most
  return range;
}

}  // namespace

bool ApplyIndexRange(LocalCursor& table, CursorExpression& filter) {
  ExprNode* root = filter.Expr().Root();
  if (!root) return false;
  const IndexDefs& indexes = table.IndexDefsCopy();
  std::optional<KeyRange> best;
  std::string best_name;
  for (int i = 0; i < indexes.DefCount(); ++i) {
    const IndexDef& index = *indexes.Index(i);
    const bool own =
        table.IsIndexApplied() && SameNameIgnoringCase(index.Name(), table.IndexName());
    if (table.IsIndexApplied() ? !own : index.Temporary()) continue;
    std::optional<KeyRange> range = RangeOnIndex(table, index, *root, filter.Rows());
    if (range && (!best || range->score > best->score)) {
      best = std::move(range);
      best_name = index.Name();
    }
  }
  if (!best) return false;
  if (!table.IsIndexApplied()) table.SetIndexName(best_name);
  table.ApplyRange(best->start.data(), best->end.data(), best->start_fields, best->end_fields,
                   best->start_exclusive, best->end_exclusive);
  return true;
}

}  // namespace vov
