#pragma once
// Small database files that hold tables, for the table-file fuzz target and the program that
// writes its seed corpus: table T1 (ID AutoInc, NAME String(20), AMOUNT Double, MEMO Blob in
// zlib blocks, RAW Blob stored as written; unique index BY_ID, index BY_NAME descending without
// case, then ID) and table T2 (CODE Integer, WHEN DateTime; index BY_CODE), some rows in each,
// one of them with a BLOB larger than a page and one row deleted.
//
// Header only: the fuzz target and the seed writer are single source files.

#include <cstdint>
#include <string>

#include "db/engine/constraint_def.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/local_blob_stream.h"
#include "db/engine/local_cursor.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/sessions/local_session.h"
#include "db/engine/variant.h"
#include "db/streams/compression.h"

namespace vov::testing {

// What the fuzz target opens every file with; files made without a password ignore it.
inline Password TableFilePassword() { return {"fuzz", CryptoAlgorithm::Rijndael_128}; }

struct TableFileShape {
  int32_t page_size = 512;
  int32_t rows = 6;  // rows of T1; T2 gets half as many
  bool encrypted = false;
  bool large_blob = true;  // one MEMO value larger than a page
  bool multi_user = true;
};

namespace table_file_detail {

struct IndexLayout {
  const char* name;
  std::vector<std::string> columns, order, cases;
  bool unique;
};

inline void CreateTable(LocalSession& session, const std::string& name, FieldDefs& fields,
                        const std::vector<IndexLayout>& indexes) {
  fields.RecalcFieldOffsets();
  IndexDefs no_indexes;
  ConstraintDefs constraints;
  LocalCursor creator(*session.GetDatabaseData(), session, name);
  creator.SetDesignMode(true);
  creator.OpenTableByFieldDefs(&fields, &no_indexes, &constraints);
  for (const IndexLayout& layout : indexes) {
    IndexDef def;
    def.SetName(layout.name);
    def.AssignByNames(layout.columns, layout.order, layout.cases);
    def.SetUnique(layout.unique);
    creator.AddIndex(def);
  }
  creator.CloseTable();
}

inline FieldDef* Add(FieldDefs& fields, const char* name, AdvancedFieldType type, int32_t size) {
  FieldDef* f = fields.AddCreated();
  f->SetName(name);
  f->SetFieldDefDataType(type, size);
  return f;
}

inline void Set(LocalCursor& cursor, int32_t field, const Variant& value) {
  cursor.SetFieldValue(value, field, true);
}

inline void SetBlob(LocalCursor& cursor, int32_t field, const std::string& value) {
  if (LocalBLOBStream* s =
          cursor.InternalCreateBlobStream(true, false, field, BLOBOpenMode::Write)) {
    s->Write(value.data(), static_cast<int64_t>(value.size()));
  }
}

}  // namespace table_file_detail

// Writes a new database file at `path`; raises the engine's errors.
inline void WriteTableFile(const std::string& path, const TableFileShape& shape) {
  using namespace table_file_detail;
  DatabaseRegistry registry;
  registry.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
  LocalSession session(registry);
  session.SetDatabaseName("DB");
  session.SetDatabaseFileName(path);
  session.SetMultiUser(shape.multi_user);
  session.SetPageSize(shape.page_size);
  session.SetPageCountInExtent(4);
  session.SetMaxSessionCount(3);
  if (shape.encrypted) session.SetPassword(TableFilePassword());
  session.CreateDatabase();
  session.SetConnected(true);

  FieldDefs t1;
  Add(t1, "ID", AdvancedFieldType::AutoIncInteger, 0);
  Add(t1, "NAME", AdvancedFieldType::String, 20);
  Add(t1, "AMOUNT", AdvancedFieldType::Double, 0);
  FieldDef* memo = Add(t1, "MEMO", AdvancedFieldType::Blob, 0);
  memo->SetBLOBCompressionAlgorithm(static_cast<uint8_t>(CompressionAlgorithm::ZLIB));
  memo->SetBLOBCompressionMode(1);
  FieldDef* raw = Add(t1, "RAW", AdvancedFieldType::Blob, 0);
  raw->SetBLOBCompressionAlgorithm(static_cast<uint8_t>(CompressionAlgorithm::None));
  CreateTable(session, "T1", t1,
              {{"BY_ID", {"ID"}, {"ASC"}, {"CASE"}, true},
               {"BY_NAME", {"NAME", "ID"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"}, false}});
  FieldDefs t2;
  Add(t2, "CODE", AdvancedFieldType::Integer, 0);
  Add(t2, "WHEN", AdvancedFieldType::DateTime, 0);
  CreateTable(session, "T2", t2, {{"BY_CODE", {"CODE"}, {"ASC"}, {"CASE"}, false}});

  LocalCursor rows(*session.GetDatabaseData(), session, "T1");
  rows.OpenTableByFieldDefs();
  for (int32_t i = 0; i < shape.rows; ++i) {
    rows.InternalInsert();
    Variant v;
    v.SetAsAnsiString(std::string(1, static_cast<char>('a' + i % 26)) + "bell" + std::to_string(i));
    Set(rows, 1, v);
    v.SetAsDouble(i * 1.25);
    Set(rows, 2, v);
    std::string memo_text;
    const size_t memo_size = shape.large_blob && i == 1 ? 3 * static_cast<size_t>(shape.page_size)
                                                        : 20 + 7 * static_cast<size_t>(i);
    while (memo_text.size() < memo_size)
      memo_text += static_cast<char>(' ' + (memo_text.size() * 7 + i) % 90);
    SetBlob(rows, 3, memo_text);
    if (i % 2 == 0) SetBlob(rows, 4, std::string(static_cast<size_t>(5 + i), static_cast<char>(i)));
    rows.InternalPost(true);
  }
  // A row gone leaves a free slot and freed BLOB space behind.
  rows.InternalFirst();
  if (shape.rows > 2 && rows.GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) {
    rows.InternalDelete();
  }
  rows.CloseTable();
  LocalCursor codes(*session.GetDatabaseData(), session, "T2");
  codes.OpenTableByFieldDefs();
  for (int32_t i = 0; i < (shape.rows + 1) / 2; ++i) {
    codes.InternalInsert();
    Variant v;
    v.SetAsInteger(100 - i);
    Set(codes, 0, v);
    v.SetAsTDateTime(45000.5 + i);
    Set(codes, 1, v);
    codes.InternalPost(true);
  }
  codes.CloseTable();
  session.SetConnected(false);
}

}  // namespace vov::testing
