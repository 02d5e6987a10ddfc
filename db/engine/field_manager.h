#pragma once
// The field manager of an open table: its field definitions, the record buffer forms, default
// values, auto-increment counters and the exchange of field values with the dataset layer.

#include <cstdint>
#include <vector>

#include "db/engine/field_def.h"
#include "db/streams/stream.h"

namespace vov {

// What the field manager needs of an engine session: the last sequence value handed out per
// object, and whether the database is shared by several connections.
class SequenceSession {
 public:
  virtual ~SequenceSession() = default;
  virtual bool IsMultiUser() const = 0;
  // Replaces any earlier value for the object.
  virtual void SetSequenceValue(int32_t object_id, int64_t value) = 0;
  virtual bool GetSequenceValue(int32_t object_id, int64_t* value) const = 0;
};

class BaseFieldManager {
 public:
  BaseFieldManager() = default;
  virtual ~BaseFieldManager() = default;
  BaseFieldManager(const BaseFieldManager&) = delete;
  BaseFieldManager& operator=(const BaseFieldManager&) = delete;

  FieldDefs& GetFieldDefs() { return field_defs_; }
  const FieldDefs& GetFieldDefs() const { return field_defs_; }

  // Loads the field list, recomputes offsets and resets the auto-increment state.
  void LoadMetadata(Stream& stream);
  void SaveMetadata(Stream& stream) const;
  // The auto-increment state inside a storage engine's block: a 32-bit count, then the 64-bit
  // values. `offset` advances; a block too short for its contents raises 20164.
  void LoadMostUpdated(const uint8_t* buffer, int64_t buffer_size, int64_t* offset);
  void SaveMostUpdated(uint8_t* buffer, int64_t buffer_size, int64_t* offset) const;
  void RecalcFieldOffsets();
  void InitLastAutoIncValues();
  const std::vector<int64_t>& LastAutoIncValues() const { return last_autoinc_values_; }

  int32_t MemoryRecordSize() const { return field_defs_.GetMemoryRecordBufferSize(); }
  int32_t DiskRecordSize() const { return field_defs_.GetDiskRecordBufferSize(); }
  void DiskRecordBufferToMemRecordBuffer(const uint8_t* disk, uint8_t* mem) const;
  void MemRecordBufferToDiskRecordBuffer(const uint8_t* mem, uint8_t* disk) const;
  // True when the two memory buffers hold the same stored record.
  bool CompareRecordBuffers(const uint8_t* buffer1, const uint8_t* buffer2) const;
  // Raises 10421 for a BLOB field whose block size is not above 0.
  bool BlobFieldsPresent() const;
  // Every field NULL, every slot zero.
  void InitRecordBuffer(uint8_t* mem) const;
  // Zeroes NULL string slots and every byte after a string's terminator.
  void ClearStringGarbage(uint8_t* mem) const;

  virtual void ApplyDefaultValuesToRecordBuffer(SequenceSession* session, uint8_t* mem);
  virtual void ApplyAutoincsToRecordBuffer(SequenceSession* session, uint8_t* mem);
  virtual int64_t GetNextAutoinc(SequenceSession* session, int32_t field_no);
  virtual int64_t GetLastAutoinc(SequenceSession* session, int32_t field_no);
  void UpdateLastAutoinc(SequenceSession* session, int32_t field_no, int64_t inserted_value);

  // Dataset exchange in the dataset layer's native forms; buffer may be null to test for NULL.
  bool GetFieldData(int32_t field_no, void* buffer, const uint8_t* mem) const;
  // A null buffer or an empty text makes the field NULL.
  void SetFieldData(int32_t field_no, const void* buffer, uint8_t* mem) const;

 private:
  int64_t IncrementAutoinc(int32_t field_no);
  // Writes a value of any type into a field's slot, cast to the field's type.
  void WriteValueToSlot(const FieldDef& field, const Variant& value, uint8_t* slot) const;

  FieldDefs field_defs_;
  std::vector<int64_t> last_autoinc_values_;  // per field; 0 for other fields
};

}  // namespace vov
