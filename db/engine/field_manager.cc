/*
 * Keeps a table's field definitions and one last-issued auto-increment value per field, and moves
 * field values between record buffers and callers. A record buffer starts with the null bitmap and
 * holds each field's slot at the offsets FieldDefs computes; the disk and memory forms share the
 * bitmap and differ in offsets and BLOB slot sizes. LoadMetadata lays out offsets and resets the
 * counters that the other methods read, and LoadMostUpdated can replace those counters with stored
 * ones. New records pass through InitRecordBuffer, ApplyDefaultValuesToRecordBuffer and
 * ApplyAutoincsToRecordBuffer. GetFieldData and SetFieldData convert slots to and from the wider
 * formats the dataset layer uses.
 */
#include "db/engine/field_manager.h"

#include <cstring>

#include "db/engine/date_time.h"
#include "db/engine/engine_errors.h"
#include "db/engine/extended80.h"
#include "db/engine/meta_io.h"
#include "db/engine/record_layout.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"

namespace vov {

namespace {

using A = AdvancedFieldType;
using B = BaseFieldType;

constexpr int32_t kInvalidTableHeader = 20164;
constexpr int32_t kAutoincMinExceeded = 20161;

[[noreturn]] void InvalidHeader() {
  throw Exception(kInvalidTableHeader, "Invalid table header data");
}

// The range the storage type of an auto-increment field can hold.
int64_t StorageMax(B t) {
  switch (t) {
    case B::SignedInt8:
      return INT8_MAX;
    case B::SignedInt16:
      return INT16_MAX;
    case B::SignedInt32:
      return INT32_MAX;
    case B::UnsignedInt8:
      return UINT8_MAX;
    case B::UnsignedInt16:
      return UINT16_MAX;
    case B::UnsignedInt32:
      return UINT32_MAX;
    // Types not listed here are limited only by the int64 range itself.
    default:
      return INT64_MAX;
  }
}

int64_t StorageMin(B t) {
  switch (t) {
    case B::SignedInt8:
      return INT8_MIN;
    case B::SignedInt16:
      return INT16_MIN;
    case B::SignedInt32:
      return INT32_MIN;
    case B::UnsignedInt8:
    case B::UnsignedInt16:
    case B::UnsignedInt32:
      return 0;
    default:
      return INT64_MIN;
  }
}

// A slot filled by text without a terminator: the bytes of the whole characters that fit
// before a terminator in its last unit.
int32_t TextCutLength(const uint8_t* slot, int32_t slot_size, int32_t unit) {
  // One unit is kept back for the terminator. Example with unit 1: a full 6-byte slot has room 5,
  // and a 2-byte character starting at byte 4 would cross that limit, so 4 bytes are kept.
  const int32_t room = slot_size - unit;
  if (unit == 1) {
    const std::string_view text(reinterpret_cast<const char*>(slot),
                                static_cast<size_t>(slot_size));
    return static_cast<int32_t>(Utf8CutLength(text, static_cast<size_t>(room)));
  }
  // A high surrogate as the last unit kept has lost its partner to the terminator.
  if (room >= 2) {
    // Example with unit 2: an 8-byte slot keeps the units at bytes 0 to 5, and if bytes 4 and 5
    // hold a high surrogate, only 4 bytes are kept.
    const uint16_t last = LoadLE<uint16_t>(slot + room - 2);
    if (last >= 0xD800 && last <= 0xDBFF) return room - 2;
  }
  return room;
}

// Writes the low size bytes of v little-endian, at most 8; a 2-byte slot given 300 gets 0x2C then
// 0x01.
void WriteLowBytes(uint8_t* p, int32_t size, int64_t v) {
  for (int32_t i = 0; i < size && i < 8; ++i)
    p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

}  // namespace

void BaseFieldManager::LoadMetadata(Stream& stream) {
  MetaReader reader(stream);
  field_defs_.LoadFromStream(reader);
  RecalcFieldOffsets();
  // Each counter starts at its field's initial value, or 0 for a field that is not auto-increment.
  InitLastAutoIncValues();
}

void BaseFieldManager::SaveMetadata(Stream& stream) const {
  MetaWriter writer(stream);
  field_defs_.SaveToStream(writer);
}

void BaseFieldManager::LoadMostUpdated(const uint8_t* buffer, int64_t buffer_size,
                                       int64_t* offset) {
  // Counters are stored as a 32-bit count followed by that many 64-bit values, read at *offset,
  // which is moved past them on success.
  int64_t pos = *offset;
  if (pos < 0 || buffer_size - pos < 4) InvalidHeader();
  int32_t count = LoadLE<int32_t>(buffer + pos);
  pos += 4;
  // The count is bounded by the bytes left, so a damaged count cannot size the vector past the
  // buffer. Example: 100 bytes from offset 10 leave 86 after the count, allowing at most 10
  // values.
  if (count < 0 || count > (buffer_size - pos) / 8) InvalidHeader();
  last_autoinc_values_.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i, pos += 8)
    last_autoinc_values_[i] = LoadLE<int64_t>(buffer + pos);
  *offset = pos;
}

void BaseFieldManager::SaveMostUpdated(uint8_t* buffer, int64_t buffer_size,
                                       int64_t* offset) const {
  int64_t pos = *offset;
  const auto count = static_cast<int64_t>(last_autoinc_values_.size());
  // All 4 + 8 * count bytes are checked before anything is written, so a short buffer is left
  // untouched.
  if (pos < 0 || buffer_size - pos < 4 + 8 * count) InvalidHeader();
  StoreLE<int32_t>(buffer + pos, static_cast<int32_t>(count));
  pos += 4;
  for (int64_t v : last_autoinc_values_) {
    StoreLE<int64_t>(buffer + pos, v);
    pos += 8;
  }
  *offset = pos;
}

void BaseFieldManager::RecalcFieldOffsets() { field_defs_.RecalcFieldOffsets(); }

void BaseFieldManager::InitLastAutoIncValues() {
  last_autoinc_values_.assign(static_cast<size_t>(field_defs_.DefCount()), 0);
  for (int i = 0; i < field_defs_.DefCount(); ++i) {
    const FieldDef* f = field_defs_.Field(i);
    if (IsAutoincAdvancedType(f->AdvancedType()))
      last_autoinc_values_[i] = f->AutoincInitialValue();
  }
}

void BaseFieldManager::DiskRecordBufferToMemRecordBuffer(const uint8_t* disk, uint8_t* mem) const {
  // The memory record is zeroed first, so memory slot bytes beyond a field's disk size read as
  // zero.
  std::memset(mem, 0, static_cast<size_t>(MemoryRecordSize()));
  // The null bitmap sits at offset 0 in both forms and is copied unchanged.
  std::memcpy(mem, disk, static_cast<size_t>(field_defs_.NullBitmapSize()));
  for (int i = 0; i < field_defs_.DefCount(); ++i) {
    const FieldDef* f = field_defs_.Field(i);
    std::memcpy(mem + f->MemoryOffset(), disk + f->DiskOffset(),
                static_cast<size_t>(f->DiskDataSize()));
  }
}

void BaseFieldManager::MemRecordBufferToDiskRecordBuffer(const uint8_t* mem, uint8_t* disk) const {
  std::memset(disk, 0, static_cast<size_t>(DiskRecordSize()));
  std::memcpy(disk, mem, static_cast<size_t>(field_defs_.NullBitmapSize()));
  for (int i = 0; i < field_defs_.DefCount(); ++i) {
    const FieldDef* f = field_defs_.Field(i);
    std::memcpy(disk + f->DiskOffset(), mem + f->MemoryOffset(),
                static_cast<size_t>(f->DiskDataSize()));
  }
}

bool BaseFieldManager::CompareRecordBuffers(const uint8_t* buffer1, const uint8_t* buffer2) const {
  // Two buffers match when their bitmaps agree and so do each field's first DiskDataSize bytes at
  // its memory offset; other bytes are not compared.
  if (std::memcmp(buffer1, buffer2, static_cast<size_t>(field_defs_.NullBitmapSize())) != 0)
    return false;
  for (int i = 0; i < field_defs_.DefCount(); ++i) {
    const FieldDef* f = field_defs_.Field(i);
    if (std::memcmp(buffer1 + f->MemoryOffset(), buffer2 + f->MemoryOffset(),
                    static_cast<size_t>(f->DiskDataSize())) != 0)
      return false;
  }
  return true;
}

bool BaseFieldManager::BlobFieldsPresent() const {
  bool present = false;
  for (int i = 0; i < field_defs_.DefCount(); ++i) {
    const FieldDef* f = field_defs_.Field(i);
    if (!IsBlobBaseType(f->BaseType())) continue;
    // A negative size from a damaged stream is no more usable than 0.
    if (f->BLOBBlockSize() <= 0)
      throw Exception(err::kBlobBlockSizeZero, "BLOB block size should be > 0 for field %s",
                      {f->Name()});
    // The loop goes on past the first BLOB field, so every BLOB field's block size is checked.
    present = true;
  }
  return present;
}

void BaseFieldManager::InitRecordBuffer(uint8_t* mem) const {
  const int32_t bitmap = field_defs_.NullBitmapSize();
  // Each bitmap byte, including padding bits past the last field, is set to 255, and every slot is
  // zeroed.
  std::memset(mem, 255, static_cast<size_t>(bitmap));
  std::memset(mem + bitmap, 0, static_cast<size_t>(MemoryRecordSize() - bitmap));
}

void BaseFieldManager::ClearStringGarbage(uint8_t* mem) const {
  for (int i = 0; i < field_defs_.DefCount(); ++i) {
    const FieldDef* f = field_defs_.Field(i);
    if (!IsStringBaseType(f->BaseType())) continue;
    uint8_t* slot = mem + f->MemoryOffset();
    const int32_t size = f->MemoryDataSize();
    // A null text slot is zeroed completely, so leftover text cannot make two buffers compare
    // unequal.
    if (IsFieldNull(i, mem)) {
      std::memset(slot, 0, static_cast<size_t>(size));
      continue;
    }
    const int32_t unit = IsWideStringBaseType(f->BaseType()) ? 2 : 1;
    int32_t end = 0;
    // Finds the first terminator; a wide terminator is two zero bytes at an even offset. Example:
    // a 6-byte narrow slot holding a, b, 0, x, y, z stops at 2, and bytes 2 to 5 are zeroed.
    while (end + unit <= size && !(slot[end] == 0 && (unit == 1 || slot[end + 1] == 0)))
      end += unit;
    // A text that fills its slot without a terminator gets one in its last unit, and loses
    // the whole character that unit cut into: a stored text is always whole characters.
    if (end + unit > size) end = TextCutLength(slot, size, unit);
    std::memset(slot + end, 0, static_cast<size_t>(size - end));
  }
}

void BaseFieldManager::WriteValueToSlot(const FieldDef& field, const Variant& value,
                                        uint8_t* slot) const {
  // The cast works on a copy, so the caller's Variant is not changed.
  Variant v(value);
  v.Cast(field.BaseType());
  const int32_t size = field.MemoryDataSize();
  std::memset(slot, 0, static_cast<size_t>(size));
  if (v.IsNull()) return;
  if (IsWideStringBaseType(field.BaseType())) {
    // Whole characters only: a surrogate pair is never split by the slot's end.
    std::u16string text = v.AsWideString();
    // One unit is left for the terminator, so a 10-byte slot takes at most 4 units.
    size_t units = std::min(text.size(), static_cast<size_t>(size / 2 - 1));
    if (units > 0 && units < text.size() && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF)
      --units;
    for (size_t i = 0; i < units; ++i) StoreLE<uint16_t>(slot + 2 * i, text[i]);
  } else if (IsStringBaseType(field.BaseType())) {
    std::string text = v.AsAnsiString();
    // Narrow text keeps at most size - 1 bytes, cut at a character boundary by Utf8CutLength.
    size_t n = Utf8CutLength(text, static_cast<size_t>(size - 1));
    std::memcpy(slot, text.data(), n);
  } else {
    // Other types copy their data bytes, truncated to the slot when they are longer.
    std::memcpy(slot, v.pData(), static_cast<size_t>(std::min(size, v.DataSize())));
  }
}

void BaseFieldManager::ApplyDefaultValuesToRecordBuffer(SequenceSession*, uint8_t* mem) {
  for (int i = 0; i < field_defs_.DefCount(); ++i) {
    const FieldDef* f = field_defs_.Field(i);
    // BLOB fields and fields with no default are left as they are.
    if (IsBlobBaseType(f->BaseType()) || f->DefaultValue().IsNull()) continue;
    uint8_t* slot = mem + f->MemoryOffset();
    // An expression default is evaluated on each call, so each new record gets a fresh value.
    if (DefaultValueExpression* expr = f->DefaultValueExpr())
      WriteValueToSlot(*f, expr->Evaluate(), slot);
    else
      WriteValueToSlot(*f, f->DefaultValue(), slot);
    SetFieldNull(false, i, mem);
  }
}

int64_t BaseFieldManager::IncrementAutoinc(int32_t field_no) {
  if (field_no < 0 || field_no >= field_defs_.DefCount())
    throw Exception(err::kAutoincFieldCount, "Field #%d not found",
                    {static_cast<int64_t>(field_no)});
  // The counter array is checked separately, since LoadMostUpdated can size it differently from
  // the field list.
  if (static_cast<size_t>(field_no) >= last_autoinc_values_.size())
    throw Exception(err::kAutoincArrayLength, "Field #%d not found",
                    {static_cast<int64_t>(field_no)});
  const FieldDef* f = field_defs_.Field(field_no);
  int64_t& last = last_autoinc_values_[static_cast<size_t>(field_no)];
  // A zero increment counts as 1.
  const int64_t step = f->AutoincIncrement() != 0 ? f->AutoincIncrement() : 1;
  // Each bound is the tighter of the declared one and what the slot can hold. A declared bound
  // of 0 is no bound: that is the maximum's rule, and the minimum's default 0 is where an
  // upward sequence restarts, not a floor for one that counts down.
  const int64_t storage_min = StorageMin(f->BaseType());
  const int64_t storage_max = StorageMax(f->BaseType());
  int64_t max = storage_max;
  if (f->AutoincMaxValue() != 0 && f->AutoincMaxValue() < max) max = f->AutoincMaxValue();
  int64_t min = storage_min;
  if (step < 0 && f->AutoincMinValue() != 0 && f->AutoincMinValue() > min)
    min = f->AutoincMinValue();
  int64_t next;
  // On overflow, last stays unchanged and the sign of the step decides which bound was crossed.
  const bool overflow = __builtin_add_overflow(last, step, &next);
  if (!overflow) last = next;
  const bool above = (overflow && step > 0) || (!overflow && last > max);
  const bool below = (overflow && step < 0) || (!overflow && last < min);
  if (!above && !below) return last;
  // A cycled sequence restarts at its other end: upward at the declared minimum, downward at
  // the top. A restart the slot cannot hold would wrap around in it, so it counts as running out.
  const int64_t restart = above ? f->AutoincMinValue() : max;
  if (!f->AutoincCycled() || restart < storage_min || restart > storage_max) {
    if (above)
      throw Exception(err::kAutoincMaxExceeded, "Autoinc max value exceeded for field '%s'",
                      {f->Name()});
    throw Exception(kAutoincMinExceeded, "Autoinc min value exceeded for field '%s'", {f->Name()});
  }
  last = restart;
  return last;
}

int64_t BaseFieldManager::GetNextAutoinc(SequenceSession* session, int32_t field_no) {
  int64_t value = IncrementAutoinc(field_no);
  // The session keeps the value per field ObjectID, and GetLastAutoinc reads it back first.
  if (session) session->SetSequenceValue(field_defs_.Field(field_no)->ObjectID(), value);
  return value;
}

int64_t BaseFieldManager::GetLastAutoinc(SequenceSession* session, int32_t field_no) {
  if (field_no < 0 || field_no >= field_defs_.DefCount() ||
      static_cast<size_t>(field_no) >= last_autoinc_values_.size())
    throw Exception(err::kAutoincArrayLength, "Field #%d not found",
                    {static_cast<int64_t>(field_no)});
  const FieldDef* f = field_defs_.Field(field_no);
  int64_t value;
  // A session's own last value wins over the shared counter; a multi-user session without one
  // throws instead of falling back to that counter.
  if (session && session->GetSequenceValue(f->ObjectID(), &value)) return value;
  if (session && session->IsMultiUser())
    throw Exception(err::kNoSequenceLastValue,
                    "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
                    {f->Name()});
  // A field that is not auto-increment reports 0.
  return IsAutoincAdvancedType(f->AdvancedType())
             ? last_autoinc_values_[static_cast<size_t>(field_no)]
             : 0;
}

void BaseFieldManager::UpdateLastAutoinc(SequenceSession* session, int32_t field_no,
                                         int64_t inserted_value) {
  if (field_no < 0 || static_cast<size_t>(field_no) >= last_autoinc_values_.size() ||
      field_no >= field_defs_.DefCount())
    throw Exception(err::kAutoincArrayLength, "Field #%d not found",
                    {static_cast<int64_t>(field_no)});
  int64_t& last = last_autoinc_values_[static_cast<size_t>(field_no)];
  // A supplied value moves the counter on in the direction it counts, never back: what it hands
  // out next must not repeat a value already stored.
  const bool down = field_defs_.Field(field_no)->AutoincIncrement() < 0;
  // Example counting up: with last at 10, an inserted 7 is ignored, while an inserted 15 sets last
  // so the next value is 16.
  if (down ? inserted_value >= last : inserted_value <= last) return;
  last = inserted_value;
  if (session) session->SetSequenceValue(field_defs_.Field(field_no)->ObjectID(), inserted_value);
}

void BaseFieldManager::ApplyAutoincsToRecordBuffer(SequenceSession* session, uint8_t* mem) {
  for (int i = 0; i < field_defs_.DefCount(); ++i) {
    const FieldDef* f = field_defs_.Field(i);
    if (!IsAutoincAdvancedType(f->AdvancedType())) continue;
    uint8_t* slot = mem + f->MemoryOffset();
    // A null auto-increment field gets the next value written into its slot's low bytes; a
    // supplied value moves the counter past it instead.
    if (IsFieldNull(i, mem)) {
      WriteLowBytes(slot, f->MemoryDataSize(), GetNextAutoinc(session, i));
      SetFieldNull(false, i, mem);
    } else {
      UpdateLastAutoinc(session, i, LoadIntegerSlot(f->BaseType(), slot));
    }
  }
}

bool BaseFieldManager::GetFieldData(int32_t field_no, void* buffer, const uint8_t* mem) const {
  // The number is checked first: a null bit beyond the bitmap is not there to read.
  if (field_no < 0 || field_no >= field_defs_.DefCount())
    throw Exception(err::kInvalidFieldNumberGet,
                    "Invalid field number - FieldNo = %d, FieldCount = %d",
                    {static_cast<int64_t>(field_no), static_cast<int64_t>(field_defs_.DefCount())});
  // Returns false for a null field; a null buffer only asks whether the field has a value.
  if (IsFieldNull(field_no, mem)) return false;
  if (!buffer) return true;
  const FieldDef* f = field_defs_.Field(field_no);
  const uint8_t* slot = mem + f->MemoryOffset();
  auto* out = static_cast<uint8_t*>(buffer);
  const A a = f->AdvancedType();
  // BLOB fields report presence only; no bytes are copied.
  if (IsBlobAdvancedType(a)) return true;
  // Integers are widened to the full width of their dataset kind.
  switch (a) {
    case A::Shortint:
      // Example: a stored 0xFF comes out as int16 -1, while as Byte it gives 255.
      StoreLE<int16_t>(out, static_cast<int8_t>(slot[0]));
      return true;
    case A::Byte:
      StoreLE<uint16_t>(out, slot[0]);
      return true;
    case A::Cardinal:
      // An unsigned 32-bit value is widened to int64, so values above INT32_MAX stay positive.
      StoreLE<int64_t>(out, LoadLE<uint32_t>(slot));
      return true;
    case A::AutoIncShortint:
    case A::AutoIncSmallint:
    case A::AutoIncByte:
    case A::AutoIncWord:
      StoreLE<int32_t>(out, static_cast<int32_t>(LoadIntegerSlot(f->BaseType(), slot)));
      return true;
    case A::Single:
      StoreDoubleLE(out, LoadFloatLE(slot));
      return true;
    case A::Extended:
      // The 10-byte value is decoded and narrowed to double for the dataset layer.
      StoreDoubleLE(out, static_cast<double>(LoadExtended80(slot)));
      return true;
    default:
      break;
  }
  // Any other type copies its whole slot, which needs a non-negative offset and a positive size.
  if (f->MemoryOffset() < 0 || f->MemoryDataSize() <= 0)
    throw Exception(
        err::kGetFieldDataFailed,
        "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",
        {static_cast<int64_t>(field_no), static_cast<int64_t>(f->MemoryOffset()),
         static_cast<int64_t>(f->MemoryDataSize())});
  std::memcpy(out, slot, static_cast<size_t>(f->MemoryDataSize()));
  return true;
}

void BaseFieldManager::SetFieldData(int32_t field_no, const void* buffer, uint8_t* mem) const {
  if (field_no < 0 || field_no >= field_defs_.DefCount())
    throw Exception(err::kInvalidFieldNumberSet,
                    "Invalid field number - FieldNo = %d, FieldCount = %d",
                    {static_cast<int64_t>(field_no), static_cast<int64_t>(field_defs_.DefCount())});
  const FieldDef* f = field_defs_.Field(field_no);
  const auto* in = static_cast<const uint8_t*>(buffer);
  const A a = f->AdvancedType();
  // A null buffer or an empty text (first byte zero, or first wide unit zero) marks the field null
  // instead of storing anything.
  bool make_null = in == nullptr;
  if (!make_null && (a == A::Char || a == A::String || a == A::Guid)) make_null = in[0] == 0;
  if (!make_null && IsWideStringAdvancedType(a)) make_null = in[0] == 0 && in[1] == 0;
  if (make_null) {
    SetFieldNull(true, field_no, mem);
    return;
  }
  SetFieldNull(false, field_no, mem);
  uint8_t* slot = mem + f->MemoryOffset();
  switch (a) {
    case A::Shortint:
    case A::Byte:
      slot[0] = in[0];  // the low byte of the 16-bit value
      return;
    case A::Cardinal:
      // These 4 bytes are the low 32 bits of the little-endian int64 that GetFieldData hands out.
      std::memcpy(slot, in, 4);
      return;
    case A::AutoIncShortint:
    case A::AutoIncSmallint:
    case A::AutoIncByte:
    case A::AutoIncWord:
      // Small auto-increment types take only their slot's width from the 32-bit input, which is
      // its low bytes.
      std::memcpy(slot, in, static_cast<size_t>(f->MemoryDataSize()));
      return;
    case A::Single:
      // Single arrives as a double and is narrowed to float.
      StoreFloatLE(slot, static_cast<float>(LoadDoubleLE(in)));
      return;
    case A::Time:
      // A stored time is a time of day, or it would sort after a later one.
      StoreLE<int32_t>(slot, TimeOfDay(LoadLE<int32_t>(in)));
      return;
    case A::Extended:
      // Extended arrives as a double and is encoded into 10 bytes by StoreExtended80.
      StoreExtended80(slot, LoadDoubleLE(in));
      return;
    default:
      break;
  }
  // A BLOB field only has its null bit cleared here; no bytes go into the slot.
  if (IsBlobAdvancedType(a)) return;
  std::memcpy(slot, in, static_cast<size_t>(f->MemoryDataSize()));
}

}  // namespace vov
