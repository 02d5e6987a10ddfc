/*
 * Generates identical wide rows for both stores and wraps each store of table W behind the same
 * two timed calls, InsertAll and Scan, so one benchmark template drives either side. WideRows
 * fills the shared row vector; InsertAll writes a slice of it in one transaction; Scan reads every
 * row back into a ScanSum that the caller checks against the row count. Each side's constructor
 * with create set builds the file and table before preparing its cursor or statements, and each
 * destructor releases those before closing the connection.
 */
#pragma once
// The two sides of the wide-row benchmark, each with the table W (K Integer unique-indexed,
// NAME String(20), X Double, PAD String(200) holding 200 bytes) in a file: the engine through a
// multi-user session and a local cursor, as quelmar opens its file, with its page cache as it
// comes; SQLite through prepared statements with a page cache of the same number of bytes, in
// one of two journal modes.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/tables/table_sides.h"

namespace vov::bench {

struct WideRow {
  int32_t key;
  std::string name;  // 1 to 20 characters
  double x;
  std::string pad;  // 200 characters
};

// Rows with keys 0 .. count-1 in key order.
inline std::vector<WideRow> WideRows(int64_t count) {
  // A fixed seed gives every run and both sides the same rows.
  std::mt19937 rng(2026);
  std::uniform_real_distribution<double> x(0, 1e6);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::vector<WideRow> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // Each row draws its 200 pad letters first, then its name and then x, because a braced list is
    // evaluated left to right.
    std::string pad(200, ' ');
    for (char& c : pad) c = static_cast<char>(letter(rng));
    rows.push_back({static_cast<int32_t>(i), NameOf(rng), x(rng), std::move(pad)});
  }
  return rows;
}

// What a full scan read: the row count and a sum over every field, so that no read is skipped.
struct ScanSum {
  int64_t rows = 0;
  double total = 0;
};

// ---------------------------------------------------------------------------------------------

class WideVovTable {
 public:
  WideVovTable(const std::string& path, bool create) {
    registry_.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
    session_ = std::make_unique<LocalSession>(registry_);
    session_->SetDatabaseName("DB");
    session_->SetDatabaseFileName(path);
    session_->SetMultiUser(true);
    // The file must exist before connecting, and CreateTable needs the connected session's
    // database data, so the steps keep this order.
    if (create) session_->CreateDatabase();
    session_->SetConnected(true);
    if (create) CreateTable();
    // The cursor opens W with its stored definitions, so the table must already exist in the file.
    cursor_ = std::make_unique<LocalCursor>(*session_->GetDatabaseData(), *session_, "W");
    cursor_->OpenTableByFieldDefs();
  }
  ~WideVovTable() {
    cursor_->CloseTable();
    cursor_.reset();
    session_->SetConnected(false);
  }

  // The page cache the engine gives a database file, in bytes.
  int64_t CacheBytes() {
    // Pages times 4096, computed in 64 bits: a capacity of 1000 pages gives 4,096,000 bytes.
    return int64_t{dynamic_cast<DiskDatabaseData&>(*session_->GetDatabaseData())
                       .PageManager()
                       .CacheCapacity()} *
           kPageSize;
  }

  [[gnu::noinline]] bool InsertAll(const std::vector<WideRow>& rows, size_t begin, size_t end) {
    session_->StartTransaction();
    // Reused for every row, so no Variant is constructed per insert.
    Variant v[4];
    for (size_t i = begin; i < end; ++i) {
      const WideRow& r = rows[i];
      cursor_->InternalInsert();
      v[0].SetAsInteger(r.key);
      cursor_->SetFieldValue(v[0], 0, true);
      v[1].SetAsAnsiString(r.name);
      cursor_->SetFieldValue(v[1], 1, true);
      v[2].SetAsDouble(r.x);
      cursor_->SetFieldValue(v[2], 2, true);
      v[3].SetAsAnsiString(r.pad);
      cursor_->SetFieldValue(v[3], 3, true);
      // A refused post cancels the pending row and rolls back the whole transaction, so no row of
      // the slice stays in the file.
      cursor_->InternalPost(true);
      if (cursor_->ErrorCode() != 0) {
        cursor_->InternalCancel(true);
        session_->Rollback();
        return false;
      }
    }
    // Committed with flush, so the timing includes the writes reaching the file.
    session_->Commit(true);
    return true;
  }

  // Every row in stored order, every field read.
  [[gnu::noinline]] ScanSum Scan() {
    ScanSum sum;
    // The loop then steps with Next until a result other than OK; the benchmark compares the count
    // with the rows inserted.
    cursor_->InternalFirst();
    while (cursor_->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) {
      cursor_->GetFieldValue(v_[0], 0, true);
      sum.total += v_[0].AsInteger();
      cursor_->GetFieldValue(v_[1], 1, true);
      // Adding string lengths rather than contents still forces each field to be read.
      sum.total += static_cast<double>(v_[1].AsAnsiString().size());
      cursor_->GetFieldValue(v_[2], 2, true);
      sum.total += v_[2].AsDouble();
      cursor_->GetFieldValue(v_[3], 3, true);
      sum.total += static_cast<double>(v_[3].AsAnsiString().size());
      ++sum.rows;
    }
    return sum;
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
    add("X", AdvancedFieldType::Double, 0);
    add("PAD", AdvancedFieldType::String, 200);
    // Offsets are recomputed once, after all four fields are added.
    fields.RecalcFieldOffsets();
    IndexDefs indexes;
    ConstraintDefs constraints;
    LocalCursor creator(*session_->GetDatabaseData(), *session_, "W");
    creator.SetDesignMode(true);
    creator.OpenTableByFieldDefs(&fields, &indexes, &constraints);
    // Only the unique index on K is built; W has no index on a second column.
    IndexDef def;
    def.SetName("BY_K");
    def.AssignByNames({"K"}, {"ASC"}, {"CASE"});
    def.SetUnique(true);
    creator.AddIndex(def);
    creator.CloseTable();
  }

  DatabaseRegistry registry_;
  std::unique_ptr<LocalSession> session_;
  std::unique_ptr<LocalCursor> cursor_;  // closed before the session leaves
  Variant v_[4];  // one per field: a value read keeps the type it had
};

// ---------------------------------------------------------------------------------------------

enum class Journal { DeleteFull, WalNormal };

class WideSqliteTable {
 public:
  WideSqliteTable(const std::string& path, bool create, Journal journal, int64_t cache_bytes) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db_, 10000);
    // The page size is set only for a new file and before WAL mode is chosen, while it can still
    // take effect, matching the engine's 4096-byte pages.
    if (create) Exec("PRAGMA page_size=4096");
    if (journal == Journal::DeleteFull) {
      Exec("PRAGMA journal_mode=DELETE");
      Exec("PRAGMA synchronous=FULL");
    } else {
      Exec("PRAGMA journal_mode=WAL");
      Exec("PRAGMA synchronous=NORMAL");
    }
    // A negative cache_size is in KiB: 4,096,000 bytes gives -4000. Integer division drops any
    // remainder.
    Exec(("PRAGMA cache_size=-" + std::to_string(cache_bytes / 1024)).c_str());
    if (create) {
      Exec("CREATE TABLE w(k INTEGER NOT NULL, name VARCHAR(20), x DOUBLE, pad VARCHAR(200))");
      Exec("CREATE UNIQUE INDEX by_k ON w(k)");
    }
    sqlite3_prepare_v2(db_, "INSERT INTO w VALUES(?, ?, ?, ?)", -1, &insert_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT k, name, x, pad FROM w", -1, &scan_, nullptr);
  }
  ~WideSqliteTable() {
    for (sqlite3_stmt* s : {insert_, scan_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  bool Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  [[gnu::noinline]] bool InsertAll(const std::vector<WideRow>& rows, size_t begin, size_t end) {
    // A failed row does not stop the loop; ok goes false and the transaction ends in ROLLBACK
    // instead of COMMIT.
    Exec("BEGIN");
    bool ok = true;
    for (size_t i = begin; i < end; ++i) {
      const WideRow& r = rows[i];
      sqlite3_bind_int(insert_, 1, r.key);
      // SQLITE_STATIC does not copy the text, so the row strings must stay alive while the
      // statement steps.
      sqlite3_bind_text(insert_, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
      sqlite3_bind_double(insert_, 3, r.x);
      sqlite3_bind_text(insert_, 4, r.pad.data(), static_cast<int>(r.pad.size()), SQLITE_STATIC);
      // The step is evaluated before ok, so every row is still attempted after a failure.
      ok = sqlite3_step(insert_) == SQLITE_DONE && ok;
      sqlite3_reset(insert_);
    }
    return Exec(ok ? "COMMIT" : "ROLLBACK") && ok;
  }

  [[gnu::noinline]] ScanSum Scan() {
    ScanSum sum;
    // Without ORDER BY, rows come in the order SQLite reads them. Each string is copied out to
    // match the engine side's reading a string value.
    while (sqlite3_step(scan_) == SQLITE_ROW) {
      sum.total += sqlite3_column_int(scan_, 0);
      sum.total += static_cast<double>(
          std::string(reinterpret_cast<const char*>(sqlite3_column_text(scan_, 1)),
                      static_cast<size_t>(sqlite3_column_bytes(scan_, 1)))
              .size());
      sum.total += sqlite3_column_double(scan_, 2);
      sum.total += static_cast<double>(
          std::string(reinterpret_cast<const char*>(sqlite3_column_text(scan_, 3)),
                      static_cast<size_t>(sqlite3_column_bytes(scan_, 3)))
              .size());
      ++sum.rows;
    }
    // The reset lets the next Scan start again from the first row.
    sqlite3_reset(scan_);
    return sum;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr, *scan_ = nullptr;
};

}  // namespace vov::bench
