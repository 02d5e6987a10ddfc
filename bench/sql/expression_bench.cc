// A filter expression evaluated over every record of a memory table, against SQLite counting
// the rows of the same WHERE; and LIKE over a long text.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/memory/bench_session.h"
#include "db/engine/constraint_def.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/local_cursor.h"
#include "db/memory/memory_database_data.h"
#include "db/memory/memory_table_data.h"
#include "db/sql/expression_hooks.h"
#include "db/sql/like_matcher.h"

namespace vov {
namespace {

// Every benchmark below reads all one million rows per iteration, which is what SetItemsProcessed
// reports.
constexpr int kRows = 1000000;
// Expected() restates this condition in C++. For a=40, b=30, s="ab123" it gives 40 * 2 + 30 = 110
// > 100 and an ab prefix, so that row counts.
constexpr const char* kWhere = "A * 2 + B > 100 AND S LIKE 'ab%'";

struct Row {
  int32_t a, b;
  std::string s;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    // A fixed seed makes the rows, and so the expected count, the same on every run and for both
    // engines.
    std::mt19937 rng(7);
    std::vector<Row> out;
    out.reserve(kRows);
    const char* prefixes[] = {"ab", "ac", "ba", "xy"};
    for (int i = 0; i < kRows; ++i) {
      // a and b fall in 0..99, so A * 2 + B ranges over 0..297. s starts with one of four
      // prefixes, so about a quarter of the rows pass the LIKE.
      Row r{static_cast<int32_t>(rng() % 100), static_cast<int32_t>(rng() % 100),
            std::string(prefixes[rng() % 4]) + std::to_string(rng() % 100000)};
      out.push_back(std::move(r));
    }
    return out;
  }();
  return rows;
}

// Memory table T (A Integer, B Integer, S String(20)) holding Rows().
struct MemoryTable {
  // Members are built in declaration order, so session and database already exist when this body
  // uses them.
  MemoryTable() : database(MemoryTableData::BTreeIndexes()) {
    auto add = [&](const char* name, AdvancedFieldType type, int32_t size) {
      FieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    };
    add("A", AdvancedFieldType::Integer, 0);
    add("B", AdvancedFieldType::Integer, 0);
    add("S", AdvancedFieldType::String, 20);
    fields.RecalcFieldOffsets();
    // The design-mode cursor is given the field, index and constraint definitions. The kept cursor
    // then opens T with none.
    LocalCursor creator(database, session, "T");
    creator.SetDesignMode(true);
    creator.OpenTableByFieldDefs(&fields, &indexes, &constraints);
    cursor = std::make_unique<LocalCursor>(database, session, "T");
    cursor->OpenTableByFieldDefs();
    Variant a, b, s;
    for (const Row& r : Rows()) {
      cursor->InternalInsert();
      a.SetAsInteger(r.a);
      // Field numbers 0, 1 and 2 follow the order in which add() created A, B and S.
      cursor->SetFieldValue(a, 0, true);
      b.SetAsInteger(r.b);
      cursor->SetFieldValue(b, 1, true);
      s.SetAsAnsiString(r.s);
      cursor->SetFieldValue(s, 2, true);
      cursor->InternalPost(true);
    }
    // expressions is declared after cursor, so it is destroyed first, while the cursor that was
    // handed its pointer still exists.
    expressions = std::make_unique<SqlCursorExpressions>(*cursor);
    cursor->SetExpressionBuilder(expressions.get());
  }

  BenchSession session;
  FieldDefs fields;
  IndexDefs indexes;
  ConstraintDefs constraints;
  MemoryDatabaseData database;
  std::unique_ptr<LocalCursor> cursor;  // destroyed before the database
  std::unique_ptr<SqlCursorExpressions> expressions;
};

MemoryTable& Table() {
  // Built on first call only, so the million inserts are not timed, and the filtered and plain
  // scans share one table.
  static MemoryTable table;
  return table;
}

int64_t Expected() {
  int64_t n = 0;
  // rfind at position 0 only tests the start of s, as LIKE 'ab%' does.
  for (const Row& r : Rows()) n += (r.a * 2 + r.b > 100 && r.s.rfind("ab", 0) == 0) ? 1 : 0;
  return n;
}

// The cursor's filter: every record is read and the expression evaluated on it.
[[gnu::noinline]] int64_t CountFiltered(LocalCursor& c) {
  int64_t n = 0;
  // Each pass restarts at the first record, so repeated calls on the shared cursor walk the same
  // records.
  c.InternalFirst();
  while (c.GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) ++n;
  return n;
}

void BM_FilterExpression(benchmark::State& state) {
  LocalCursor& c = *Table().cursor;
  // The filter stays on for the whole timed loop and is removed after it, so BM_ScanWithoutFilter
  // on the same cursor must see all kRows records.
  c.ActivateFilters(kWhere, false, false);
  const int64_t expected = Expected();
  for (auto _ : state) {
    const int64_t n = CountFiltered(c);
    // A wrong count marks the run as failed instead of reporting a time for the wrong work.
    if (n != expected) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(n);
  }
  c.DeactivateFilters();
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The same scan with no filter: what the expression adds to reading the records.
void BM_ScanWithoutFilter(benchmark::State& state) {
  LocalCursor& c = *Table().cursor;
  for (auto _ : state) {
    const int64_t n = CountFiltered(c);
    if (n != kRows) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

struct SqliteTable {
  SqliteTable() {
    // The whole table lives in an in-memory SQLite database private to this connection.
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b INTEGER, s VARCHAR(20))", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &st, nullptr);
    // One explicit transaction wraps the million inserts instead of one per statement.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const Row& r : Rows()) {
      sqlite3_bind_int(st, 1, r.a);
      sqlite3_bind_int(st, 2, r.b);
      // SQLITE_STATIC suffices because Rows() is a static vector that outlives every step.
      sqlite3_bind_text(st, 3, r.s.data(), static_cast<int>(r.s.size()), SQLITE_STATIC);
      sqlite3_step(st);
      // Reset lets the one prepared INSERT run again with the next row's bindings.
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(st);
  }
  ~SqliteTable() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

void BM_SqliteWhere(benchmark::State& state) {
  static SqliteTable table;
  sqlite3_stmt* st = nullptr;
  const std::string sql = std::string("SELECT count(*) FROM t WHERE ") + kWhere;
  // Prepared once outside the loop, so only executing the count is timed.
  sqlite3_prepare_v2(table.db, sql.c_str(), -1, &st, nullptr);
  const int64_t expected = Expected();
  for (auto _ : state) {
    sqlite3_reset(st);
    // The count query yields one row. -1 stands for no row, which never equals the expected count
    // and so fails the run.
    const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    if (n != expected) state.SkipWithError("wrong count");
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// LIKE over a 10 000-character text that fails only at its end.
void BM_LikeLongText(benchmark::State& state) {
  // state.range(0), 0 or 1 from the Arg calls, picks the pattern: a single leading % or several %
  // separated by a.
  const char32_t* patterns[] = {U"%b", U"%a%a%a%b"};
  const LikePattern pattern(patterns[state.range(0)], 0, false);
  std::u32string text(10000, U'a');
  // Both patterns end in b and the text ends in c, so neither can match.
  text.back() = U'c';
  for (auto _ : state) benchmark::DoNotOptimize(pattern.Matches(text));
}

BENCHMARK(BM_FilterExpression)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanWithoutFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LikeLongText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vov
