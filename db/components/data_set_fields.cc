// Field data between the framework's fields and the engine's record buffers, the buffer each
// state works on, and calculated fields.

#include <QByteArray>
#include <cstring>

#include "db/components/blob_stream.h"
#include "db/components/data_set.h"
#include "db/components/field_exchange.h"
#include "db/engine/local_blob_stream.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kNotInCurrentIndex = 20019;

}  // namespace

framework::RecordBuffer* DataSet::StateRecordBuffer(framework::DataSetState state) const {
  // Only SetKey has a state buffer of its own, the key buffer chosen by SetKeyBuffer. Every other
  // state gets null.
  return state == framework::DataSetState::SetKey ? key_buffer_ : nullptr;
}

EngineRecordBuffer* DataSet::CurrentEngineBuffer() const {
  framework::RecordBuffer* buffer = CurrentRecordBuffer();
  return buffer == nullptr ? nullptr : &Engine(*buffer);
}

// Returns whether the field has data and fills value only when value is non-null. Passing null
// therefore tests for a null field without reading it.
bool DataSet::GetFieldData(const framework::Field& field, const framework::RecordBuffer& buffer,
                           QVariant* value) const {
  if (!handle_) return false;
  const EngineRecordBuffer& engine = Engine(buffer);
  if (field.Calculated()) {
    // A key buffer has no calculated values, whatever a record buffer had.
    if (State() == framework::DataSetState::SetKey) return false;
    const auto index = static_cast<size_t>(field.CalcIndex());
    // A slot past the end of calc_values, or an invalid variant in it, counts as no data.
    if (index >= engine.calc_values.size() || !engine.calc_values[index].isValid()) return false;
    if (value != nullptr) *value = engine.calc_values[index];
    return true;
  }
  // FieldNo is 1-based while engine field indexes are 0-based, so field 1 reads engine index 0.
  const int32_t field_index = field.FieldNo() - 1;
  const FieldDef& def = *handle_->VisibleFieldDefs().Field(field_index);
  // With a null destination the engine only reports whether the field is non-null. False means the
  // field is null.
  if (!handle_->GetFieldData(field_index, nullptr, engine.bytes.data())) return false;
  if (value == nullptr) return true;
  // BLOB-kind fields keep no value inside the record bytes, so their value is read through a
  // stream.
  if (IsBlobKind(field.DataType())) {
    *value = ReadBlobValue(field, engine);
    return true;
  }
  *value = ReadEngineSlot(def, field.DataType(), engine.bytes.data() + def.MemoryOffset());
  return true;
}

void DataSet::SetFieldData(const framework::Field& field, framework::RecordBuffer& buffer,
                           const QVariant& value) {
  EngineRecordBuffer& engine = Engine(buffer);
  if (field.Calculated()) {
    const auto index = static_cast<size_t>(field.CalcIndex());
    // The calc slots grow on demand. Setting index 3 on an empty vector resizes it to 4, and slots
    // 0 to 2 stay invalid, which GetFieldData reports as null.
    if (index >= engine.calc_values.size()) engine.calc_values.resize(index + 1);
    engine.calc_values[index] = value;
    return;
  }
  LocalCursor& cursor = EngineCursor();
  const int32_t field_index = field.FieldNo() - 1;
  if (State() == framework::DataSetState::SetKey) {
    const auto at = std::find(index_field_map_.begin(), index_field_map_.end(), field.FieldNo());
    // In SetKey only fields listed in index_field_map_ may be set.
    if (at == index_field_map_.end())
      throw Exception(kNotInCurrentIndex, "Field %s is not in the current index",
                      {field.DisplayName().toStdString()});
    // key_field_count becomes the highest map position set so far plus one. Setting position 2
    // after position 0 gives 3, and setting position 0 again afterwards keeps 3.
    engine.key_field_count =
        std::max(engine.key_field_count, static_cast<int32_t>(at - index_field_map_.begin()) + 1);
  }
  if (IsBlobKind(field.DataType())) {
    WriteBlobValue(field, engine, value);
    return;
  }
  cursor.SetFieldValue(EngineValueOf(field.DataType(), value), field_index, false,
                       engine.bytes.data());
}

QByteArray DataSet::ReadBlobBytes(int32_t field_index, const EngineRecordBuffer& buffer) const {
  LocalCursor& cursor = EngineCursor();
  // Reading a BLOB moves the engine cursor onto the buffer's record and replaces its current
  // record bytes. The position and those bytes are saved here and put back after the read.
  const CursorPosition saved = cursor.SavePosition();
  std::vector<uint8_t> saved_record(cursor.CurrentRecordBuffer(),
                                    cursor.CurrentRecordBuffer() + cursor.RecordBufferSize());
  const framework::DataSetState state = State();
  // A buffer flagged Inserted by InternalInitRecord is read as a new record even when the dataset
  // state is no longer Insert.
  const bool inserting =
      GetBookmarkFlag(buffer) == BookmarkFlag::Inserted || state == framework::DataSetState::Insert;
  const bool editing = state == framework::DataSetState::Edit;
  const_cast<DataSet*>(this)->PointCursorAt(buffer);
  QByteArray bytes;
  LocalBLOBStream* stream =
      cursor.InternalCreateBlobStream(inserting, editing, field_index, BLOBOpenMode::Read, false);
  // If no stream opens, the result is an empty array, the same as an empty BLOB.
  if (stream != nullptr) {
    bytes.resize(static_cast<qsizetype>(stream->Size()));
    stream->SetPosition(0);
    // A zero-size BLOB skips the read and returns an empty array.
    if (!bytes.isEmpty()) stream->ReadBuffer(bytes.data(), bytes.size());
    cursor.InternalCloseBLOBStream(*stream);
  }
  cursor.RestorePosition(saved);
  std::memcpy(cursor.CurrentRecordBuffer(), saved_record.data(), saved_record.size());
  // CursorPosChanged follows the restore, just as it follows every other direct change to the
  // cursor's record in these files.
  const_cast<DataSet*>(this)->CursorPosChanged();
  return bytes;
}

void DataSet::WriteBlobBytes(int32_t field_index, EngineRecordBuffer& buffer,
                             const QByteArray& bytes, bool is_null) {
  LocalCursor& cursor = EngineCursor();
  const framework::DataSetState state = State();
  // Unlike reading, writing leaves the cursor on the buffer's record afterwards.
  PointCursorAt(buffer);
  CursorPosChanged();
  LocalBLOBStream* stream = cursor.InternalCreateBlobStream(
      state == framework::DataSetState::Insert, state == framework::DataSetState::Edit, field_index,
      BLOBOpenMode::Write, false);
  if (stream == nullptr) throw Exception(20003, "Table is locked");
  // The stream is truncated first, so a shorter value leaves none of the old bytes behind.
  stream->SetSize(0);
  if (!bytes.isEmpty()) stream->WriteBuffer(bytes.constData(), bytes.size());
  cursor.InternalCloseBLOBStream(*stream);
  // After the stream closes, the cursor's current record holds the BLOB's field slot. TakeBlobSlot
  // copies that slot into the caller's buffer.
  TakeBlobSlot(field_index, buffer);
  // A null value is still written as zero bytes, then the field is marked null in the buffer.
  if (is_null) cursor.SetFieldData(field_index, nullptr, buffer.bytes.data());
}

QVariant DataSet::ReadBlobValue(const framework::Field& field,
                                const EngineRecordBuffer& buffer) const {
  const QByteArray bytes = ReadBlobBytes(field.FieldNo() - 1, buffer);
  if (field.DataType() == framework::FieldKind::Blob) return bytes;
  // WideMemo bytes are UTF-16 code units, two bytes each. For example, 10 bytes give 5 characters,
  // and an odd trailing byte is dropped. Other memo kinds are read as UTF-8.
  if (field.DataType() == framework::FieldKind::WideMemo)
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                              bytes.size() / 2);
  return QString::fromUtf8(bytes);
}

void DataSet::WriteBlobValue(const framework::Field& field, EngineRecordBuffer& buffer,
                             const QVariant& value) {
  QByteArray bytes;
  if (field.DataType() == framework::FieldKind::Blob) {
    bytes = value.toByteArray();
  } else if (field.DataType() == framework::FieldKind::WideMemo) {
    const QString text = value.toString();
    // This is the same two-bytes-per-unit layout that ReadBlobValue expects for WideMemo.
    bytes = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  } else {
    bytes = value.toString().toUtf8();
  }
  // An invalid variant converts to empty bytes and sets is_null, so the field ends up null rather
  // than an empty BLOB.
  WriteBlobBytes(field.FieldNo() - 1, buffer, bytes, !value.isValid());
}

void DataSet::TakeBlobSlot(int32_t field_index, EngineRecordBuffer& buffer) const {
  LocalCursor& cursor = EngineCursor();
  const FieldDef& def = *cursor.VisibleFieldDefs().Field(field_index);
  // The slot is sized to the field's in-memory data size. If the cursor reports the field as null,
  // the buffer's field is set to null instead.
  std::vector<uint8_t> slot(static_cast<size_t>(def.MemoryDataSize()));
  if (cursor.GetFieldData(field_index, slot.data(), cursor.CurrentRecordBuffer()))
    cursor.SetFieldData(field_index, slot.data(), buffer.bytes.data());
  else
    cursor.SetFieldData(field_index, nullptr, buffer.bytes.data());
}

}  // namespace vov
