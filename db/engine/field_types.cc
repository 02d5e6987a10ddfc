/*
 * Maps between SQL type names, the user-visible advanced types, the stored base types and the
 * dataset layer's field kinds through one constant table. It also sizes each storage type in the
 * memory and disk record buffers and sorts types into classes by ordinal range. Every mapping
 * function scans the table from the top with FirstRow and takes the first matching row, so row
 * order decides which name, type or kind wins when several rows share a value. The sizing
 * functions raise rather than return a size below 1 or above INT32_MAX, and LoadIntegerSlot reads
 * an integer slot back as a 64-bit value.
 */
#include "db/engine/field_types.h"

#include "db/engine/engine_errors.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

using A = AdvancedFieldType;
using B = BaseFieldType;
using K = FieldKind;

// Rows that share a value are settled by position. The first FLOAT row makes Double map to
// FieldKind::Float, and the second only serves lookups of FieldKind::BCD. SignedInt32 maps back to
// INTEGER because its row comes before AUTOINC, and Char maps back to CHAR, not GUID. The six BLOB
// rows give each of the kinds Blob, ParadoxOle, TypedBinary, DBaseOle, OraBlob and OraClob an
// advanced type, while Blob maps to FieldKind::Blob.
constexpr SqlFieldType kTable[kFieldTypeTableSize] = {
    {"CHAR", A::Char, B::Char, K::FixedChar},
    {"FIXEDCHAR", A::Char, B::Char, K::FixedChar},
    {"STRING", A::String, B::Varchar, K::String},
    {"VARCHAR", A::String, B::Varchar, K::String},
    {"VARCHAR2", A::String, B::Varchar, K::String},
    {"WIDECHAR", A::WideChar, B::WideChar, K::WideString},
    {"FIXEDWIDECHAR", A::WideChar, B::WideChar, K::WideString},
    {"WIDESTRING", A::WideString, B::WideVarchar, K::WideString},
    {"WIDEVARCHAR", A::WideString, B::WideVarchar, K::WideString},
    {"SMALLINT", A::Smallint, B::SignedInt16, K::Smallint},
    {"SIGNEDINT16", A::Smallint, B::SignedInt16, K::Smallint},
    {"SHORTINT", A::Shortint, B::SignedInt8, K::Smallint},
    {"SIGNEDINT8", A::Shortint, B::SignedInt8, K::Smallint},
    {"INTEGER", A::Integer, B::SignedInt32, K::Integer},
    {"SIGNEDINT32", A::Integer, B::SignedInt32, K::Integer},
    {"LARGEINT", A::Largeint, B::SignedInt64, K::Largeint},
    {"INT64", A::Largeint, B::SignedInt64, K::Largeint},
    {"SIGNEDINT64", A::Largeint, B::SignedInt64, K::Largeint},
    {"WORD", A::Word, B::UnsignedInt16, K::Word},
    {"UNSIGNEDINT16", A::Word, B::UnsignedInt16, K::Word},
    {"BYTE", A::Byte, B::UnsignedInt8, K::Word},
    {"UNSIGNEDINT8", A::Byte, B::UnsignedInt8, K::Word},
    {"CARDINAL", A::Cardinal, B::UnsignedInt32, K::Largeint},
    {"UNSIGNEDINT32", A::Cardinal, B::UnsignedInt32, K::Largeint},
    {"AUTOINC", A::AutoInc, B::SignedInt32, K::AutoInc},
    {"AUTOINCSHORTINT", A::AutoIncShortint, B::SignedInt8, K::AutoInc},
    {"AUTOINCSMALLINT", A::AutoIncSmallint, B::SignedInt16, K::AutoInc},
    {"AUTOINCINTEGER", A::AutoIncInteger, B::SignedInt32, K::AutoInc},
    {"AUTOINCLARGEINT", A::AutoIncLargeint, B::SignedInt64, K::Largeint},
    {"AUTOINCBYTE", A::AutoIncByte, B::UnsignedInt8, K::AutoInc},
    {"AUTOINCWORD", A::AutoIncWord, B::UnsignedInt16, K::AutoInc},
    {"AUTOINCCARDINAL", A::AutoIncCardinal, B::UnsignedInt32, K::AutoInc},
    {"FLOAT", A::Double, B::Double, K::Float},
    {"FLOAT", A::Double, B::Double, K::BCD},
    {"SINGLE", A::Single, B::Single, K::Float},
    {"DOUBLE", A::Double, B::Double, K::Float},
    {"EXTENDED", A::Extended, B::Extended, K::Float},
    {"LOGICAL", A::Boolean, B::Logical, K::Boolean},
    {"BOOLEAN", A::Boolean, B::Logical, K::Boolean},
    {"BOOL", A::Boolean, B::Logical, K::Boolean},
    {"BIT", A::Boolean, B::Logical, K::Boolean},
    {"CURRENCY", A::Currency, B::Currency, K::Currency},
    {"MONEY", A::Currency, B::Currency, K::Currency},
    {"DATE", A::Date, B::Date, K::Date},
    {"TIME", A::Time, B::Time, K::Time},
    {"DATETIME", A::DateTime, B::DateTime, K::DateTime},
    {"TIMESTAMP", A::TimeStamp, B::DateTime, K::TimeStamp},
    {"BYTES", A::Bytes, B::Bytes, K::Bytes},
    {"VARBYTES", A::VarBytes, B::VarBytes, K::VarBytes},
    {"BLOB", A::Blob, B::Blob, K::Blob},
    {"BLOB", A::Blob, B::Blob, K::ParadoxOle},
    {"BLOB", A::Blob, B::Blob, K::TypedBinary},
    {"BLOB", A::Blob, B::Blob, K::DBaseOle},
    {"BLOB", A::Blob, B::Blob, K::OraBlob},
    {"BLOB", A::Blob, B::Blob, K::OraClob},
    {"GRAPHIC", A::Graphic, B::Blob, K::Graphic},
    {"MEMO", A::Memo, B::Clob, K::Memo},
    {"CLOB", A::Memo, B::Clob, K::Memo},
    {"FORMATTEDMEMO", A::FormattedMemo, B::Clob, K::FmtMemo},
    {"WIDEMEMO", A::WideMemo, B::WideClob, K::WideMemo},
    {"WIDECLOB", A::WideMemo, B::WideClob, K::WideMemo},
    {"GUID", A::Guid, B::Char, K::Guid},
};

// Linear scan over all 62 rows. The pointer it returns points into the static table, so it stays
// valid for the whole run; null means no row matched.
template <typename Pred>
const SqlFieldType* FirstRow(Pred pred) {
  for (const SqlFieldType& row : kTable)
    if (pred(row)) return &row;
  return nullptr;
}

// Underlying ordinals for the type-class ranges below; those ranges hold only while the enum
// values declared in the header stay as they are.
int Ord(BaseFieldType t) { return static_cast<int>(t); }
int Ord(AdvancedFieldType t) { return static_cast<int>(t); }

}  // namespace

// Hands out the table itself; callers read kFieldTypeTableSize rows from it.
const SqlFieldType* FieldTypeTable() { return kTable; }

BaseFieldType AdvancedToBaseFieldType(AdvancedFieldType a) {
  // Double hits the first FLOAT row and gives BaseFieldType::Double. An advanced type with no row
  // gives Unknown rather than raising.
  const SqlFieldType* row = FirstRow([a](const SqlFieldType& r) { return r.advanced == a; });
  return row ? row->base : BaseFieldType::Unknown;
}

AdvancedFieldType BaseToAdvancedFieldType(BaseFieldType b) {
  // Several advanced types share a base type, so the first row wins: Varchar gives String from the
  // STRING row and UnsignedInt32 gives Cardinal. BFile has no row and gives Unknown.
  const SqlFieldType* row = FirstRow([b](const SqlFieldType& r) { return r.base == b; });
  return row ? row->advanced : AdvancedFieldType::Unknown;
}

AdvancedFieldType FieldTypeToAdvancedFieldType(FieldKind k) {
  const SqlFieldType* row = FirstRow([k](const SqlFieldType& r) { return r.kind == k; });
  // Unlike the other lookups this one raises, for kinds found in no row such as Cursor, ADT or
  // FixedWideChar. BCD resolves through the second FLOAT row to Double.
  if (!row)
    throw Exception(err::kUnknownFieldKind, "Unknown DataType: '%s'",
                    {std::to_string(static_cast<int>(k))});
  return row->advanced;
}

FieldKind AdvancedToFieldType(AdvancedFieldType a) {
  // Double gives Float from the first FLOAT row. AutoIncLargeint gives Largeint as its row says,
  // not AutoInc.
  const SqlFieldType* row = FirstRow([a](const SqlFieldType& r) { return r.advanced == a; });
  return row ? row->kind : FieldKind::Unknown;
}

std::string AdvancedFieldTypeName(AdvancedFieldType a) {
  const SqlFieldType* row = FirstRow([a](const SqlFieldType& r) { return r.advanced == a; });
  // Names come from the first matching row, so Double is named FLOAT and String is named STRING.
  return row ? std::string(row->sql_name) : "Unknown";
}

std::string BaseFieldTypeName(BaseFieldType b) {
  // Clob and WideClob are named MEMO and WIDEMEMO after their first rows. Base types with no row,
  // such as BFile, are named Unknown, and that name is also the text of the errors raised below.
  const SqlFieldType* row = FirstRow([b](const SqlFieldType& r) { return r.base == b; });
  return row ? std::string(row->sql_name) : "Unknown";
}

int32_t GetFieldDataSize(BaseFieldType type, int32_t field_size) {
  // Sizes are computed in 64 bits so a hostile declared size cannot wrap into a small slot.
  auto checked = [type](int64_t size) -> int32_t {
    // Sizes below 1 are rejected as well as sizes past INT32_MAX, so a returned size is always
    // positive and fits int32_t.
    if (size < 1 || size > INT32_MAX)
      throw Exception(err::kUnknownDataTypeSize, "Unknown DataType: '%s'",
                      {BaseFieldTypeName(type)});
    return static_cast<int32_t>(size);
  };
  // Every negative declared size collapses to -1, so string and byte types reach checked with 0
  // and raise.
  const int64_t fs = field_size < 0 ? -1 : field_size;
  switch (type) {
    case BaseFieldType::Char:
    case BaseFieldType::Varchar:
    case BaseFieldType::Bytes:
    case BaseFieldType::VarBytes:
      // One byte more than the declared size: size 20 gives 21, and INT32_MAX gives 2^31 and
      // raises.
      return checked(fs + 1);
    case BaseFieldType::WideChar:
    case BaseFieldType::WideVarchar:
      // Twice the declared size plus one: size 20 gives 2 * 21 = 42, and size 1073741823 doubles
      // to 2^31 and raises.
      return checked(2 * (fs + 1));
    case BaseFieldType::SignedInt8:
    case BaseFieldType::UnsignedInt8:
      return 1;
    case BaseFieldType::SignedInt16:
    case BaseFieldType::UnsignedInt16:
    case BaseFieldType::Logical:
      return 2;
    case BaseFieldType::SignedInt32:
    case BaseFieldType::UnsignedInt32:
    case BaseFieldType::Single:
    case BaseFieldType::Date:
    case BaseFieldType::Time:
      return 4;
    case BaseFieldType::SignedInt64:
    case BaseFieldType::Double:
    case BaseFieldType::DateTime:
    case BaseFieldType::Currency:
      return 8;
    case BaseFieldType::Extended:
      return 10;
    case BaseFieldType::Blob:
    case BaseFieldType::Clob:
    case BaseFieldType::WideClob:
      // BLOB-class types keep a fixed 10-byte memory slot whatever size is declared.
      return kBlobMemorySlotSize;
    default:
      // Only base types with a case above can be stored; Unknown and BFile raise here.
      throw Exception(err::kUnknownDataTypeSize, "Unknown DataType: '%s'",
                      {BaseFieldTypeName(type)});
  }
}

int32_t GetFieldDiskDataSize(BaseFieldType type, int32_t field_size) {
  // Sizing through GetFieldDataSize first means a type that cannot be stored raises here too,
  // before BLOB types swap their 10-byte memory slot for the 6-byte disk one. Every other type
  // takes the same size on disk as in memory.
  int32_t memory = GetFieldDataSize(type, field_size);
  return IsBlobBaseType(type) ? kBlobDiskSlotSize : memory;
}

// Ordinals 18 to 20: Blob, Clob and WideClob.
bool IsBlobBaseType(BaseFieldType t) { return Ord(t) >= 18 && Ord(t) <= 20; }
// Ordinals 31 to 35: Blob, Graphic, Memo, FormattedMemo and WideMemo.
bool IsBlobAdvancedType(AdvancedFieldType t) { return Ord(t) >= 31 && Ord(t) <= 35; }
// Ordinals 12 to 19: AutoInc through AutoIncCardinal.
bool IsAutoincAdvancedType(AdvancedFieldType t) { return Ord(t) >= 12 && Ord(t) <= 19; }
// Ordinals 1 to 4: the narrow and wide, fixed and variable string types.
bool IsStringBaseType(BaseFieldType t) { return Ord(t) >= 1 && Ord(t) <= 4; }
bool IsWideStringBaseType(BaseFieldType t) {
  return t == BaseFieldType::WideChar || t == BaseFieldType::WideVarchar;
}
bool IsStringAdvancedType(AdvancedFieldType t) { return Ord(t) >= 1 && Ord(t) <= 4; }
bool IsWideStringAdvancedType(AdvancedFieldType t) {
  return t == AdvancedFieldType::WideChar || t == AdvancedFieldType::WideString;
}
bool IsStringLikeAdvancedType(AdvancedFieldType t) {
  return IsStringAdvancedType(t) || t == AdvancedFieldType::Guid;
}
bool IsNumericBaseType(BaseFieldType t) {
  // Ordinals 5 to 14 are the integer and floating types; Currency lies outside that range and is
  // added by name.
  return (Ord(t) >= 5 && Ord(t) <= 14) || t == BaseFieldType::Currency;
}
// Ordinals 5 to 11 are all the integers, of which 5 to 8 are signed and 9 to 11 unsigned.
bool IsIntegerBaseType(BaseFieldType t) { return Ord(t) >= 5 && Ord(t) <= 11; }
bool IsSignedIntegerBaseType(BaseFieldType t) { return Ord(t) >= 5 && Ord(t) <= 8; }
bool IsUnsignedIntegerBaseType(BaseFieldType t) { return Ord(t) >= 9 && Ord(t) <= 11; }
bool IsFloatBaseType(BaseFieldType t) { return Ord(t) >= 12 && Ord(t) <= 14; }
// Ordinals 15 to 17: Date, Time and DateTime.
bool IsDateTimeBaseType(BaseFieldType t) { return Ord(t) >= 15 && Ord(t) <= 17; }
// Ordinals 29 and 30: Bytes and VarBytes.
bool IsByteArrayAdvancedType(AdvancedFieldType t) { return Ord(t) == 29 || Ord(t) == 30; }

int64_t LoadIntegerSlot(BaseFieldType t, const uint8_t* p) {
  // Each slot is read at its type's width, with sign extension for signed types and zero extension
  // for unsigned ones. A byte 0xFF therefore reads as -1 for SignedInt8 and as 255 for
  // UnsignedInt8.
  switch (t) {
    case BaseFieldType::SignedInt8:
      return static_cast<int8_t>(p[0]);
    case BaseFieldType::SignedInt16:
      return LoadLE<int16_t>(p);
    case BaseFieldType::SignedInt32:
      return LoadLE<int32_t>(p);
    case BaseFieldType::UnsignedInt8:
      return p[0];
    case BaseFieldType::UnsignedInt16:
      return LoadLE<uint16_t>(p);
    case BaseFieldType::UnsignedInt32:
      return LoadLE<uint32_t>(p);
    default:
      // SignedInt64, and any other type that reaches here, is read as eight little-endian bytes.
      return LoadLE<int64_t>(p);
  }
}

}  // namespace vov
