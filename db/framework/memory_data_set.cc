/*
 * Keeps a table in memory and serves it through DataSet's storage hooks. Rows live in rows_,
 * sorted by the index fields and then by id. position_ is the storage cursor: -1 before the first
 * row, rows_.size() after the last. A record buffer is a Record holding a copy of one row plus its
 * calculated values. GetRecord steps position_, and ReadRow copies the row, computes calculated
 * fields and applies the filter. Posting re-inserts a row at its sorted place and leaves the
 * cursor on it. A bookmark is the row id as 8 little-endian bytes.
 */
#include "db/framework/memory_data_set.h"

#include <QPartialOrdering>
#include <algorithm>

namespace vov::framework {

struct MemoryDataSet::Record : RecordBuffer {
  std::vector<QVariant> values;
  std::vector<QVariant> calculated;  // one per calculated field
  // Zero for a record not yet posted; stored rows get ids from next_id_++.
  int64_t id = 0;                    // the stored row it came from; 0 for none
  // Current for a record read from a row; InternalInitRecord sets Inserted for a new one.
  BookmarkFlag flag = BookmarkFlag::Current;
};

namespace {

bool IsNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    // Bool counts as a number, so true orders as 1.
    case QMetaType::Bool:
      return true;
    default:
      return false;
  }
}

// Order of two stored values: Null first, texts by code units, numbers by value.
int CompareValues(const QVariant& a, const QVariant& b) {
  const bool a_null = !a.isValid();
  const bool b_null = !b.isValid();
  // Null sorts before any value, and two Nulls are equal.
  if (a_null || b_null) return a_null == b_null ? 0 : (a_null ? -1 : 1);
  if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
    const int c = QString::compare(a.toString(), b.toString(), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (IsNumber(a) && IsNumber(b)) {
    // Without a Double on either side, both values go through toLongLong.
    if (a.typeId() != QMetaType::Double && b.typeId() != QMetaType::Double) {
      const qint64 x = a.toLongLong();
      const qint64 y = b.toLongLong();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = a.toDouble();
    const double y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Other types such as dates use QVariant::compare; a pair it cannot order falls back to text, so
  // the comparator always gives an answer.
  const QPartialOrdering order = QVariant::compare(a, b);
  if (order == QPartialOrdering::Less) return -1;
  if (order == QPartialOrdering::Greater) return 1;
  if (order == QPartialOrdering::Equivalent) return 0;
  const int c = QString::compare(a.toString(), b.toString(), Qt::CaseSensitive);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

MemoryDataSet::~MemoryDataSet() { CloseForDestruction(); }

MemoryDataSet::Record& MemoryDataSet::Rec(RecordBuffer& buffer) {
  return static_cast<Record&>(buffer);
}

const MemoryDataSet::Record& MemoryDataSet::Rec(const RecordBuffer& buffer) {
  return static_cast<const Record&>(buffer);
}

QByteArray MemoryDataSet::IdBookmark(int64_t id) {
  QByteArray bytes(8, '\0');
  const auto u = static_cast<uint64_t>(id);
  // Little-endian: id 1 gives the bytes 01 followed by seven zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return bytes;
}

int64_t MemoryDataSet::BookmarkId(const QByteArray& bookmark) {
  // Any other length gives 0, which BookmarkValid and InternalGotoBookmark reject.
  if (bookmark.size() != 8) return 0;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i)
    u |= static_cast<uint64_t>(static_cast<unsigned char>(bookmark[i])) << (8 * i);
  return static_cast<int64_t>(u);
}

void MemoryDataSet::AddFieldDef(FieldKind kind, const QString& name, int size, bool required,
                                const QVariant& default_value) {
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  // Rows store values by column position, so the columns are fixed once rows exist.
  if (!rows_.empty()) Raise("Cannot change the fields of a table that holds rows");
  // Case-insensitive, so "Name" and "name" clash.
  for (const FieldDef& def : defs_)
    if (def.name.compare(name, Qt::CaseInsensitive) == 0)
      Raise(QString("Duplicate field name '%1'").arg(name));
  if (IsSizedTextKind(kind) && size <= 0)
    Raise(QString("Invalid field size for field '%1'").arg(name));
  // Only String, WideString, Bytes and VarBytes keep a size; every other kind stores 0.
  FieldDef def{
      name, kind,
      IsSizedTextKind(kind) || kind == FieldKind::Bytes || kind == FieldKind::VarBytes ? size : 0,
      required, QVariant()};
  // Stored in the field's own form, so a default behaves as a value set by hand.
  def.default_value = Field(this, kind, QString(), name, def.size).Convert(default_value);
  defs_.push_back(def);
  // One counter per column, starting at 1; only AutoInc columns use theirs.
  next_autoinc_.push_back(1);
}

void MemoryDataSet::SetIndexFieldNames(const QString& names) {
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  index_field_names_ = names;
}

void MemoryDataSet::ResolveIndexFields() {
  index_fields_.clear();
  for (const QString& part : index_field_names_.split(';', Qt::SkipEmptyParts)) {
    const QString name = part.trimmed();
    if (name.isEmpty()) continue;
    const auto def = std::find_if(defs_.begin(), defs_.end(), [&](const FieldDef& d) {
      return d.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    // An unknown index field raises when the table opens.
    if (def == defs_.end()) Raise(QString("Field '%1' not found").arg(name));
    index_fields_.push_back(static_cast<int>(def - defs_.begin()));
  }
}

bool MemoryDataSet::RowBefore(const Row& a, const Row& b) const {
  for (int column : index_fields_) {
    const int c = CompareValues(a.values[column], b.values[column]);
    if (c != 0) return c < 0;
  }
  // The id breaks ties, which makes the order total; rows with equal keys keep insertion order.
  return a.id < b.id;
}

// Restores the order after values changed, keeping the cursor on its row.
void MemoryDataSet::Sort() {
  // The cursor's row is found again by its id after sorting.
  const bool on_row = position_ >= 0 && position_ < static_cast<int64_t>(rows_.size());
  const int64_t id = on_row ? rows_[position_].id : 0;
  std::sort(rows_.begin(), rows_.end(),
            [this](const Row& a, const Row& b) { return RowBefore(a, b); });
  if (on_row) position_ = IndexOfId(id);
}

int64_t MemoryDataSet::IndexOfId(int64_t id) const {
  // The row under the cursor is checked first, before a linear search.
  if (position_ >= 0 && position_ < static_cast<int64_t>(rows_.size()) && rows_[position_].id == id)
    return position_;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<int64_t>(i);
  return -1;
}

int MemoryDataSet::SetAllValues(const QString& field, const QVariant& value) {
  const auto def = std::find_if(defs_.begin(), defs_.end(), [&](const FieldDef& d) {
    return d.name.compare(field, Qt::CaseInsensitive) == 0;
  });
  if (def == defs_.end()) Raise(QString("Field '%1' not found").arg(field));
  const auto column = static_cast<size_t>(def - defs_.begin());
  // The value is converted once and stored in every row, whether the filter shows that row or not.
  const QVariant stored = Field(this, def->kind, QString(), def->name, def->size).Convert(value);
  // A required column cannot be set to Null; AutoInc is exempt.
  if (def->required && def->kind != FieldKind::AutoInc && !stored.isValid())
    Raise(QString("Field '%1' must have a value").arg(def->name));
  for (Row& row : rows_) row.values[column] = stored;
  if (std::find(index_fields_.begin(), index_fields_.end(), static_cast<int>(column)) !=
      index_fields_.end())
    Sort();
  return static_cast<int>(rows_.size());
}

void MemoryDataSet::EmptyTable() {
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  rows_.clear();
  // Counters restart, so the next AutoInc value is 1 again.
  std::fill(next_autoinc_.begin(), next_autoinc_.end(), 1);
}

bool MemoryDataSet::BookmarkValid(const QByteArray& bookmark) {
  return Active() && BookmarkId(bookmark) != 0 && IndexOfId(BookmarkId(bookmark)) >= 0;
}

std::unique_ptr<RecordBuffer> MemoryDataSet::AllocRecordBuffer() {
  auto record = std::make_unique<Record>();
  record->values.resize(defs_.size());
  // Sized to the definitions and the calculated field count at allocation time.
  record->calculated.resize(static_cast<size_t>(CalcFieldCount()));
  return record;
}

DataSet::GetResult MemoryDataSet::GetRecord(RecordBuffer& buffer, GetMode mode, bool /*do_check*/) {
  const auto size = static_cast<int64_t>(rows_.size());
  // Clamping keeps a stale position usable after rows were removed.
  position_ = std::clamp<int64_t>(position_, -1, size);
  Record& record = Rec(buffer);
  switch (mode) {
    case GetMode::Next:
      while (++position_ < size)
        if (ReadRow(position_, record)) return GetResult::OK;
      position_ = size;
      return GetResult::Eof;
    case GetMode::Prior:
      while (--position_ >= 0)
        if (ReadRow(position_, record)) return GetResult::OK;
      position_ = -1;
      return GetResult::Bof;
    case GetMode::Current:
      if (position_ < 0) return GetResult::Bof;
      if (position_ >= size) return GetResult::Eof;
      // A row the filter hides is not a record to stand on.
      return ReadRow(position_, record) ? GetResult::OK : GetResult::Error;
  }
  return GetResult::Error;
}

bool MemoryDataSet::ReadRow(int64_t index, Record& record) {
  const Row& row = rows_[index];
  record.values = row.values;
  record.id = row.id;
  record.flag = BookmarkFlag::Current;
  GetCalcFields(record);
  return FilterRecord(record);
}

// Counting and numbering see only the rows the filter keeps. They answer questions, so they
// are const to callers, though the filter event runs on a scratch record.
bool MemoryDataSet::Accepted(int64_t index) const {
  // The scratch buffer is allocated on first use and reused for each filter check.
  auto* self = const_cast<MemoryDataSet*>(this);
  if (!scratch_) self->scratch_ = self->AllocRecordBuffer();
  return self->ReadRow(index, Rec(*self->scratch_));
}

void MemoryDataSet::InternalInitFieldDefs() { MutableFieldDefs() = defs_; }

void MemoryDataSet::InternalOpen() {
  if (defs_.empty()) Raise("Table has no field definitions");
  ResolveIndexFields();
  position_ = -1;
  open_ = true;
  // Sorted at open because the index fields may have changed while the table was closed.
  Sort();
}

void MemoryDataSet::InternalClose() {
  open_ = false;
  scratch_.reset();  // its size follows the calculated fields of the next open
}

int MemoryDataSet::GetRecordCount() const {
  if (!FilterActive()) return static_cast<int>(rows_.size());
  int count = 0;
  // With a filter, counting reads every row and runs the filter event once per row.
  for (size_t i = 0; i < rows_.size(); ++i) count += Accepted(static_cast<int64_t>(i)) ? 1 : 0;
  return count;
}

void MemoryDataSet::InternalInitRecord(RecordBuffer& buffer) {
  Record& record = Rec(buffer);
  record.values.assign(defs_.size(), QVariant());
  // Each column starts at its converted default. id 0 and the Inserted flag mark a record not yet
  // stored.
  for (size_t i = 0; i < defs_.size(); ++i) record.values[i] = defs_[i].default_value;
  record.id = 0;
  record.flag = BookmarkFlag::Inserted;
}

void MemoryDataSet::CheckRequired(const Record& record) const {
  for (size_t i = 0; i < defs_.size(); ++i) {
    // AutoInc is exempt because InternalPost fills it in.
    if (defs_[i].required && defs_[i].kind != FieldKind::AutoInc && !record.values[i].isValid())
      Raise(QString("Field '%1' must have a value").arg(defs_[i].name));
  }
}

void MemoryDataSet::InternalPost() {
  const Record& record = Rec(*ActiveBuffer());
  CheckRequired(record);
  Row row;
  row.values = record.values;
  if (State() == DataSetState::Insert) {
    for (size_t i = 0; i < defs_.size(); ++i) {
      if (defs_[i].kind != FieldKind::AutoInc) continue;
      if (!row.values[i].isValid()) {
        row.values[i] = QVariant::fromValue(static_cast<int>(next_autoinc_[i]++));
      } else {
        // A value given by hand pushes the counter past it: with the counter at 1, posting 10 sets
        // it to 11, so the next blank row gets 11.
        next_autoinc_[i] = std::max<int64_t>(next_autoinc_[i], row.values[i].toLongLong() + 1);
      }
    }
    row.id = next_id_++;
  } else {
    const int64_t index = CursorRowOf(record);
    row.id = record.id;
    // An edited row is taken out and re-inserted below, keeping its id, since its key values may
    // have changed.
    rows_.erase(rows_.begin() + index);
  }
  const auto at = std::upper_bound(rows_.begin(), rows_.end(), row,
                                   [this](const Row& a, const Row& b) { return RowBefore(a, b); });
  // Taken before the insert; after the insert, position_ indexes the new row.
  position_ = at - rows_.begin();
  rows_.insert(at, std::move(row));
}

void MemoryDataSet::InternalDelete() {
  const int64_t index = CursorRowOf(Rec(*ActiveBuffer()));
  rows_.erase(rows_.begin() + index);
  // After the erase, index names the row that followed, or equals size when the last row went.
  position_ = index;  // the next row, or the crack after the last
}

// Changes go to the row under the cursor, as a storage engine's cursor works; the base must
// have put the cursor on the record being changed.
int64_t MemoryDataSet::CursorRowOf(const Record& record) const {
  // Raises if the record's row no longer exists, or if the cursor is not on that row.
  if (IndexOfId(record.id) < 0) Raise("Record not found");
  if (position_ < 0 || position_ >= static_cast<int64_t>(rows_.size()) ||
      rows_[position_].id != record.id)
    Raise("The cursor is not on the record being changed");
  return position_;
}

void MemoryDataSet::InternalRefresh() { Sort(); }

void MemoryDataSet::InternalGotoBookmark(const QByteArray& bookmark) {
  const int64_t index = IndexOfId(BookmarkId(bookmark));
  if (BookmarkId(bookmark) == 0 || index < 0) Raise("Record not found");
  position_ = index;
}

void MemoryDataSet::InternalSetToRecord(RecordBuffer& buffer) {
  const int64_t index = IndexOfId(Rec(buffer).id);
  // If the id is gone, the cursor stays where it was.
  if (index >= 0) position_ = index;
}

DataSet::BookmarkFlag MemoryDataSet::GetBookmarkFlag(const RecordBuffer& buffer) const {
  return Rec(buffer).flag;
}

void MemoryDataSet::SetBookmarkFlag(RecordBuffer& buffer, BookmarkFlag flag) {
  Rec(buffer).flag = flag;
}

QByteArray MemoryDataSet::GetBookmarkData(const RecordBuffer& buffer) const {
  return IdBookmark(Rec(buffer).id);
}

void MemoryDataSet::SetBookmarkData(RecordBuffer& buffer, const QByteArray& data) {
  Rec(buffer).id = BookmarkId(data);
}

int MemoryDataSet::InternalCompareBookmarks(const QByteArray& first, const QByteArray& second) {
  const int64_t a = IndexOfId(BookmarkId(first));
  const int64_t b = IndexOfId(BookmarkId(second));
  // Bookmarks are ordered by current row index; two unknown bookmarks both give -1 and compare
  // equal.
  return a < b ? -1 : (a > b ? 1 : 0);
}

void MemoryDataSet::ClearCalcFields(RecordBuffer& buffer) {
  for (QVariant& value : Rec(buffer).calculated) value = QVariant();
}

// Data fields live in `values` by column, calculated ones in `calculated` by their place.
bool MemoryDataSet::GetFieldData(const Field& field, const RecordBuffer& buffer,
                                 QVariant* value) const {
  const Record& record = Rec(buffer);
  const std::vector<QVariant>& cells = field.Calculated() ? record.calculated : record.values;
  // FieldNo is 1-based. An unbound field (FieldNo 0) casts to a huge index and fails the bound
  // check below, so it reads as Null.
  const auto at = static_cast<size_t>(field.Calculated() ? field.CalcIndex() : field.FieldNo() - 1);
  // An invalid cell reports no data, which is how Null is stored.
  if (at >= cells.size() || !cells[at].isValid()) return false;
  if (value) *value = cells[at];
  return true;
}

void MemoryDataSet::SetFieldData(const Field& field, RecordBuffer& buffer, const QVariant& value) {
  Record& record = Rec(buffer);
  std::vector<QVariant>& cells = field.Calculated() ? record.calculated : record.values;
  const auto at = static_cast<size_t>(field.Calculated() ? field.CalcIndex() : field.FieldNo() - 1);
  // Writes to a slot outside the record are ignored.
  if (at < cells.size()) cells[at] = value;
}

int MemoryDataSet::GetRecNo(const RecordBuffer& buffer) const {
  const Record& record = Rec(buffer);
  // Inserted records and cracks have no number.
  if (record.flag != BookmarkFlag::Current) return -1;
  const int64_t index = IndexOfId(record.id);
  if (index < 0) return -1;
  if (!FilterActive()) return static_cast<int>(index + 1);
  int rec_no = 1;
  // With a filter, the number counts accepted rows up to this one: with rows 1 and 3 hidden, row 4
  // is record 3.
  for (int64_t i = 0; i < index; ++i) rec_no += Accepted(i) ? 1 : 0;
  return rec_no;
}

bool MemoryDataSet::InternalSetRecNo(int rec_no) {
  // The bound uses all rows even when filtered; the loop below still returns false if fewer rows
  // are accepted.
  if (rec_no < 1 || rec_no > static_cast<int>(rows_.size())) return false;
  if (!FilterActive()) {
    position_ = rec_no - 1;
    return true;
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    // rec_no reaches 0 at the rec_no-th accepted row.
    if (Accepted(static_cast<int64_t>(i)) && --rec_no == 0) {
      position_ = static_cast<int64_t>(i);
      return true;
    }
  }
  return false;
}

}  // namespace vov::framework
