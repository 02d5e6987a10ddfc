// Record index inserts and point lookups on an in-memory page manager, against a std::multimap
// and SQLite's in-memory B-tree doing the same work.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "db/disk/page_manager.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/index/btree_record_index.h"

namespace vov {
namespace {

// Keeps each page as a byte vector indexed by page number. A new page takes the current vector
// size as its number, so numbers run densely from 0. Removal empties the image rather than erasing
// it, so later page numbers stay valid.
class MemoryStore : public PageManager {
 public:
  MemoryStore() { SetPageGeometry(4096, 40); }
  void InternalAddPage(Page& page) override {
    page.SetPageNo(static_cast<int32_t>(images_.size()));
    images_.emplace_back();
    page.AllocPageBuffer();
    ++page_count_;
  }
  void InternalRemovePage(int32_t page_no) override {
    images_[static_cast<size_t>(page_no)].clear();
  }
  // Fails for a removed page and for one added but never written, since emplace_back leaves its
  // image empty.
  bool InternalReadPage(Page& page) override {
    const auto& image = images_[static_cast<size_t>(page.PageNo())];
    if (image.empty()) return false;
    page.AllocPageBuffer();
    std::memcpy(page.Buffer(), image.data(), image.size());
    return true;
  }
  void InternalWritePage(Page& page) override {
    // Copies exactly PageSize bytes from the page buffer into its image.
    images_[static_cast<size_t>(page.PageNo())].assign(page.Buffer(), page.Buffer() + PageSize());
  }

 private:
  std::vector<std::vector<uint8_t>> images_;
};

class NoRecords : public IndexRecordReader {
 public:
  // Returns false for every request; no record is ever supplied to the index.
  bool ReadRecordForIndex(int32_t, const uint8_t*, uint8_t*) override { return false; }
};

std::vector<int32_t> RandomKeys(int64_t n) {
  // The fixed seed 42 gives every benchmark the same keys, so all three structures see identical
  // input. Keys below 1000000 make duplicates likely among 100000 of them.
  std::mt19937 random(42);
  std::vector<int32_t> keys(static_cast<size_t>(n));
  for (auto& k : keys) k = static_cast<int32_t>(random() % 1000000);
  return keys;
}

// An index on one Integer field; records are just that field.
struct IndexedTable {
  IndexedTable() {
    FieldDef* f = fields.AddCreated();
    f->SetName("k");
    f->SetFieldDefDataType(AdvancedFieldType::Integer, 0);
    fields.RecalcFieldOffsets();
    def.AssignByNames({"k"}, {"ASC"}, {"CASE"});
    index = std::make_unique<BTreeRecordIndex>(store, &fields, &records);
    index->CreateIndex(0, def);
    record.assign(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
  }
  // Writes the key into the one shared record buffer and returns it, so the pointer's contents
  // change on the next call.
  const uint8_t* Record(int32_t k) {
    std::memcpy(record.data() + fields.Field(0)->MemoryOffset(), &k, 4);
    return record.data();
  }
  void Insert(int32_t k, int64_t i) {
    uint8_t reference[6];
    // Encodes position i as page i/100 and slot i%100; i=12345 gives page 123 and slot 45. Every
    // entry therefore gets a distinct reference.
    StoreRecordReference(static_cast<int32_t>(i / 100), static_cast<uint16_t>(i % 100), reference);
    index->InsertRecord(0, Record(k), reference);
  }

  MemoryStore store;
  FieldDefs fields;
  IndexDef def;
  NoRecords records;
  std::unique_ptr<BTreeRecordIndex> index;
  std::vector<uint8_t> record;
};

void BM_BTreeInsert(benchmark::State& state) {
  const std::vector<int32_t> keys = RandomKeys(state.range(0));
  for (auto _ : state) {
    // A fresh table on each iteration times the whole build from empty, with ApplyChanges included
    // in the timed cost.
    IndexedTable t;
    for (size_t i = 0; i < keys.size(); ++i) t.Insert(keys[i], static_cast<int64_t>(i));
    t.store.ApplyChanges(0);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MultimapInsert(benchmark::State& state) {
  const std::vector<int32_t> keys = RandomKeys(state.range(0));
  for (auto _ : state) {
    std::multimap<int32_t, int64_t> m;
    for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], static_cast<int64_t>(i));
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

struct SqliteTable {
  SqliteTable() {
    // An in-memory database whose index on k matches the single-field B-tree key.
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(k INTEGER, r INTEGER); CREATE INDEX i ON t(k);", nullptr,
                 nullptr, nullptr);
  }
  ~SqliteTable() { sqlite3_close(db); }
  void InsertAll(const std::vector<int32_t>& keys) {
    // Wraps all inserts in one transaction and reuses one prepared statement, resetting it after
    // each step.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &st, nullptr);
    for (size_t i = 0; i < keys.size(); ++i) {
      sqlite3_bind_int(st, 1, keys[i]);
      sqlite3_bind_int64(st, 2, static_cast<int64_t>(i));
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3* db = nullptr;
};

void BM_SqliteInsert(benchmark::State& state) {
  const std::vector<int32_t> keys = RandomKeys(state.range(0));
  for (auto _ : state) {
    SqliteTable t;
    t.InsertAll(keys);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BTreeLookup(benchmark::State& state) {
  const std::vector<int32_t> keys = RandomKeys(state.range(0));
  IndexedTable t;
  for (size_t i = 0; i < keys.size(); ++i) t.Insert(keys[i], static_cast<int64_t>(i));
  t.store.ApplyChanges(0);
  size_t i = 0;
  KeyPath path;
  for (auto _ : state) {
    // Cycles through the keys in insertion order, so every lookup asks for a key that is present.
    // The path object is reused across lookups.
    IndexRangeBound bound{SearchCondition::Equal, t.Record(keys[i++ % keys.size()]), 0, false};
    benchmark::DoNotOptimize(t.index->FindByCondition(0, true, bound, &path));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MultimapLookup(benchmark::State& state) {
  const std::vector<int32_t> keys = RandomKeys(state.range(0));
  std::multimap<int32_t, int64_t> m;
  for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], static_cast<int64_t>(i));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.find(keys[i++ % keys.size()]));
  state.SetItemsProcessed(state.iterations());
}

void BM_SqliteLookup(benchmark::State& state) {
  const std::vector<int32_t> keys = RandomKeys(state.range(0));
  SqliteTable t;
  t.InsertAll(keys);
  sqlite3_stmt* st = nullptr;
  // LIMIT 1 stops at the first match, like multimap::find.
  sqlite3_prepare_v2(t.db, "SELECT r FROM t WHERE k = ? LIMIT 1", -1, &st, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, keys[i++ % keys.size()]);
    benchmark::DoNotOptimize(sqlite3_step(st));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BTreeInsert)->Arg(100000);
BENCHMARK(BM_MultimapInsert)->Arg(100000);
BENCHMARK(BM_SqliteInsert)->Arg(100000);
BENCHMARK(BM_BTreeLookup)->Arg(100000);
BENCHMARK(BM_MultimapLookup)->Arg(100000);
BENCHMARK(BM_SqliteLookup)->Arg(100000);

}  // namespace
}  // namespace vov
