// Memory tables against SQLite's in-memory database: inserting 100 000 rows of an Integer key,
// a String(20) and a Double, and a full scan reading every field.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/field_def.h"
#include "db/engine/record_layout.h"
#include "db/engine/table_cursor.h"
#include "db/memory/memory_database_data.h"
#include "db/memory/memory_table_data.h"
#include "db/platform/byte_io.h"

namespace vov {
namespace {

constexpr int kRows = 100000;

std::string NameOf(int i) { return "name " + std::to_string(i * 7919 % 1000003); }

class BenchCursor : public TableCursor {
 public:
  BenchCursor(int32_t record_size) : buffer_(static_cast<size_t>(record_size)) {}
  const std::string& TableName() const override { return name_; }
  int32_t SessionID() const override { return 0; }
  int32_t IndexID() const override { return -1; }
  uint8_t* CurrentRecordBuffer() override { return buffer_.data(); }
  uint8_t* EditRecordBuffer() override { return buffer_.data(); }
  bool Inserting() const override { return true; }
  PageItemID CurrentRecordID() const override { return id_; }
  void SetCurrentRecordID(PageItemID id) override { id_ = id; }
  bool FirstPosition() const override { return first_; }
  void SetFirstPosition(bool v) override { first_ = v; }
  bool LastPosition() const override { return last_; }
  void SetLastPosition(bool v) override { last_ = v; }
  bool InTransaction() const override { return false; }
  bool InBatchUpdate() const override { return false; }
  bool HasRestrictedView() const override { return false; }
  bool PassesRangeAndFilters(const uint8_t*) override { return true; }
  int32_t DistinctFieldCount() const override { return 0; }
  RecordBitmap* Bitmap() override { return nullptr; }

 private:
  std::string name_ = "BENCH";
  std::vector<uint8_t> buffer_;
  PageItemID id_;
  bool first_ = true;
  bool last_ = false;
};

struct MemoryTable {
  MemoryTable() : database([](BaseIndexManager&) -> std::unique_ptr<Index> { return nullptr; }) {
    FieldDefs fields;
    auto add = [&](const char* name, AdvancedFieldType type, int32_t size) {
      FieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    };
    add("ID", AdvancedFieldType::Integer, 0);
    add("NAME", AdvancedFieldType::String, 20);
    add("VALUE", AdvancedFieldType::Double, 0);
    fields.RecalcFieldOffsets();
    BenchCursor creator(fields.GetMemoryRecordBufferSize());
    table = static_cast<MemoryTableData*>(&database.FindOrCreateTableData(creator));
    IndexDefs indexes;
    ConstraintDefs constraints;
    table->CreateTable(&creator, fields, indexes, constraints);
    const FieldDefs& f = table->FieldManager()->GetFieldDefs();
    id_at = f.Field(0)->MemoryOffset();
    name_at = f.Field(1)->MemoryOffset();
    value_at = f.Field(2)->MemoryOffset();
  }
  void Insert(BenchCursor& c, int i) {
    uint8_t* r = c.CurrentRecordBuffer();
    std::memset(r, 0, static_cast<size_t>(table->FieldManager()->MemoryRecordSize()));
    StoreLE<int32_t>(r + id_at, i);
    const std::string name = NameOf(i);
    std::memcpy(r + name_at, name.data(), name.size());
    const double v = i * 0.5;
    std::memcpy(r + value_at, &v, sizeof v);
    table->InsertRecord(c);
  }

  MemoryDatabaseData database;
  MemoryTableData* table = nullptr;
  int32_t id_at = 0, name_at = 0, value_at = 0;
};

void BM_MemoryInsert(benchmark::State& state) {
  for (auto _ : state) {
    MemoryTable t;
    BenchCursor c(t.table->FieldManager()->MemoryRecordSize());
    for (int i = 0; i < kRows; ++i) t.Insert(c, i);
    benchmark::DoNotOptimize(t.table->InternalGetRecordCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_MemoryScan(benchmark::State& state) {
  MemoryTable t;
  BenchCursor c(t.table->FieldManager()->MemoryRecordSize());
  for (int i = 0; i < kRows; ++i) t.Insert(c, i);
  for (auto _ : state) {
    c.SetFirstPosition(true);
    int64_t sum = 0;
    size_t chars = 0;
    double total = 0;
    while (t.table->GetRecordBuffer(c, GetRecordMode::Next) == GetRecordResult::OK) {
      const uint8_t* r = c.CurrentRecordBuffer();
      sum += LoadLE<int32_t>(r + t.id_at);
      chars += std::strlen(reinterpret_cast<const char*>(r + t.name_at));
      double v;
      std::memcpy(&v, r + t.value_at, sizeof v);
      total += v;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

struct SqliteTable {
  SqliteTable() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER, name VARCHAR(20), value REAL)", nullptr, nullptr,
                 nullptr);
  }
  ~SqliteTable() { sqlite3_close(db); }
  // Each row its own statement outside a transaction, as each memory insert stands alone.
  void InsertAll() {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &s, nullptr);
    for (int i = 0; i < kRows; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_text(s, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(s, 3, i * 0.5);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
  sqlite3* db = nullptr;
};

void BM_SqliteInsert(benchmark::State& state) {
  for (auto _ : state) {
    SqliteTable t;
    t.InsertAll();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteScan(benchmark::State& state) {
  SqliteTable t;
  t.InsertAll();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(t.db, "SELECT id, name, value FROM t", -1, &s, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    size_t chars = 0;
    double total = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      sum += sqlite3_column_int(s, 0);
      chars += std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
      total += sqlite3_column_double(s, 2);
    }
    sqlite3_reset(s);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
    benchmark::DoNotOptimize(total);
  }
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_MemoryInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScan)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vov
