// Search keys, ranges and master-detail linking of the table component.

#include <cstring>

#include "db/components/field_exchange.h"
#include "db/components/master_link.h"
#include "db/components/table.h"
#include "db/engine/table_data.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kSharedLockType = 1;  // reads the whole table
constexpr int32_t kReadLockTries = 900;
constexpr int32_t kReadLockDelayMs = 100;

}  // namespace

// --- Set-key state ---

void Table::CheckSetKeyState() const {
  // Every set-key accessor below goes through this check, so the key flags are reached only while
  // EditedKeyBuffer() returns a buffer, which FillKey gets by calling SetKeyBuffer first.
  if (EditedKeyBuffer() == nullptr) Raise("Dataset not in edit or insert mode");
}

bool Table::KeyExclusive() const {
  CheckSetKeyState();
  return EditedKeyBuffer()->key_exclusive;
}

void Table::SetKeyExclusive(bool exclusive) {
  CheckSetKeyState();
  EditedKeyBuffer()->key_exclusive = exclusive;
}

int Table::KeyFieldCount() const {
  CheckSetKeyState();
  return EditedKeyBuffer()->key_field_count;
}

void Table::SetKeyFieldCount(int count) {
  CheckSetKeyState();
  EditedKeyBuffer()->key_field_count = count;
}

// SetKey and EditKey open the same lookup buffer and differ only in the flag they pass to
// SetKeyBuffer.
void Table::SetKey() { SetKeyBuffer(KeyKind::Lookup, true); }
void Table::EditKey() { SetKeyBuffer(KeyKind::Lookup, false); }

// --- Going to a key ---

bool Table::LockForRead(LocalCursor& cursor) {
  TableData* data = cursor.GetTableData();
  // No lock is taken for a cursor without table data or for a table not in multi-user use, and the
  // false result tells the caller there is nothing to release.
  if (data == nullptr || !data->IsMultiUser()) return false;
  return data->LockTable(cursor, kSharedLockType, kReadLockTries, kReadLockDelayMs, true);
}

void Table::UnlockForRead(LocalCursor& cursor) {
  if (TableData* data = cursor.GetTableData()) data->UnlockTable(cursor, kSharedLockType, true);
}

bool Table::GotoKey() {
  LocalCursor& cursor = EngineCursor();
  CheckBrowseMode();
  // A shared read lock is held during the search. The catch releases it before rethrowing, and the
  // line after the try releases it on success, so neither path leaves the table locked.
  const bool locked = LockForRead(cursor);
  bool found = false;
  try {
    found = GotoKeyBuffer(SearchCondition::Equal, false);
  } catch (...) {
    if (locked) UnlockForRead(cursor);
    throw;
  }
  if (locked) UnlockForRead(cursor);
  return found;
}

void Table::GotoNearest() {
  LocalCursor& cursor = EngineCursor();
  CheckBrowseMode();
  // The exclusive flag is read from the lookup buffer as posted, before the lock is taken.
  const EngineRecordBuffer& key = KeyBuffer(KeyKind::Lookup);
  const bool locked = LockForRead(cursor);
  try {
    // An exclusive key searches past an exact match, and when no record qualifies the table moves
    // to its last record. With keys 10, 20 and 30, a key of 25 lands on 30. A key of 30 with the
    // exclusive flag set finds nothing and so lands on 30 through Last().
    if (!GotoKeyBuffer(key.key_exclusive ? SearchCondition::Greater : SearchCondition::GreaterEqual,
                       true))
      Last();
  } catch (...) {
    if (locked) UnlockForRead(cursor);
    throw;
  }
  if (locked) UnlockForRead(cursor);
}

void Table::FillKey(KeyKind kind, const QVariantList& values) {
  if (IndexFieldMap().empty()) Raise("No index currently active");
  // More values than index fields is an error. Fewer is allowed: given an index on A, B and C, two
  // values search on A and B only.
  if (values.size() > static_cast<qsizetype>(IndexFieldMap().size()))
    Raise("Field index out of range");
  SetKeyBuffer(kind, true);
  try {
    for (qsizetype i = 0; i < values.size(); ++i) {
      // Index field numbers are 1-based, hence field_no - 1 below. The framework field is matched
      // by number, and if several fields share that number the last one wins.
      const uint16_t field_no = IndexFieldMap()[static_cast<size_t>(i)];
      framework::Field* field = nullptr;
      for (framework::Field* candidate : Fields())
        if (candidate->FieldNo() == field_no) field = candidate;
      if (field == nullptr) {
        const std::string name = EngineCursor().VisibleFieldDefs().Field(field_no - 1)->Name();
        Raise(QString("Cannot access index field '%1'").arg(QString::fromStdString(name)));
      }
      field->SetValue(values[i]);
    }
    // Stores how many leading index fields the key holds; in the two-value example above this is
    // 2.
    EditedKeyBuffer()->key_field_count = static_cast<int32_t>(values.size());
  } catch (...) {
    // A failure while filling cancels the edited key buffer before rethrowing, so a half-filled
    // key is never posted.
    Cancel();
    throw;
  }
  Post();
}

bool Table::FindKey(const QVariantList& key_values) {
  CheckBrowseMode();
  FillKey(KeyKind::Lookup, key_values);
  return GotoKey();
}

void Table::FindNearest(const QVariantList& key_values) {
  CheckBrowseMode();
  FillKey(KeyKind::Lookup, key_values);
  GotoNearest();
}

// --- Ranges ---

void Table::SetRangeStart() { SetKeyBuffer(KeyKind::RangeStart, true); }
void Table::SetRangeEnd() { SetKeyBuffer(KeyKind::RangeEnd, true); }
void Table::EditRangeStart() { SetKeyBuffer(KeyKind::RangeStart, false); }
void Table::EditRangeEnd() { SetKeyBuffer(KeyKind::RangeEnd, false); }

// Both bounds are filled and posted before the range is applied. The start and the end may hold
// different numbers of values.
void Table::SetRange(const QVariantList& start_values, const QVariantList& end_values) {
  CheckBrowseMode();
  FillKey(KeyKind::RangeStart, start_values);
  FillKey(KeyKind::RangeEnd, end_values);
  ApplyRange();
}

bool Table::RangeUnchanged() {
  LocalCursor& cursor = EngineCursor();
  // When no range is applied, nothing counts as unchanged, so ApplyRange always applies the first
  // range.
  if (!cursor.IsRangeApplied()) return false;
  auto same = [&](KeyKind edited, KeyKind in_force) {
    EngineRecordBuffer& a = KeyBuffer(edited);
    EngineRecordBuffer& b = KeyBuffer(in_force);
    // String-field garbage is cleared in both buffers first, because the raw byte comparison below
    // would otherwise see bytes that are not part of the values.
    cursor.ClearStringFieldsGarbage(a.bytes.data());
    cursor.ClearStringFieldsGarbage(b.bytes.data());
    return a.key_field_count == b.key_field_count && a.key_exclusive == b.key_exclusive &&
           a.bytes == b.bytes;
  };
  return same(KeyKind::RangeStart, KeyKind::CurRangeStart) &&
         same(KeyKind::RangeEnd, KeyKind::CurRangeEnd);
}

void Table::ApplyRange() {
  LocalCursor& cursor = EngineCursor();
  CheckBrowseMode();
  // Reapplying an identical range is skipped, and so is taking the read lock.
  if (RangeUnchanged()) return;
  const bool locked = LockForRead(cursor);
  try {
    // Each bound keeps its own exclusive flag.
    ApplyKeyRange(KeyBuffer(KeyKind::RangeStart).key_exclusive,
                  KeyBuffer(KeyKind::RangeEnd).key_exclusive);
  } catch (...) {
    if (locked) UnlockForRead(cursor);
    throw;
  }
  if (locked) UnlockForRead(cursor);
}

void Table::CancelRange() {
  CheckBrowseMode();
  if (!EngineCursor().IsRangeApplied()) return;
  CancelKeyRange();
}

// --- Master-detail ---

void MasterLink::ActiveChanged() {
  // When the link turns active the detail's range is rebuilt; when it turns inactive the range is
  // dropped.
  if (Active())
    detail_.MasterChanged();
  else
    detail_.MasterDisabled();
}

// Only a notification without a field makes the detail follow the master.
void MasterLink::RecordChanged(framework::Field* field) {
  // Changes typed into the master's record wait for its post.
  if (field == nullptr) Follow();
}

void MasterLink::Follow() {
  framework::DataSet* master = DataSetOf();
  // The detail follows only a master in browse state, so while the master is edited or inserted
  // the detail's range stays as it is.
  if (!Active() || master == nullptr || master->State() != framework::DataSetState::Browse) return;
  detail_.MasterChanged();
}

framework::DataSource* Table::MasterSource() const {
  return master_link_ ? master_link_->DataSourceOf() : nullptr;
}

void Table::SetMasterSource(framework::DataSource* source) {
  // A source whose dataset is this table, or whose chain of masters comes back to it.
  for (framework::DataSource* step = source; step != nullptr;) {
    framework::DataSet* dataset = step->DataSetOf();
    if (dataset == this) Raise("Circular datalinks are not allowed");
    auto* table = dynamic_cast<Table*>(dataset);
    // The walk follows each table's own master source and ends at a null source or at a dataset
    // that is not a Table. If the new source's table has a master source whose dataset is this
    // table, the call raises.
    step = table != nullptr ? table->MasterSource() : nullptr;
  }
  // The link is created on first use and then kept; a null source only detaches it.
  if (!master_link_) master_link_ = std::make_unique<MasterLink>(*this);
  master_link_->SetDataSource(source);
  // Detaching while open drops the detail's range through MasterDisabled's CancelRange.
  if (source == nullptr && Active()) MasterDisabled();
}

void Table::SetMasterFields(const std::string& field_names) {
  master_fields_ = field_names;
  // A new field list takes effect at once when the link is active.
  if (master_link_ && master_link_->Active()) MasterChanged();
}

std::vector<framework::Field*> Table::MasterFieldList() const {
  std::vector<framework::Field*> fields;
  framework::DataSet* master = master_link_ ? master_link_->DataSetOf() : nullptr;
  if (master == nullptr) return fields;
  for (const std::string& name : SplitFieldList(master_fields_))
    fields.push_back(master->FieldByName(QString::fromStdString(name)));
  return fields;
}

void Table::MasterChanged() {
  // Only an open table in browse state is filtered; otherwise the call does nothing.
  if (!Active() || State() != framework::DataSetState::Browse) return;
  const std::vector<framework::Field*> master = MasterFieldList();
  if (master.empty()) return;
  QVariantList values;
  for (framework::Field* field : master) values.push_back(field->Value());
  if (values.size() > static_cast<qsizetype>(IndexFieldMap().size()))
    Raise("Field index out of range");
  // Each master value becomes both the start and the end bound, so the range holds the detail
  // records whose leading index fields equal the master's. A master CustNo of 7 gives the range
  // 7..7 on the first index field.
  FillKey(KeyKind::RangeStart, values);
  FillKey(KeyKind::RangeEnd, values);
  ApplyRange();
}

void Table::MasterDisabled() {
  if (Active() && State() == framework::DataSetState::Browse) CancelRange();
}

// --- A new record ---

void Table::DoOnNewRecord() {
  const std::vector<framework::Field*> master = MasterFieldList();
  if (master_link_ && master_link_->Active()) {
    // The i-th master value goes into the detail field whose number is the i-th index field, over
    // the shorter of the two lists. A new detail record therefore already falls inside the
    // master's range.
    for (size_t i = 0; i < master.size() && i < IndexFieldMap().size(); ++i) {
      for (framework::Field* field : Fields())
        if (field->FieldNo() == IndexFieldMap()[i]) field->SetValue(master[i]->Value());
    }
  }
  // The base initialisation runs after the key fields are set.
  DataSet::DoOnNewRecord();
  // Record initialisation gives the other columns their defaults; BLOB values live outside
  // the record and are written through their fields.
  const vov::FieldDefs& defs = EngineCursor().VisibleFieldDefs();
  for (framework::Field* field : Fields()) {
    // Calculated fields and fields that are not of a BLOB kind are skipped.
    if (field->Calculated() || !IsBlobKind(field->DataType())) continue;
    const FieldDef* def = defs.Field(field->FieldNo() - 1);
    if (def == nullptr || def->DefaultValue().IsNull()) continue;
    Variant value = def->DefaultValue();
    // An expression default is evaluated for each new record. If evaluation throws a
    // std::exception, the literal default is used instead.
    if (DefaultValueExpression* expression = def->DefaultValueExpr()) {
      try {
        value = expression->Evaluate();
      } catch (const std::exception&) {
        value = def->DefaultValue();
      }
    }
    field->SetValue(QString::fromStdString(value.AsAnsiString()));
  }
}

}  // namespace vov
