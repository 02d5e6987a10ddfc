#pragma once
// The two sides of the disk table benchmark, each with the table T (K Integer unique-indexed,
// NAME String(20), V Integer indexed) in a file: the engine through a multi-user session and a
// local cursor, SQLite through prepared statements (journal_mode=DELETE, synchronous=FULL). Both
// offer the same calls, so each benchmark is written once for either.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "db/tables/disk_database_data.h"
#include "db/engine/constraint_def.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/local_cursor.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/sessions/local_session.h"
#include "db/engine/variant.h"
#include "db/platform/exception.h"

namespace vov::bench {

inline constexpr int kPageSize = 4096;

struct Row {
  int32_t key;
  std::string name;  // 1 to 20 characters
  int32_t value;
};

inline std::string NameOf(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(1, 20), letter('a', 'z');
  std::string name(static_cast<size_t>(length(rng)), ' ');
  for (char& c : name) c = static_cast<char>(letter(rng));
  return name;
}

inline std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("vov-tables-bench-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

inline void RemoveFiles(const std::string& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ignored);
}

// ---------------------------------------------------------------------------------------------
// The engine's side: a multi-user session of a registry of its own, and a cursor on T.

class VovTable {
 public:
  // Creates the file and the table when `create`.
  VovTable(const std::string& path, bool create) {
    registry_.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
    session_ = std::make_unique<LocalSession>(registry_);
    session_->SetDatabaseName("DB");
    session_->SetDatabaseFileName(path);
    session_->SetMultiUser(true);
    if (create) session_->CreateDatabase();
    session_->SetConnected(true);
    if (create) CreateTable();
    cursor_ = std::make_unique<LocalCursor>(*session_->GetDatabaseData(), *session_, "T");
    cursor_->OpenTableByFieldDefs();
  }
  ~VovTable() {
    cursor_->CloseTable();
    cursor_.reset();
    session_->SetConnected(false);
  }

  void SetCacheBytes(int64_t bytes) {
    dynamic_cast<DiskDatabaseData&>(*session_->GetDatabaseData())
        .PageManager()
        .SetCacheCapacity(static_cast<int32_t>(bytes / kPageSize));
  }

  // Rows [begin, end) in one transaction committed with flush; false when one was refused.
  [[gnu::noinline]] bool InsertAll(const std::vector<Row>& rows, size_t begin, size_t end) {
    session_->StartTransaction();
    Variant key, name, value;
    for (size_t i = begin; i < end; ++i) {
      const Row& r = rows[i];
      cursor_->InternalInsert();
      key.SetAsInteger(r.key);
      cursor_->SetFieldValue(key, 0, true);
      name.SetAsAnsiString(r.name);
      cursor_->SetFieldValue(name, 1, true);
      value.SetAsInteger(r.value);
      cursor_->SetFieldValue(value, 2, true);
      cursor_->InternalPost(true);
      if (cursor_->ErrorCode() != 0) {
        cursor_->InternalCancel(true);
        session_->Rollback();
        return false;
      }
    }
    session_->Commit(true);
    return true;
  }

  // Lookups and updates find their row through the key's index; inserts go in physical order.
  void UseKeyIndex() {
    cursor_->SetIndexName("BY_K");
    cursor_->InternalInitKeyBuffer(cursor_->KeyBuffer());
    cursor_->SetKeyFieldCount(1);
  }

  // The V of the row with key `k`, or -1.
  [[gnu::noinline]] int64_t Lookup(int32_t k) {
    key_.SetAsInteger(k);
    cursor_->SetFieldValue(key_, 0, true, cursor_->KeyBuffer());
    if (!cursor_->FindKey(SearchCondition::Equal)) return -1;
    if (cursor_->GetRecordBuffer(GetRecordMode::Current) != GetRecordResult::OK) return -1;
    cursor_->GetFieldValue(value_, 2, true);
    return value_.AsInteger();
  }

  // Sets V of the row with key `k` in a transaction of its own committed with flush. False when
  // the row is missing or the change was refused (a lock held by another process); nothing of
  // the change is left then.
  [[gnu::noinline]] bool Update(int32_t k, int32_t v) {
    try {
      session_->StartTransaction();
      key_.SetAsInteger(k);
      cursor_->SetFieldValue(key_, 0, true, cursor_->KeyBuffer());
      if (!cursor_->FindKey(SearchCondition::Equal) ||
          cursor_->GetRecordBuffer(GetRecordMode::Current) != GetRecordResult::OK) {
        session_->Rollback();
        return false;
      }
      cursor_->InternalEdit();
      if (cursor_->ErrorCode() == 0) {
        value_.SetAsInteger(v);
        cursor_->SetFieldValue(value_, 2, true);
        cursor_->InternalPost(false);
        if (cursor_->ErrorCode() == 0) {
          session_->Commit(true);
          return true;
        }
      }
      cursor_->InternalCancel(false);
      session_->Rollback();
    } catch (const Exception&) {
      try {
        if (session_->InTransaction()) session_->Rollback();
      } catch (const Exception&) {
      }
    }
    return false;
  }

 private:
  void CreateTable() {
    FieldDefs fields;
    auto add = [&](const char* name, AdvancedFieldType type, int32_t size) {
      FieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    };
    add("K", AdvancedFieldType::Integer, 0);
    add("NAME", AdvancedFieldType::String, 20);
    add("V", AdvancedFieldType::Integer, 0);
    fields.RecalcFieldOffsets();
    IndexDefs indexes;
    ConstraintDefs constraints;
    LocalCursor creator(*session_->GetDatabaseData(), *session_, "T");
    creator.SetDesignMode(true);
    creator.OpenTableByFieldDefs(&fields, &indexes, &constraints);
    auto index = [&](const char* name, const char* column, bool unique) {
      IndexDef def;
      def.SetName(name);
      def.AssignByNames({column}, {"ASC"}, {"CASE"});
      def.SetUnique(unique);
      creator.AddIndex(def);
    };
    index("BY_K", "K", true);
    index("BY_V", "V", false);
    creator.CloseTable();
  }

  DatabaseRegistry registry_;
  std::unique_ptr<LocalSession> session_;
  std::unique_ptr<LocalCursor> cursor_;  // closed before the session leaves
  Variant key_, value_;
};

// ---------------------------------------------------------------------------------------------
// SQLite's side: the same table and indexes, a rowid table with a unique index on k as the
// engine's record pages with a unique index on K.

class SqliteTable {
 public:
  SqliteTable(const std::string& path, bool create) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db_, 10000);
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    if (create) {
      Exec("PRAGMA page_size=4096");
      Exec("CREATE TABLE t(k INTEGER NOT NULL, name VARCHAR(20), v INTEGER)");
      Exec("CREATE UNIQUE INDEX by_k ON t(k)");
      Exec("CREATE INDEX by_v ON t(v)");
    }
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT v FROM t WHERE k = ?", -1, &lookup_, nullptr);
    sqlite3_prepare_v2(db_, "UPDATE t SET v = ? WHERE k = ?", -1, &update_, nullptr);
  }
  ~SqliteTable() {
    for (sqlite3_stmt* s : {insert_, lookup_, update_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  bool Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  void SetCacheBytes(int64_t bytes) {
    Exec(("PRAGMA cache_size=-" + std::to_string(bytes / 1024)).c_str());
  }
  [[gnu::noinline]] bool InsertAll(const std::vector<Row>& rows, size_t begin, size_t end) {
    Exec("BEGIN");
    bool ok = true;
    for (size_t i = begin; i < end; ++i) {
      const Row& r = rows[i];
      sqlite3_bind_int(insert_, 1, r.key);
      sqlite3_bind_text(insert_, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert_, 3, r.value);
      ok = sqlite3_step(insert_) == SQLITE_DONE && ok;
      sqlite3_reset(insert_);
    }
    return Exec(ok ? "COMMIT" : "ROLLBACK") && ok;
  }
  void UseKeyIndex() {}
  [[gnu::noinline]] int64_t Lookup(int32_t k) {
    sqlite3_bind_int(lookup_, 1, k);
    const int64_t v = sqlite3_step(lookup_) == SQLITE_ROW ? sqlite3_column_int(lookup_, 0) : -1;
    sqlite3_reset(lookup_);
    return v;
  }
  // One UPDATE in a transaction of its own.
  [[gnu::noinline]] bool Update(int32_t k, int32_t v) {
    sqlite3_bind_int(update_, 1, v);
    sqlite3_bind_int(update_, 2, k);
    const bool ok = sqlite3_step(update_) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    sqlite3_reset(update_);
    return ok;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr, *lookup_ = nullptr, *update_ = nullptr;
};

// Rows with keys 0 .. count-1 in key order.
inline std::vector<Row> OrderedRows(int64_t count) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int32_t> value(0, 1000000);
  std::vector<Row> rows;
  rows.reserve(count);
  for (int64_t i = 0; i < count; ++i) {
    rows.push_back({static_cast<int32_t>(i), NameOf(rng), value(rng)});
  }
  return rows;
}

}  // namespace vov::bench
