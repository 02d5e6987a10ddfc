#pragma once
// The two field type enumerations, the table joining them to SQL type names and to the dataset
// layer's field kinds, the size of each storage type and the type classes.

#include <cstdint>
#include <string>
#include <string_view>

namespace vov {

// Storage type of a field: decides the size and byte form of a value in a record. Stored.
enum class BaseFieldType : uint8_t {
  Unknown = 0,
  Char = 1,
  WideChar = 2,
  Varchar = 3,
  WideVarchar = 4,
  SignedInt8 = 5,
  SignedInt16 = 6,
  SignedInt32 = 7,
  SignedInt64 = 8,
  UnsignedInt8 = 9,
  UnsignedInt16 = 10,
  UnsignedInt32 = 11,
  Single = 12,
  Double = 13,
  Extended = 14,
  Date = 15,
  Time = 16,
  DateTime = 17,
  Blob = 18,
  Clob = 19,
  WideClob = 20,
  Logical = 21,
  Currency = 22,
  Bytes = 23,
  VarBytes = 24,
  BFile = 25,
};
inline constexpr int kBaseFieldTypeCount = 26;

// User-visible type of a field. Stored.
enum class AdvancedFieldType : uint8_t {
  Unknown = 0,
  Char,
  String,
  WideChar,
  WideString,
  Shortint = 5,
  Smallint,
  Integer,
  Largeint,
  Byte,
  Word = 10,
  Cardinal,
  AutoInc = 12,
  AutoIncShortint,
  AutoIncSmallint,
  AutoIncInteger = 15,
  AutoIncLargeint,
  AutoIncByte,
  AutoIncWord,
  AutoIncCardinal = 19,
  Single = 20,
  Double,
  Extended,
  Boolean,
  Currency,
  Date = 25,
  Time,
  DateTime,
  TimeStamp,
  Bytes,
  VarBytes = 30,
  Blob,
  Graphic,
  Memo,
  FormattedMemo,
  WideMemo = 35,
  Guid = 36,
};
inline constexpr int kAdvancedFieldTypeCount = 37;

// The dataset layer's field kinds, with the ordinals the dataset layer uses. The engine only
// needs them for the exchange table below; the framework maps them onto its own enumeration.
enum class FieldKind : uint8_t {
  Unknown = 0,
  String,
  Smallint,
  Integer,
  Word,
  Boolean,
  Float,
  Currency,
  BCD,
  Date,
  Time,
  DateTime,
  Bytes,
  VarBytes,
  AutoInc,
  Blob,
  Memo,
  Graphic,
  FmtMemo,
  ParadoxOle,
  DBaseOle,
  TypedBinary,
  Cursor,
  FixedChar,
  WideString,
  Largeint,
  ADT,
  Array,
  Reference,
  DataSet,
  OraBlob,
  OraClob,
  Variant,
  Interface,
  IDispatch,
  Guid,
  TimeStamp,
  FMTBcd,
  FixedWideChar,
  WideMemo,
};

// One row of the type table.
struct SqlFieldType {
  std::string_view sql_name;
  AdvancedFieldType advanced;
  BaseFieldType base;
  FieldKind kind;
};

// The 62 rows in their fixed order: every lookup takes the first match, so order is meaning.
const SqlFieldType* FieldTypeTable();
inline constexpr int kFieldTypeTableSize = 62;

BaseFieldType AdvancedToBaseFieldType(AdvancedFieldType a);
AdvancedFieldType BaseToAdvancedFieldType(BaseFieldType b);
// Raises 30289 when no row carries the kind.
AdvancedFieldType FieldTypeToAdvancedFieldType(FieldKind k);
FieldKind AdvancedToFieldType(AdvancedFieldType a);
std::string AdvancedFieldTypeName(AdvancedFieldType a);
std::string BaseFieldTypeName(BaseFieldType b);

// Bytes a value takes in the memory record buffer; raises 30050 for types that cannot be stored.
int32_t GetFieldDataSize(BaseFieldType type, int32_t field_size);
// Bytes in the disk record buffer: BLOB slots shrink to their 6-byte reference there.
int32_t GetFieldDiskDataSize(BaseFieldType type, int32_t field_size);
inline constexpr int32_t kBlobMemorySlotSize = 10;
inline constexpr int32_t kBlobDiskSlotSize = 6;

// Type classes.
bool IsBlobBaseType(BaseFieldType t);
bool IsBlobAdvancedType(AdvancedFieldType t);
bool IsAutoincAdvancedType(AdvancedFieldType t);
bool IsStringBaseType(BaseFieldType t);
bool IsWideStringBaseType(BaseFieldType t);
bool IsStringAdvancedType(AdvancedFieldType t);
bool IsWideStringAdvancedType(AdvancedFieldType t);
// The string-like advanced types of the dataset exchange: the four string types and GUID.
bool IsStringLikeAdvancedType(AdvancedFieldType t);
bool IsNumericBaseType(BaseFieldType t);
bool IsIntegerBaseType(BaseFieldType t);
// The stored integer of an integer slot of type `t`, sign-extended for signed types.
int64_t LoadIntegerSlot(BaseFieldType t, const uint8_t* p);
bool IsSignedIntegerBaseType(BaseFieldType t);
bool IsUnsignedIntegerBaseType(BaseFieldType t);
bool IsFloatBaseType(BaseFieldType t);
bool IsDateTimeBaseType(BaseFieldType t);
bool IsByteArrayAdvancedType(AdvancedFieldType t);

}  // namespace vov
