/*
 * Tests the SQL field type table and the lookups built on it. Each row pairs an SQL name with a
 * kind, an advanced type and a base type, and lookups by advanced type, base type or kind return
 * the first row that matches. Other tests fix the memory and disk size of each base type and the
 * class predicates over both enums. Count assertions tie the case lists to the enum sizes, so a
 * type added without a case fails.
 */
#include "db/engine/field_types.h"

#include <gtest/gtest.h>

#include "tests/engine/test_util.h"

namespace vov {
namespace {

using A = AdvancedFieldType;
using B = BaseFieldType;
using K = FieldKind;
using vov::testing::ErrorCode;

TEST(FieldTypeTableTest, RowsInOrder) {
  // Names repeat where rows share a type: FLOAT appears for both the Float and BCD kinds, and BLOB
  // for six binary kinds.
  const char* names[kFieldTypeTableSize] = {
      "CHAR", "FIXEDCHAR", "STRING", "VARCHAR", "VARCHAR2", "WIDECHAR", "FIXEDWIDECHAR",
      "WIDESTRING", "WIDEVARCHAR", "SMALLINT", "SIGNEDINT16", "SHORTINT", "SIGNEDINT8", "INTEGER",
      "SIGNEDINT32", "LARGEINT", "INT64", "SIGNEDINT64", "WORD", "UNSIGNEDINT16", "BYTE",
      "UNSIGNEDINT8", "CARDINAL", "UNSIGNEDINT32", "AUTOINC", "AUTOINCSHORTINT", "AUTOINCSMALLINT",
      "AUTOINCINTEGER", "AUTOINCLARGEINT", "AUTOINCBYTE", "AUTOINCWORD", "AUTOINCCARDINAL",
      "FLOAT", "FLOAT", "SINGLE", "DOUBLE", "EXTENDED", "LOGICAL", "BOOLEAN", "BOOL", "BIT",
      "CURRENCY", "MONEY", "DATE", "TIME", "DATETIME", "TIMESTAMP", "BYTES", "VARBYTES", "BLOB",
      "BLOB", "BLOB", "BLOB", "BLOB", "BLOB", "GRAPHIC", "MEMO", "CLOB", "FORMATTEDMEMO",
      "WIDEMEMO", "WIDECLOB", "GUID"};
  const K kinds[kFieldTypeTableSize] = {
      K::FixedChar, K::FixedChar, K::String, K::String, K::String, K::WideString, K::WideString,
      K::WideString, K::WideString, K::Smallint, K::Smallint, K::Smallint, K::Smallint, K::Integer,
      K::Integer, K::Largeint, K::Largeint, K::Largeint, K::Word, K::Word, K::Word, K::Word,
      K::Largeint, K::Largeint, K::AutoInc, K::AutoInc, K::AutoInc, K::AutoInc, K::Largeint,
      K::AutoInc, K::AutoInc, K::AutoInc, K::Float, K::BCD, K::Float, K::Float, K::Float,
      K::Boolean, K::Boolean, K::Boolean, K::Boolean, K::Currency, K::Currency, K::Date, K::Time,
      K::DateTime, K::TimeStamp, K::Bytes, K::VarBytes, K::Blob, K::ParadoxOle, K::TypedBinary,
      K::DBaseOle, K::OraBlob, K::OraClob, K::Graphic, K::Memo, K::Memo, K::FmtMemo, K::WideMemo,
      K::WideMemo, K::Guid};
  const SqlFieldType* table = FieldTypeTable();
  for (int i = 0; i < kFieldTypeTableSize; ++i) {
    // Rows are reported counting from 1.
    EXPECT_EQ(table[i].sql_name, names[i]) << "row " << i + 1;
    EXPECT_EQ(table[i].kind, kinds[i]) << "row " << i + 1;
    // Every row's pair of types is consistent with the advanced type's first row.
    EXPECT_EQ(AdvancedToBaseFieldType(table[i].advanced), table[i].base) << "row " << i + 1;
  }
}

TEST(FieldTypeTableTest, AdvancedLookupsTakeTheFirstRow) {
  struct Case {
    A advanced;
    B base;
    K kind;
    const char* name;
  };
  // Some pairings break the naming pattern: Cardinal and AutoIncLargeint have kind Largeint,
  // Double is named FLOAT, and Guid has base type Char.
  const Case cases[] = {
      {A::Unknown, B::Unknown, K::Unknown, "Unknown"},
      {A::Char, B::Char, K::FixedChar, "CHAR"},
      {A::String, B::Varchar, K::String, "STRING"},
      {A::WideChar, B::WideChar, K::WideString, "WIDECHAR"},
      {A::WideString, B::WideVarchar, K::WideString, "WIDESTRING"},
      {A::Shortint, B::SignedInt8, K::Smallint, "SHORTINT"},
      {A::Smallint, B::SignedInt16, K::Smallint, "SMALLINT"},
      {A::Integer, B::SignedInt32, K::Integer, "INTEGER"},
      {A::Largeint, B::SignedInt64, K::Largeint, "LARGEINT"},
      {A::Byte, B::UnsignedInt8, K::Word, "BYTE"},
      {A::Word, B::UnsignedInt16, K::Word, "WORD"},
      {A::Cardinal, B::UnsignedInt32, K::Largeint, "CARDINAL"},
      {A::AutoInc, B::SignedInt32, K::AutoInc, "AUTOINC"},
      {A::AutoIncShortint, B::SignedInt8, K::AutoInc, "AUTOINCSHORTINT"},
      {A::AutoIncSmallint, B::SignedInt16, K::AutoInc, "AUTOINCSMALLINT"},
      {A::AutoIncInteger, B::SignedInt32, K::AutoInc, "AUTOINCINTEGER"},
      {A::AutoIncLargeint, B::SignedInt64, K::Largeint, "AUTOINCLARGEINT"},
      {A::AutoIncByte, B::UnsignedInt8, K::AutoInc, "AUTOINCBYTE"},
      {A::AutoIncWord, B::UnsignedInt16, K::AutoInc, "AUTOINCWORD"},
      {A::AutoIncCardinal, B::UnsignedInt32, K::AutoInc, "AUTOINCCARDINAL"},
      {A::Single, B::Single, K::Float, "SINGLE"},
      {A::Double, B::Double, K::Float, "FLOAT"},
      {A::Extended, B::Extended, K::Float, "EXTENDED"},
      {A::Boolean, B::Logical, K::Boolean, "LOGICAL"},
      {A::Currency, B::Currency, K::Currency, "CURRENCY"},
      {A::Date, B::Date, K::Date, "DATE"},
      {A::Time, B::Time, K::Time, "TIME"},
      {A::DateTime, B::DateTime, K::DateTime, "DATETIME"},
      {A::TimeStamp, B::DateTime, K::TimeStamp, "TIMESTAMP"},
      {A::Bytes, B::Bytes, K::Bytes, "BYTES"},
      {A::VarBytes, B::VarBytes, K::VarBytes, "VARBYTES"},
      {A::Blob, B::Blob, K::Blob, "BLOB"},
      {A::Graphic, B::Blob, K::Graphic, "GRAPHIC"},
      {A::Memo, B::Clob, K::Memo, "MEMO"},
      {A::FormattedMemo, B::Clob, K::FmtMemo, "FORMATTEDMEMO"},
      {A::WideMemo, B::WideClob, K::WideMemo, "WIDEMEMO"},
      {A::Guid, B::Char, K::Guid, "GUID"},
  };
  // There is one case per advanced type, so this fails before the loop if a type has no case.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kAdvancedFieldTypeCount));
  for (const Case& c : cases) {
    EXPECT_EQ(AdvancedToBaseFieldType(c.advanced), c.base) << c.name;
    EXPECT_EQ(AdvancedToFieldType(c.advanced), c.kind) << c.name;
    EXPECT_EQ(AdvancedFieldTypeName(c.advanced), c.name);
  }
}

TEST(FieldTypeTableTest, BaseAndKindLookupsTakeTheFirstRow) {
  struct Case {
    B base;
    A advanced;
    const char* name;
  };
  // BFile has no advanced type and maps to Unknown; Varchar and Clob map to String and Memo, the
  // first rows with those base types.
  const Case cases[] = {
      {B::Unknown, A::Unknown, "Unknown"},      {B::Char, A::Char, "CHAR"},
      {B::WideChar, A::WideChar, "WIDECHAR"},   {B::Varchar, A::String, "STRING"},
      {B::WideVarchar, A::WideString, "WIDESTRING"}, {B::SignedInt8, A::Shortint, "SHORTINT"},
      {B::SignedInt16, A::Smallint, "SMALLINT"}, {B::SignedInt32, A::Integer, "INTEGER"},
      {B::SignedInt64, A::Largeint, "LARGEINT"}, {B::UnsignedInt8, A::Byte, "BYTE"},
      {B::UnsignedInt16, A::Word, "WORD"},      {B::UnsignedInt32, A::Cardinal, "CARDINAL"},
      {B::Single, A::Single, "SINGLE"},         {B::Double, A::Double, "FLOAT"},
      {B::Extended, A::Extended, "EXTENDED"},   {B::Date, A::Date, "DATE"},
      {B::Time, A::Time, "TIME"},               {B::DateTime, A::DateTime, "DATETIME"},
      {B::Blob, A::Blob, "BLOB"},               {B::Clob, A::Memo, "MEMO"},
      {B::WideClob, A::WideMemo, "WIDEMEMO"},   {B::Logical, A::Boolean, "LOGICAL"},
      {B::Currency, A::Currency, "CURRENCY"},   {B::Bytes, A::Bytes, "BYTES"},
      {B::VarBytes, A::VarBytes, "VARBYTES"},   {B::BFile, A::Unknown, "Unknown"},
  };
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kBaseFieldTypeCount));
  for (const Case& c : cases) {
    EXPECT_EQ(BaseToAdvancedFieldType(c.base), c.advanced) << c.name;
    EXPECT_EQ(BaseFieldTypeName(c.base), c.name);
  }
  // Kinds shared by several rows map to their first row's advanced type: BCD and Float both go to
  // Double, OraClob to Blob, and WideString to WideChar.
  const std::pair<K, A> kinds[] = {
      {K::FixedChar, A::Char},  {K::String, A::String},   {K::WideString, A::WideChar},
      {K::Smallint, A::Smallint}, {K::Word, A::Word},     {K::Largeint, A::Largeint},
      {K::AutoInc, A::AutoInc}, {K::BCD, A::Double},      {K::Float, A::Double},
      {K::OraClob, A::Blob},    {K::Memo, A::Memo},       {K::Guid, A::Guid},
      {K::TimeStamp, A::TimeStamp}};
  for (const auto& [kind, advanced] : kinds) EXPECT_EQ(FieldTypeToAdvancedFieldType(kind), advanced);
  // No row has the Variant kind, so the lookup fails with 30289 and the message gives the kind's
  // number.
  EXPECT_EQ(ErrorCode([] { FieldTypeToAdvancedFieldType(K::Variant); }), 30289);
  EXPECT_NE(vov::testing::ErrorText([] { FieldTypeToAdvancedFieldType(K::Variant); })
                .find("Unknown DataType: '32'"), std::string::npos);
}

TEST(FieldTypeTableTest, DataSizes) {
  struct Case {
    B type;
    int32_t field_size, memory, disk;
  };
  // Text sizes include a terminator, and wide text uses 2 bytes per character: Char 10 needs 11
  // and WideChar 10 needs 22. BLOB-type slots take 10 bytes in memory but 6 on disk.
  const Case cases[] = {
      {B::Char, 10, 11, 11},        {B::Varchar, 20, 21, 21},     {B::WideChar, 10, 22, 22},
      {B::WideVarchar, 0, 2, 2},    {B::SignedInt8, 0, 1, 1},     {B::SignedInt16, 0, 2, 2},
      {B::SignedInt32, 0, 4, 4},    {B::SignedInt64, 0, 8, 8},    {B::UnsignedInt8, 0, 1, 1},
      {B::UnsignedInt16, 0, 2, 2},  {B::UnsignedInt32, 0, 4, 4},  {B::Single, 0, 4, 4},
      {B::Double, 0, 8, 8},         {B::Extended, 0, 10, 10},     {B::Date, 0, 4, 4},
      {B::Time, 0, 4, 4},           {B::DateTime, 0, 8, 8},       {B::Blob, 0, 10, 6},
      {B::Clob, 0, 10, 6},          {B::WideClob, 0, 10, 6},      {B::Logical, 0, 2, 2},
      {B::Currency, 0, 8, 8},       {B::Bytes, 16, 17, 17},       {B::VarBytes, 16, 17, 17},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFieldDataSize(c.type, c.field_size), c.memory) << BaseFieldTypeName(c.type);
    EXPECT_EQ(GetFieldDiskDataSize(c.type, c.field_size), c.disk) << BaseFieldTypeName(c.type);
  }
  EXPECT_EQ(ErrorCode([] { GetFieldDataSize(B::Unknown, 0); }), 30050);
  // BFile has no slot size even with a declared length, so it fails with 30050, like Unknown and
  // an out-of-range value.
  EXPECT_EQ(ErrorCode([] { GetFieldDataSize(B::BFile, 10); }), 30050);
  EXPECT_EQ(ErrorCode([] { GetFieldDataSize(static_cast<B>(99), 0); }), 30050);
  // A declared size whose slot would not fit 32 bits is refused, not wrapped.
  EXPECT_EQ(ErrorCode([] { GetFieldDataSize(B::WideChar, INT32_MAX - 1); }), 30050);
  // A negative declared size fails with the same code.
  EXPECT_EQ(ErrorCode([] { GetFieldDataSize(B::Char, -5); }), 30050);
}

TEST(FieldTypeTableTest, TypeClasses) {
  // The ranges are raw enumerator values, so reordering either enum breaks these checks even if
  // the predicates stay correct.
  for (int i = 0; i < kBaseFieldTypeCount; ++i) {
    const auto t = static_cast<B>(i);
    EXPECT_EQ(IsBlobBaseType(t), i >= 18 && i <= 20) << i;
    EXPECT_EQ(IsStringBaseType(t), i >= 1 && i <= 4) << i;
    // The wide text types are a subset of the text types checked on the line above.
    EXPECT_EQ(IsWideStringBaseType(t), i == 2 || i == 4) << i;
    EXPECT_EQ(IsNumericBaseType(t), (i >= 5 && i <= 14) || i == 22) << i;
    EXPECT_EQ(IsDateTimeBaseType(t), i >= 15 && i <= 17) << i;
  }
  for (int i = 0; i < kAdvancedFieldTypeCount; ++i) {
    const auto t = static_cast<A>(i);
    EXPECT_EQ(IsBlobAdvancedType(t), i >= 31 && i <= 35) << i;
    EXPECT_EQ(IsAutoincAdvancedType(t), i >= 12 && i <= 19) << i;
    EXPECT_EQ(IsStringLikeAdvancedType(t), (i >= 1 && i <= 4) || i == 36) << i;
    EXPECT_EQ(IsByteArrayAdvancedType(t), i == 29 || i == 30) << i;
  }
}

}  // namespace
}  // namespace vov
