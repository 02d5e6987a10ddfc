// A join, a GROUP BY and an ORDER BY through the relational operators over memory tables,
// against SQLite running the same query over the same rows in memory.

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
#include "db/engine/local_cursor.h"
#include "db/memory/memory_database_data.h"
#include "db/memory/memory_table_data.h"
#include "db/sql/ao_group_by.h"
#include "db/sql/ao_join.h"
#include "db/sql/ao_table.h"
#include "db/sql/ao_table_expr.h"
#include "db/sql/expression_parser.h"
#include "db/sql/lexer.h"

namespace vov {
namespace {

// IDs and CIDs are both drawn from 0..2*kCustomers-1, so IDs may repeat and an order may match no
// customer or several. GRP takes kGroups values, so the result has at most 100 rows.
constexpr int kCustomers = 100000;
constexpr int kOrders = 200000;
constexpr int kGroups = 100;
constexpr const char* kQuery =
    "SELECT C.GRP, COUNT(*), SUM(O.AMT) AS S FROM C JOIN O ON C.ID = O.CID GROUP BY C.GRP "
    "ORDER BY S DESC";

struct Data {
  std::vector<std::pair<int32_t, int32_t>> customers;  // ID, GRP
  std::vector<std::pair<int32_t, int32_t>> orders;     // CID, AMT
};

const Data& Rows() {
  static const Data data = [] {
    // A fixed seed means both engines load identical rows on every run.
    std::mt19937 rng(11);
    Data d;
    for (int i = 0; i < kCustomers; ++i)
      d.customers.push_back({static_cast<int32_t>(rng() % (2 * kCustomers)),
                             static_cast<int32_t>(rng() % kGroups)});
    for (int i = 0; i < kOrders; ++i)
      d.orders.push_back({static_cast<int32_t>(rng() % (2 * kCustomers)),
                          static_cast<int32_t>(rng() % 1000)});
    return d;
  }();
  return data;
}

struct MemoryTables {
  // Both tables share one memory database and one session. cursors keeps their cursors open for
  // the operator tree.
  MemoryTables() : database(MemoryTableData::BTreeIndexes()) {
    Make("C", "ID", "GRP", Rows().customers);
    Make("O", "CID", "AMT", Rows().orders);
  }
  void Make(const char* name, const char* f1, const char* f2,
            const std::vector<std::pair<int32_t, int32_t>>& rows) {
    FieldDefs fields;
    // Two Integer fields in the order given, so field 0 is ID or CID and field 1 is GRP or AMT.
    for (const char* f : {f1, f2}) {
      FieldDef* def = fields.AddCreated();
      def->SetName(f);
      def->SetFieldDefDataType(AdvancedFieldType::Integer, 0);
    }
    fields.RecalcFieldOffsets();
    IndexDefs indexes;
    ConstraintDefs constraints;
    auto c = std::make_unique<LocalCursor>(database, session, name);
    // The same cursor creates the table, then opens it and receives the rows.
    c->CreateTable(fields, indexes, constraints);
    c->OpenTableByFieldDefs();
    Variant v;
    for (const auto& [a, b] : rows) {
      c->InternalInsert();
      v.SetAsInteger(a);
      c->SetFieldValue(v, 0, true);
      v.SetAsInteger(b);
      c->SetFieldValue(v, 1, true);
      c->InternalPost(true);
    }
    // cursors[0] is C and cursors[1] is O, following the order of the Make calls, which
    // RunOperators relies on.
    cursors.push_back(std::move(c));
  }

  BenchSession session;
  MemoryDatabaseData database;
  std::vector<std::unique_ptr<LocalCursor>> cursors;
};

// The lexer is advanced to its first command before the parser reads from it. No parameters are
// supplied.
std::unique_ptr<Expression> Value(const std::string& text) {
  Lexer lexer(text, nullptr, false);
  lexer.GetNextCommand();
  ExpressionParser parser(lexer);
  return std::make_unique<Expression>(parser.ParseValue());
}

// The tree the planner builds for kQuery.
int64_t RunOperators(MemoryTables& t) {
  // store is built from the tables' database and session and handed to both table nodes.
  const AOResultStore store{&t.database, &t.session};
  auto c = std::make_unique<AOTable>("C", "", *t.cursors[0], store);
  auto o = std::make_unique<AOTable>("O", "", *t.cursors[1], store);
  // An inner join of C.ID with O.CID that takes ownership of both table nodes. The tree is rebuilt
  // on every call, so building it is timed with running it.
  auto join = std::make_unique<AOJoin>(std::move(c), std::move(o), JoinType::Inner, false,
                                       std::vector<JoinField>{{"C", "ID"}},
                                       std::vector<JoinField>{{"O", "CID"}}, nullptr);
  // Three output columns in the query's order: C.GRP as a field, then COUNT(*) and SUM(O.AMT) as
  // parsed expressions, the sum aliased S for the sort.
  SelectList list(3);
  list[0].table_name = "C";
  list[0].field_name = "GRP";
  list[1].is_expression = true;
  list[1].value_expr = Value("COUNT(*)");
  list[2].is_expression = true;
  list[2].value_expr = Value("SUM(O.AMT)");
  list[2].pseudonym = "S";
  // Grouped on C.GRP. SetResultFields is then given the same list the node was built with.
  auto group = std::make_unique<AOGroupBy>(std::move(join), list,
                                           std::vector<JoinField>{{"C", "GRP"}});
  group->SetResultFields(list, false);
  // The ORDER BY node wraps the grouping and is given an index on S before Execute.
  AOTableExpr order(std::move(group));
  SelectList all;
  order.SetResultFields(all, false);
  order.SetIndex("S", "S", "");
  order.Execute(true);
  int64_t rows = 0;
  // Walking from First to Eof fetches every output row, and the count is the number of groups.
  for (order.First(); !order.GetEof(); order.Next()) ++rows;
  return rows;
}

void BM_OperatorsJoinGroupOrder(benchmark::State& state) {
  // The 300 000 rows are loaded before the loop, so only the query is timed. The extra call after
  // the loop only records the group count.
  MemoryTables tables;
  for (auto _ : state) benchmark::DoNotOptimize(RunOperators(tables));
  state.counters["groups"] = static_cast<double>(RunOperators(tables));
}
BENCHMARK(BM_OperatorsJoinGroupOrder)->Unit(benchmark::kMillisecond);

void BM_SQLiteJoinGroupOrder(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // Both CREATE statements and BEGIN run as one script, so all the inserts share one transaction
  // that COMMIT ends.
  sqlite3_exec(db, "CREATE TABLE C(ID INTEGER, GRP INTEGER); CREATE TABLE O(CID INTEGER, AMT "
               "INTEGER); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  for (const auto* rows : {&Rows().customers, &Rows().orders}) {
    // The INSERT text is chosen by comparing the vector's address with that of the customers.
    sqlite3_prepare_v2(db, rows == &Rows().customers ? "INSERT INTO C VALUES(?, ?)"
                                                     : "INSERT INTO O VALUES(?, ?)",
                       -1, &ins, nullptr);
    for (const auto& [a, b] : *rows) {
      sqlite3_bind_int(ins, 1, a);
      sqlite3_bind_int(ins, 2, b);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  // Prepared once. Each iteration steps it to the end and resets it, so only execution is timed.
  sqlite3_prepare_v2(db, kQuery, -1, &query, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    while (sqlite3_step(query) == SQLITE_ROW) ++rows;
    sqlite3_reset(query);
  }
  // Rows of the last iteration, comparable with the operators' groups counter.
  state.counters["groups"] = static_cast<double>(rows);
  sqlite3_finalize(query);
  sqlite3_close(db);
}
BENCHMARK(BM_SQLiteJoinGroupOrder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vov
