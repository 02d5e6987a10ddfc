/*
 * Opens an engine BLOB stream for one field of the dataset's current record and forwards stream
 * calls to it, answering 0 while none exists. The constructor checks the read-only flag and the
 * dataset state, then briefly moves the shared cursor onto the state's record buffer to create the
 * engine stream. The destructor closes that stream, stores a written slot and reports a modified
 * value.
 */
#include "db/components/blob_stream.h"

#include <cstring>

#include "db/engine/local_blob_stream.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kStreamReadOnly = 10106;
constexpr int32_t kCreateReadOnly = 10107;
constexpr int32_t kStreamNotEditing = 10111;

// Read, and any other value, map to the engine's read mode.
BLOBOpenMode EngineMode(BlobStreamMode mode) {
  switch (mode) {
    case BlobStreamMode::Write:
      return BLOBOpenMode::Write;
    case BlobStreamMode::ReadWrite:
      return BLOBOpenMode::ReadWrite;
    default:
      return BLOBOpenMode::Read;
  }
}

}  // namespace

BLOBStream::BLOBStream(DataSet& data_set, framework::Field& field, BlobStreamMode mode)
    : data_set_(data_set), field_(field), mode_(mode) {
  const bool writing = mode != BlobStreamMode::Read;
  if (writing && data_set.ReadOnly())
    throw Exception(kStreamReadOnly, "Dataset is in read only mode");
  const framework::DataSetState state = data_set.State();
  const bool inserting = state == framework::DataSetState::Insert;
  const bool editing = state == framework::DataSetState::Edit;
  // Writing outside insert or edit is refused before the cursor is touched; reading works in any
  // state.
  if (writing && !inserting && !editing)
    throw Exception(kStreamNotEditing, "Dataset not in edit or insert mode");
  LocalCursor& cursor = data_set.EngineCursor();
  // FieldNo is 1-based and the engine index 0-based, so field 3 becomes index 2.
  const int32_t field_index = field.FieldNo() - 1;
  EngineRecordBuffer* buffer = data_set.CurrentEngineBuffer();
  if (buffer == nullptr) {
    engine_ = cursor.InternalCreateBlobStream(true, false, field_index, EngineMode(mode), false);
  } else {
    // The cursor is shared with the dataset, so its position is saved and then restored on both
    // the success path and the failure path.
    const CursorPosition saved = cursor.SavePosition();
    data_set.PointCursorAt(*buffer);
    try {
      engine_ = cursor.InternalCreateBlobStream(inserting, editing, field_index, EngineMode(mode),
                                                state == framework::DataSetState::Browse);
    } catch (...) {
      cursor.RestorePosition(saved);
      throw;
    }
    cursor.RestorePosition(saved);
    data_set.CursorPosChanged();
  }
  if (engine_ != nullptr) SetBlockSize(engine_->BlockSize());
  // Write mode starts from an empty value and counts as modified, so closing the stream reports a
  // change even when nothing is written.
  if (engine_ != nullptr && mode == BlobStreamMode::Write) {
    engine_->SetSize(0);
    modified_ = true;
  }
}

BLOBStream::~BLOBStream() {
  if (engine_ == nullptr) return;
  LocalCursor* cursor = data_set_.Handle();
  if (cursor == nullptr) return;  // the dataset closed: the cursor took its streams with it
  const bool modified = modified_;
  const bool writing = mode_ != BlobStreamMode::Read;
  try {
    cursor->InternalCloseBLOBStream(*engine_);
    engine_ = nullptr;
    EngineRecordBuffer* buffer = data_set_.CurrentEngineBuffer();
    // Read-write streams take the slot back too, whether modified or not.
    if (writing && buffer != nullptr) data_set_.TakeBlobSlot(field_.FieldNo() - 1, *buffer);
    if (modified) data_set_.DataEventNotify(framework::DataEvent::FieldChange, &field_);
  } catch (const std::exception&) {
    // A destructor must not raise; the value stays as the engine had it.
  }
}

int64_t BLOBStream::Size() { return engine_ ? engine_->Size() : 0; }

void BLOBStream::SetSize(int64_t new_size) {
  if (!engine_) return;
  const int64_t old_size = engine_->Size();
  engine_->SetSize(new_size);
  // Only a real change marks the value: resizing a 10-byte value to 10 leaves it unmodified.
  if (engine_->Size() != old_size) modified_ = true;
}

int64_t BLOBStream::Read(void* buffer, int64_t count) {
  return engine_ ? engine_->Read(buffer, count) : 0;
}

int64_t BLOBStream::Write(const void* buffer, int64_t count) {
  if (!engine_) return 0;
  const int64_t written = engine_->Write(buffer, count);
  // Any positive request marks the value modified, whatever the engine reports as written.
  if (count > 0) modified_ = true;
  return written;
}

int64_t BLOBStream::Seek(int64_t offset, SeekOrigin origin) {
  return engine_ ? engine_->Seek(offset, origin) : 0;
}

std::unique_ptr<BLOBStream> DataSet::CreateBlobStream(framework::Field& field,
                                                      BlobStreamMode mode) {
  // Checked here with its own code, before the constructor's read-only check can run.
  if (mode != BlobStreamMode::Read && read_only_)
    throw Exception(kCreateReadOnly, "Dataset is in read only mode");
  auto stream = std::make_unique<BLOBStream>(*this, field, mode);
  // Without an engine stream the dataset refreshes once; is_refreshing_ keeps a stream created
  // during that refresh from refreshing again. The stream made before the refresh is still
  // returned.
  if (!stream->HasEngineStream() && !is_refreshing_) {
    is_refreshing_ = true;
    try {
      framework::DataSet::Refresh();
    } catch (...) {
      is_refreshing_ = false;
      throw;
    }
    is_refreshing_ = false;
  }
  return stream;
}

}  // namespace vov
