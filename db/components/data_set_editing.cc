// Insert, edit, post, cancel and delete through the cursor, old values and refreshing.

#include <cstring>

#include "db/components/cursor_error_text.h"
#include "db/components/data_set.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kPostNotOpen = 10029;
constexpr int32_t kPostNotEditing = 10030;
constexpr int32_t kPostReadOnly = 10032;
constexpr int32_t kDeleteNotOpen = 10068;
constexpr int32_t kDeleteReadOnly = 10069;

}  // namespace

// Throws only when the engine cursor reports a nonzero error code, with text built from that code
// and the cursor's own message. Each engine call in this file is followed by this check so engine
// failures surface as exceptions.
void DataSet::CheckCursorError() const {
  const LocalCursor& cursor = EngineCursor();
  if (cursor.ErrorCode() == 0) return;
  throw EngineError(cursor.ErrorCode(), CursorErrorText(cursor.ErrorCode(), cursor.ErrorMessage()));
}

void DataSet::InternalInitRecord(framework::RecordBuffer& buffer) {
  LocalCursor& cursor = EngineCursor();
  EngineRecordBuffer& engine = Engine(buffer);
  // The whole engine buffer is zeroed before the cursor fills in its record part, so the bytes
  // past the record start out empty.
  std::fill(engine.bytes.begin(), engine.bytes.end(), 0);
  cursor.InternalInitRecord(engine.bytes.data(), true);
  uint8_t* bookmark = engine.bytes.data() + cursor.BookmarkOffset();
  // The bookmark area holds an id of -1/0xFFFF followed by the Inserted flag. ReadBlobBytes reads
  // that flag to treat this buffer as a new record.
  PageItemID{-1, 0xFFFF}.Store(bookmark);
  bookmark[PageItemID::kStoredSize] = static_cast<uint8_t>(BookmarkFlag::Inserted);
}

void DataSet::InternalInsert() {
  LocalCursor& cursor = EngineCursor();
  cursor.InternalInsert();
  CheckCursorError();
}

void DataSet::InternalEdit() {
  LocalCursor& cursor = EngineCursor();
  EngineRecordBuffer* active = CurrentEngineBuffer();
  // The cursor is first moved onto the shown record, so the engine edits that record and not
  // wherever the cursor last stood.
  if (active != nullptr) PointCursorAt(*active);
  cursor.InternalEdit();
  CheckCursorError();
  // The record as the engine holds it now; it is the old value until post or cancel.
  if (active != nullptr) {
    // Only the bytes below the bookmark offset are overwritten, so the buffer keeps its bookmark
    // and flag. The copy taken next is what OldValue reads during the edit.
    std::memcpy(active->bytes.data(), cursor.CurrentRecordBuffer(),
                static_cast<size_t>(cursor.BookmarkOffset()));
    edit_record_buffer_ = std::make_unique<EngineRecordBuffer>(*active);
  }
}

void DataSet::InternalPost() {
  // The checks run in this order: open, then insert or edit state, then read only. The first one
  // that fails raises.
  if (!Active()) throw Exception(kPostNotOpen, "Dataset is not opened");
  const framework::DataSetState state = State();
  const bool inserting = state == framework::DataSetState::Insert;
  if (!inserting && state != framework::DataSetState::Edit)
    throw Exception(kPostNotEditing, "Dataset is not in insert or edit mode");
  if (read_only_) throw Exception(kPostReadOnly, "Dataset is in read only mode");
  LocalCursor& cursor = EngineCursor();
  EngineRecordBuffer* active = CurrentEngineBuffer();
  if (active != nullptr) {
    const PageItemID id = RecordIdOf(*active);
    PointCursorAt(*active);
    // For an insert, the cursor takes the id stored in the buffer's bookmark, which
    // InternalInitRecord set.
    if (inserting) cursor.SetCurrentRecordID(id);
  }
  cursor.InternalPost(inserting);
  // The old-value copy is dropped only after an edit posts without an engine error. On failure it
  // stays, so OldValue still answers while the record is being edited.
  if (!inserting && cursor.ErrorCode() == 0) edit_record_buffer_.reset();
  CheckCursorError();
}

void DataSet::InternalCancel() {
  edit_record_buffer_.reset();
  LocalCursor& cursor = EngineCursor();
  const bool inserting = State() == framework::DataSetState::Insert;
  EngineRecordBuffer* active = CurrentEngineBuffer();
  // An inserted record has no engine position to point at, so only an edit moves the cursor before
  // cancelling.
  if (active != nullptr && !inserting) PointCursorAt(*active);
  cursor.InternalCancel(inserting);
  CheckCursorError();
}

void DataSet::InternalDelete() {
  if (!Active()) throw Exception(kDeleteNotOpen, "Dataset is not opened");
  if (read_only_) throw Exception(kDeleteReadOnly, "Dataset is in read only mode");
  LocalCursor& cursor = EngineCursor();
  if (EngineRecordBuffer* active = CurrentEngineBuffer()) PointCursorAt(*active);
  cursor.InternalDelete();
  CheckCursorError();
}

void DataSet::InternalRefresh() {
  // A filter event is judged again: the bitmap of what it accepted is not to be trusted.
  if (FilterActive()) EngineCursor().DisableRecordBitmap();
}

// Gives an empty variant when the dataset is closed, the field is unbound or calculated, there is
// no buffer, or the field holds no data.
QVariant DataSet::OldValue(const framework::Field& field) const {
  if (!Active() || !field.Bound() || field.Calculated()) return {};
  const EngineRecordBuffer* buffer = edit_record_buffer_.get();
  // Outside an edit there is no kept copy, so the old value is simply the current buffer's value.
  if (buffer == nullptr) buffer = CurrentEngineBuffer();
  if (buffer == nullptr) return {};
  QVariant value;
  if (!GetFieldData(field, *buffer, &value)) return {};
  return value;
}

}  // namespace vov
