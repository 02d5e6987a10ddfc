// Engine values of the current record, as the SQL processor reads, writes and copies them.

#include <cstring>

#include "db/components/data_set.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kNoCurrentRecord = 20004;
constexpr int32_t kSetValueNotEditing = 10007;

}  // namespace

int32_t DataSet::VisibleFieldNo(int32_t field_no, bool direct_access) const {
  const LocalCursor& cursor = EngineCursor();
  const vov::FieldDefs& visible = cursor.VisibleFieldDefs();
  // Without direct access the number is returned unchanged.
  if (!direct_access) return field_no;
  for (int i = 0; i < visible.DefCount(); ++i)
    if (visible.Field(i)->FieldNoReference() == field_no) return i;
  return -1;  // a table field the projection hides: no BLOB handling, the cursor checks it
}

void DataSet::GetFieldValue(Variant& value, int32_t field_no, bool direct_access) {
  LocalCursor& cursor = EngineCursor();
  const EngineRecordBuffer* buffer = CurrentEngineBuffer();
  if (buffer == nullptr) throw Exception(kNoCurrentRecord, "Cannot retrieve record");
  const int32_t visible_no = VisibleFieldNo(field_no, direct_access);
  // BLOB handling applies only when the number falls within the visible defs.
  if (visible_no >= 0 && visible_no < cursor.VisibleFieldDefs().DefCount()) {
    const FieldDef& def = *cursor.VisibleFieldDefs().Field(visible_no);
    if (IsBlobBaseType(def.BaseType())) {
      // A null BLOB gives a typed null without opening a stream.
      if (!cursor.GetFieldData(visible_no, nullptr, buffer->bytes.data())) {
        value.SetNull(def.BaseType());
        return;
      }
      const QByteArray bytes = ReadBlobBytes(visible_no, *buffer);
      // The BLOB bytes are handed over with the field's base type.
      value.SetData(bytes.constData(), static_cast<int32_t>(bytes.size()), def.BaseType(), true);
      return;
    }
  }
  // The cursor reads its own current record: the buffer goes there, the position stays.
  std::memcpy(cursor.CurrentRecordBuffer(), buffer->bytes.data(),
              static_cast<size_t>(cursor.RecordBufferSize()));
  CursorPosChanged();
  cursor.GetFieldValue(value, field_no, direct_access);
}

void DataSet::SetFieldValue(const Variant& value, int32_t field_no, bool direct_access) {
  LocalCursor& cursor = EngineCursor();
  const framework::DataSetState state = State();
  EngineRecordBuffer* buffer = CurrentEngineBuffer();
  // A current buffer and Edit or Insert state are both required before any value is written.
  if (buffer == nullptr ||
      (state != framework::DataSetState::Edit && state != framework::DataSetState::Insert))
    throw Exception(kSetValueNotEditing, "Dataset not in edit or insert mode");
  const int32_t visible_no = VisibleFieldNo(field_no, direct_access);
  if (visible_no >= 0 && visible_no < cursor.VisibleFieldDefs().DefCount() &&
      IsBlobBaseType(cursor.VisibleFieldDefs().Field(visible_no)->BaseType())) {
    // Texts come with their terminator in the data form: the value is the text itself.
    QByteArray bytes;
    // A null value leaves the bytes empty and passes is_null, so the field is marked null.
    if (value.IsNull()) {
    } else if (value.IsWideStringDataType()) {
      const std::u16string text = value.AsWideString();
      // Each UTF-16 unit takes two bytes, matching how WideMemo BLOBs are read.
      bytes = QByteArray(reinterpret_cast<const char*>(text.data()),
                         static_cast<qsizetype>(text.size() * 2));
    } else if (value.IsStringDataType()) {
      bytes = QByteArray::fromStdString(value.AsAnsiString());
    } else {
      // Any other type writes the variant's raw data bytes unchanged.
      bytes = QByteArray(reinterpret_cast<const char*>(value.pData()), value.DataSize());
    }
    WriteBlobBytes(visible_no, *buffer, bytes, value.IsNull());
    return;
  }
  // A non-BLOB value is written straight into the dataset's current buffer, not into the cursor's
  // own record.
  cursor.SetFieldValue(value, field_no, direct_access, buffer->bytes.data());
}

void DataSet::CopyFieldValue(int32_t source_field_no, bool direct_access, int32_t dest_field_no,
                             DataSet& dest) {
  Variant value;
  // Copying goes through the getter and setter, so BLOBs are carried as bytes and the destination
  // must be in edit or insert state.
  GetFieldValue(value, source_field_no, direct_access);
  dest.SetFieldValue(value, dest_field_no, direct_access);
}

void DataSet::ApplyProjection(const std::vector<std::string>& field_names,
                              const std::vector<std::string>& aliases) {
  LocalCursor& cursor = EngineCursor();
  cursor.ApplyProjection(field_names, aliases);
  // The database stays held, and the cursor kept, between the close and the open.
  SetDBFlag(DatabaseUse::TableOperation, true);
  // Release resets keep_handle_ and clears the database flag on every exit, including a rethrow.
  struct Release {
    DataSet& data_set;
    ~Release() {
      data_set.keep_handle_ = false;
      data_set.SetDBFlag(DatabaseUse::TableOperation, false);
    }
  } release{*this};
  auto reopen = [&] {
    keep_handle_ = true;
    Close();
    Open();
  };
  try {
    reopen();
  } catch (...) {
    // If reopening fails while a cursor remains, the projection is reset to every field with empty
    // aliases and reopened. The first error is then rethrown.
    if (!handle_) throw;
    std::vector<std::string> all;
    const vov::FieldDefs& fields = handle_->GetFieldDefs();
    for (int i = 0; i < fields.DefCount(); ++i) all.push_back(fields.Field(i)->Name());
    // Each field gets an empty alias, one per name.
    handle_->ApplyProjection(all, std::vector<std::string>(all.size()));
    reopen();
    throw;
  }
}

}  // namespace vov
