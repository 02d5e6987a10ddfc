// Opening and closing, the database the dataset holds, field definitions, the index map,
// record buffers, fetching, bookmarks and record numbers.

#include "db/components/data_set.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <utility>

#include "db/components/component_errors.h"
#include "db/components/database.h"
#include "db/components/field_exchange.h"
#include "db/components/session.h"
#include "db/components/session_list.h"
#include "db/engine/base_constraint_manager.h"
#include "db/engine/constraint_def.h"
#include "db/sessions/local_session.h"
#include "db/engine/table_data.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kNilCursor = 20002;
constexpr int32_t kCannotCreateHandle = 20001;
constexpr int32_t kIndexNotFound = 10325;
constexpr int32_t kCannotRetrieveRecord = 10026;

// Compares without regard to case through QString, so "memory" matches "MEMORY".
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

DataSet::DataSet(ComponentOwner* owner) : owner_(owner) {}

// Closes first, then drops whatever reasons still hold the database, such as Prepared, so the
// database goes back to the session.
DataSet::~DataSet() {
  CloseForDestruction();
  ReleaseDatabase();
}

void DataSet::SetDatabaseName(const std::string& name) {
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  database_name_ = name;
  // Any case of MEMORY switches to the in-memory database; any other name switches it off.
  in_memory_ = SameNameIgnoringCase(name, "MEMORY");
}

void DataSet::SetInMemory(bool in_memory) {
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  in_memory_ = in_memory;
  // Turning it off keeps the current name.
  if (in_memory) database_name_ = "MEMORY";
}

Session& DataSet::DBSession() const {
  if (database_ != nullptr) return database_->GetSession();
  // A session name with no matching session falls back to the default session rather than raising.
  if (Session* named = SessionList::Instance().FindSession(session_name_)) return *named;
  return SessionList::Instance().DefaultSession();
}

LocalCursor& DataSet::EngineCursor() const {
  // Callers get a reference, so a closed dataset raises here instead of handing out null.
  if (!handle_) throw Exception(kNilCursor, "Nil pointer occured");
  return *handle_;
}

LocalSession& DataSet::EngineSession() const {
  if (database_ == nullptr || !database_->Handle())
    throw Exception(kNilCursor, "Nil pointer occured");
  // The database's handle must be a LocalSession; any other kind is treated as nil.
  auto* local = dynamic_cast<LocalSession*>(database_->Handle().get());
  if (local == nullptr) throw Exception(kNilCursor, "Nil pointer occured");
  return *local;
}

void DataSet::SetDBFlag(DatabaseUse flag, bool value) {
  if (value) {
    // Only the first reason opens the database through the session; later ones just join the set,
    // and a repeated reason changes nothing.
    if (db_flags_.empty()) {
      Session& session = DBSession();
      Database& database = session.OpenDatabase(database_name_, owner_);
      database_ = &database;
      database.AddDataSet(*this);
    }
    db_flags_.insert(flag);
    return;
  }
  db_flags_.erase(flag);
  // The database goes back only when the last reason is removed.
  if (db_flags_.empty()) ReleaseDatabase();
}

void DataSet::ReleaseDatabase() {
  db_flags_.clear();
  if (database_ == nullptr) return;
  Database* database = database_;
  // database_ is cleared before the database is told, so anything reached through RemoveDataSet or
  // CloseDatabase already sees the dataset without one.
  database_ = nullptr;
  database->RemoveDataSet(*this);
  database->GetSession().CloseDatabase(*database);
}

void DataSet::InternalOpen() {
  if (database_name_.empty()) Raise("DatabaseName property is blank");
  // The database is held before CreateHandle runs, as CreateHandle expects. If that fails, the
  // Open reason is dropped again, so a dataset with no other reason lets the database go.
  SetDBFlag(DatabaseUse::Open, true);
  try {
    if (!handle_) handle_ = CreateHandle();
    if (!handle_) throw Exception(kCannotCreateHandle, "Error creating table handle");
  } catch (...) {
    SetDBFlag(DatabaseUse::Open, false);
    throw;
  }
}

void DataSet::InternalInitFieldDefs() {
  LocalCursor& cursor = EngineCursor();
  std::vector<framework::FieldDef>& defs = MutableFieldDefs();
  defs.clear();
  // Columns a not-null constraint names; auto-increment ones get their value at post.
  std::vector<std::string> not_null;
  // The table data lock is held only while the constraints are read.
  if (TableData* table = cursor.GetTableData(); table && table->ConstraintManager()) {
    auto lock = cursor.LockTableData();
    const ConstraintDefs& constraints = table->ConstraintManager()->GetConstraintDefs();
    for (int i = 0; i < constraints.DefCount(); ++i) {
      const ConstraintDef* c = constraints.Constraint(i);
      if (c->Type() == ConstraintType::NotNull)
        not_null.push_back(static_cast<const ConstraintDefNotNull*>(c)->column_name);
    }
  }
  const vov::FieldDefs& visible = cursor.VisibleFieldDefs();
  for (int i = 0; i < visible.DefCount(); ++i) {
    const FieldDef& engine = *visible.Field(i);
    framework::FieldDef def;
    def.name = QString::fromStdString(engine.Name());
    def.kind = FieldKindOf(engine.AdvancedType());
    def.size = FieldKindSize(engine);
    // A field is required when a not-null constraint names it, in any case, and it is not
    // auto-increment; for example, an auto-increment ID under NOT NULL stays optional.
    def.required = !IsAutoincAdvancedType(engine.AdvancedType()) &&
                   std::any_of(not_null.begin(), not_null.end(), [&](const std::string& name) {
                     return SameNameIgnoringCase(name, engine.Name());
                   });
    defs.push_back(def);
  }
  GetIndexInfo();
  edit_record_buffer_.reset();
  // Key buffers are allocated afresh for the new record layout and set to an empty key.
  // key_buffer_ goes back to null so no set-key state points at an old buffer.
  for (auto& key : key_buffers_) {
    key = std::make_unique<EngineRecordBuffer>(cursor.AllocateRecordBuffer());
    cursor.InternalInitKeyBuffer(key->bytes.data());
  }
  key_buffer_ = nullptr;
  filter_scratch_ = std::make_unique<EngineRecordBuffer>(cursor.AllocateRecordBuffer());
  cursor.ResetRange();
  ApplyFilterState();
  // Runs last so the hook sees the field defs, index info and filter state already in place.
  OpenCursorComplete();
}

void DataSet::InternalClose() {
  edit_record_buffer_.reset();
  for (auto& key : key_buffers_) key.reset();
  key_buffer_ = nullptr;
  filter_scratch_.reset();
  index_field_map_.clear();
  key_size_ = 0;
  // keep_handle_ lets a close keep the cursor for a following open on it; the SQL expressions go
  // with the cursor they were made for.
  if (handle_ && !keep_handle_) {
    DestroyHandle(handle_);
    handle_.reset();
    sql_expressions_.reset();
    sql_expressions_cursor_ = nullptr;
  }
  SetDBFlag(DatabaseUse::Open, false);
}

void DataSet::DestroyHandle(std::unique_ptr<LocalCursor>& handle) {
  // The table is closed before the cursor object is destroyed.
  handle->CloseTable();
  handle.reset();
}

void DataSet::GetIndexInfo() {
  index_field_map_.clear();
  key_size_ = 0;
  LocalCursor& cursor = EngineCursor();
  // No index name means natural order: an empty map and a key size of 0.
  if (cursor.IndexName().empty()) return;
  const IndexDef* index = cursor.IndexDefsCopy().GetIndexDefByName(cursor.IndexName());
  if (index == nullptr)
    throw Exception(kIndexNotFound, "Cannot find index %s", {cursor.IndexName()});
  const vov::FieldDefs& visible = cursor.VisibleFieldDefs();
  // Each index column is matched against the visible fields without regard to case. For example,
  // index (B, A) over visible A, B, C gives the map {2, 1} and a key size of size(B)+size(A). A
  // column that is not visible adds nothing.
  for (int c = 0; c < index->ColumnCount(); ++c) {
    for (int i = 0; i < visible.DefCount(); ++i) {
      if (!SameNameIgnoringCase(visible.Field(i)->Name(), index->Column(c).field_name)) continue;
      // Stored 1-based so it compares directly with Field::FieldNo.
      index_field_map_.push_back(static_cast<uint16_t>(i + 1));
      key_size_ += visible.Field(i)->FieldSize();
      break;
    }
  }
}

bool DataSet::InCurrentIndex(const framework::Field& field) const {
  return std::find(index_field_map_.begin(), index_field_map_.end(), field.FieldNo()) !=
         index_field_map_.end();
}

void DataSet::SwitchToIndex(const std::string& index_name) {
  LocalCursor& cursor = EngineCursor();
  // Pending edits are settled and the range reset before the index changes. UpdateCursorPos puts
  // the cursor on the current record so Resync(0) can read around it in the new order.
  CheckBrowseMode();
  cursor.ResetRange();
  UpdateCursorPos();
  cursor.SetIndexName(index_name);
  GetIndexInfo();
  CursorPosChanged();
  Resync(0);
}

// --- Record buffers ---

EngineRecordBuffer& DataSet::Engine(framework::RecordBuffer& buffer) {
  // Every buffer this dataset hands the framework is an EngineRecordBuffer made by
  // AllocRecordBuffer, which is what this downcast relies on.
  return static_cast<EngineRecordBuffer&>(buffer);
}

const EngineRecordBuffer& DataSet::Engine(const framework::RecordBuffer& buffer) {
  return static_cast<const EngineRecordBuffer&>(buffer);
}

std::unique_ptr<framework::RecordBuffer> DataSet::AllocRecordBuffer() {
  auto buffer = std::make_unique<EngineRecordBuffer>(EngineCursor().AllocateRecordBuffer());
  // One slot per calculated field, each invalid until calculated.
  buffer->calc_values.resize(static_cast<size_t>(CalcFieldCount()));
  return buffer;
}

void DataSet::ClearCalcFields(framework::RecordBuffer& buffer) {
  EngineRecordBuffer& engine = Engine(buffer);
  engine.calc_values.assign(static_cast<size_t>(CalcFieldCount()), QVariant());
}

PageItemID DataSet::RecordIdOf(const EngineRecordBuffer& buffer) const {
  // The record id sits at the cursor's bookmark offset within the buffer bytes.
  return PageItemID::Load(buffer.bytes.data() + EngineCursor().BookmarkOffset());
}

void DataSet::PointCursorAt(const EngineRecordBuffer& buffer) {
  LocalCursor& cursor = EngineCursor();
  std::memcpy(cursor.CurrentRecordBuffer(), buffer.bytes.data(),
              static_cast<size_t>(cursor.RecordBufferSize()));
  cursor.SetCurrentRecordID(RecordIdOf(buffer));
  // Clearing the first and last flags makes the cursor treat its position as the record itself,
  // not a boundary.
  cursor.SetFirstPosition(false);
  cursor.SetLastPosition(false);
}

DataSet::GetResult DataSet::GetRecord(framework::RecordBuffer& buffer, GetMode mode,
                                      bool do_check) {
  LocalCursor& cursor = EngineCursor();
  GetRecordMode engine_mode = GetRecordMode::Current;
  if (mode == GetMode::Next) engine_mode = GetRecordMode::Next;
  if (mode == GetMode::Prior) engine_mode = GetRecordMode::Prior;
  // In an index order the cursor answers a record that is gone with its neighbour; the ring
  // asks for the record itself, and goes on from where it was when it is gone.
  const bool on_record =
      engine_mode == GetRecordMode::Current && !cursor.FirstPosition() && !cursor.LastPosition();
  const CursorPosition asked = cursor.SavePosition();
  std::vector<uint8_t> asked_record;
  if (on_record)
    asked_record.assign(cursor.CurrentRecordBuffer(),
                        cursor.CurrentRecordBuffer() + cursor.RecordBufferSize());
  // Cleared before the call so that only a failure raised during this fetch is rethrown.
  filter_failure_ = nullptr;
  GetRecordResult result = cursor.GetRecordBuffer(engine_mode);
  RethrowFilterFailure();
  // A different record id means the asked record is gone, so the position and bytes are put back
  // and the result becomes an error.
  if (on_record && result == GetRecordResult::OK &&
      !(cursor.CurrentRecordID() == asked.record_id)) {
    cursor.RestorePosition(asked);
    std::memcpy(cursor.CurrentRecordBuffer(), asked_record.data(), asked_record.size());
    result = GetRecordResult::Error;
  }
  switch (result) {
    case GetRecordResult::OK: {
      EngineRecordBuffer& engine = Engine(buffer);
      std::memcpy(engine.bytes.data(), cursor.CurrentRecordBuffer(),
                  static_cast<size_t>(cursor.RecordBufferSize()));
      // Calculated fields are filled only for a record actually fetched.
      GetCalcFields(buffer);
      return GetResult::OK;
    }
    case GetRecordResult::Bof:
      return GetResult::Bof;
    case GetRecordResult::Eof:
      return GetResult::Eof;
    default:
      // With do_check a failed fetch raises 10026; without it the framework gets Error.
      if (do_check) throw Exception(kCannotRetrieveRecord, "Cannot retrieve record");
      return GetResult::Error;
  }
}

void DataSet::RethrowFilterFailure() const {
  if (!filter_failure_) return;
  // What the cursor remembers of the judgement that failed is not to be trusted.
  handle_->DisableRecordBitmap();
  // exchange empties the slot, so each failure is raised only once.
  std::rethrow_exception(std::exchange(filter_failure_, nullptr));
}

void DataSet::InternalFirst() { EngineCursor().InternalFirst(); }
void DataSet::InternalLast() { EngineCursor().InternalLast(); }

// --- Bookmarks ---

DataSet::BookmarkFlag DataSet::GetBookmarkFlag(const framework::RecordBuffer& buffer) const {
  const EngineRecordBuffer& engine = Engine(buffer);
  // The flag byte follows the stored record id, and only its low two bits count, so a byte of 6
  // reads as 2.
  const uint8_t flag =
      engine.bytes[static_cast<size_t>(EngineCursor().BookmarkOffset()) + PageItemID::kStoredSize];
  return static_cast<BookmarkFlag>(flag & 3);
}

void DataSet::SetBookmarkFlag(framework::RecordBuffer& buffer, BookmarkFlag flag) {
  Engine(buffer)
      .bytes[static_cast<size_t>(EngineCursor().BookmarkOffset()) + PageItemID::kStoredSize] =
      static_cast<uint8_t>(flag);
}

QByteArray DataSet::GetBookmarkData(const framework::RecordBuffer& buffer) const {
  const uint8_t* at = Engine(buffer).bytes.data() + EngineCursor().BookmarkOffset();
  return QByteArray(reinterpret_cast<const char*>(at), PageItemID::kStoredSize);
}

void DataSet::SetBookmarkData(framework::RecordBuffer& buffer, const QByteArray& data) {
  uint8_t* at = Engine(buffer).bytes.data() + EngineCursor().BookmarkOffset();
  if (data.size() < PageItemID::kStoredSize) {
    // A record that has none yet: an address no record has.
    PageItemID{-1, 0xFFFF}.Store(at);
    return;
  }
  std::memcpy(at, data.constData(), PageItemID::kStoredSize);
}

void DataSet::InternalGotoBookmark(const QByteArray& bookmark) {
  LocalCursor& cursor = EngineCursor();
  // A bookmark shorter than a stored id leaves the cursor where it is.
  if (bookmark.size() < PageItemID::kStoredSize) return;
  cursor.SetCurrentRecordID(
      PageItemID::Load(reinterpret_cast<const uint8_t*>(bookmark.constData())));
  cursor.SetFirstPosition(false);
  cursor.SetLastPosition(false);
}

void DataSet::InternalSetToRecord(framework::RecordBuffer& buffer) {
  PointCursorAt(Engine(buffer));
}

int DataSet::InternalCompareBookmarks(const QByteArray& first, const QByteArray& second) {
  const auto id = [](const QByteArray& b) {
    return PageItemID::Load(reinterpret_cast<const uint8_t*>(b.constData()));
  };
  // When either bookmark is too short, the first counts as after the second only if it is the
  // shorter one: empty against full gives 1, and two empties give -1.
  if (first.size() < PageItemID::kStoredSize || second.size() < PageItemID::kStoredSize)
    return first.size() < second.size() ? 1 : -1;
  return EngineCursor().CompareRecordsOrder(id(first), id(second));
}

bool DataSet::BookmarkValid(const QByteArray& bookmark) {
  if (!handle_ || bookmark.size() < PageItemID::kStoredSize) return false;
  LocalCursor& cursor = EngineCursor();
  // Position and current record bytes are saved and put back, so checking a bookmark leaves the
  // cursor where it was.
  const CursorPosition saved = cursor.SavePosition();
  std::vector<uint8_t> saved_record(cursor.CurrentRecordBuffer(),
                                    cursor.CurrentRecordBuffer() + cursor.RecordBufferSize());
  InternalGotoBookmark(bookmark);
  const PageItemID wanted = cursor.CurrentRecordID();
  // In an index order a record that is gone gives way to its neighbour: only the record itself
  // makes the bookmark valid.
  const bool valid = cursor.GetRecordBuffer(GetRecordMode::Current) == GetRecordResult::OK &&
                     cursor.CurrentRecordID() == wanted;
  cursor.RestorePosition(saved);
  std::memcpy(cursor.CurrentRecordBuffer(), saved_record.data(), saved_record.size());
  CursorPosChanged();
  return valid;
}

// --- Counts and record numbers ---

int DataSet::GetRecordCount() const {
  if (!handle_) return 0;
  // The filter event can run during counting, so any earlier failure is cleared first and a new
  // one rethrown after.
  filter_failure_ = nullptr;
  const int64_t count = handle_->GetRecordCount();
  RethrowFilterFailure();
  return static_cast<int>(count);
}

int DataSet::GetRecNo(const framework::RecordBuffer& buffer) const {
  // A record being inserted has no number yet.
  if (State() == framework::DataSetState::Insert) return -1;
  LocalCursor& cursor = EngineCursor();
  // The cursor is pointed at the buffer's record only to read its number, then restored.
  const CursorPosition saved = cursor.SavePosition();
  cursor.SetCurrentRecordID(RecordIdOf(Engine(buffer)));
  cursor.SetFirstPosition(false);
  cursor.SetLastPosition(false);
  const int64_t rec_no = cursor.GetRecNo();
  cursor.RestorePosition(saved);
  return static_cast<int>(rec_no);
}

bool DataSet::InternalSetRecNo(int rec_no) {
  LocalCursor& cursor = EngineCursor();
  cursor.SetRecNo(rec_no);
  // True only when the cursor landed on a record rather than before the first or after the last.
  return !cursor.FirstPosition() && !cursor.LastPosition();
}

}  // namespace vov
