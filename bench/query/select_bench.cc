// SELECT through the statement layer on a 100 000-row table of a database file against SQLite
// on the same rows in a file: a row by its key, a key range ordered by another column, a join
// of a key range with a 100-row table, and grouping with aggregates over the whole table.
// Each statement is parsed and run every time, its rows read to the end; SQLite's statements
// are prepared once and reset. VOV_BENCH_SELECT_ROWS sets the rows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <QString>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_folder.h"
#include "db/components/database.h"
#include "db/components/table.h"
#include "db/query/sql_union.h"
#include "db/sql/lexer.h"

namespace {

int Rows() {
  const char* text = std::getenv("VOV_BENCH_SELECT_ROWS");
  const int rows = text != nullptr ? std::atoi(text) : 0;
  return rows > 0 ? rows : 100000;
}
constexpr int kGroups = 100;

using vov::bench::Folder;

std::string Name(int i) {
  char text[24];
  std::snprintf(text, sizeof text, "n%07d", (i * 7919) % 1000003);
  return text;
}

// The file with ITEMS (ID unique, GRP, NAME) and GROUPS (GRP unique, LABEL), made once.
class VovSide {
 public:
  VovSide() {
    database_.SetDatabaseName("bench");
    database_.SetDatabaseFileName(folder_.path + "/select.vov");
    database_.SetMultiUser(true);
    database_.CreateDatabase();
    database_.Open();
    Make("ITEMS", {"ID", "GRP", "NAME"}, Rows(), [](int i, int col) -> QVariant {
      if (col == 0) return QVariant(i);
      if (col == 1) return QVariant(i % kGroups);
      return QVariant(QString::fromStdString(Name(i)));
    });
    Make("GROUPS", {"GRP", "LABEL"}, kGroups, [](int i, int col) -> QVariant {
      return col == 0 ? QVariant(i) : QVariant(QString("group %1").arg(i));
    });
  }

  // Parses and runs one statement and reads every row; the number of rows.
  int64_t Select(const std::string& sql, bool live) {
    vov::Lexer lexer(sql, nullptr, false);
    lexer.GetNextCommand();
    vov::SQLUnion statement(lexer, {&database_, false});
    bool read_only = false;
    statement.ExecSQL(true, nullptr, nullptr, live, read_only);
    vov::AO& root = *statement.RootAO();
    const std::vector<int32_t> columns = root.OutputColumns();
    vov::Variant value;
    int64_t rows = 0;
    for (root.First(); !root.GetEof(); root.Next(), ++rows)
      for (int32_t c : columns) root.GetFieldValue(value, c);
    return rows;
  }

 private:
  template <typename Value>
  void Make(const std::string& name, const std::vector<std::string>& columns, int rows,
            Value value) {
    vov::Table table;
    table.SetDatabaseName("bench");
    table.SetTableName(name);
    for (size_t c = 0; c < columns.size(); ++c)
      table.AdvancedFieldDefs().Add(columns[c], columns[c] == "NAME" || columns[c] == "LABEL"
                                                    ? vov::AdvancedFieldType::String
                                                    : vov::AdvancedFieldType::Integer,
                                    columns[c] == "NAME" || columns[c] == "LABEL" ? 20 : 0);
    table.IndexDefs().Add("BY_" + columns[0], columns[0], vov::kIndexUnique);
    table.CreateTable();
    table.Open();
    database_.StartTransaction();
    for (int i = 0; i < rows; ++i) {
      table.Append();
      for (size_t c = 0; c < columns.size(); ++c)
        table.SetFieldValues(QString::fromStdString(columns[c]), value(i, static_cast<int>(c)));
      table.Post();
    }
    database_.Commit(true);
    table.Close();
  }

  Folder folder_;
  vov::Database database_;
};

class LiteSide {
 public:
  LiteSide() {
    if (sqlite3_open((folder_.path + "/select.db").c_str(), &db_) != SQLITE_OK) std::abort();
    Exec("CREATE TABLE ITEMS (ID INTEGER PRIMARY KEY, GRP INTEGER, NAME TEXT)");
    Exec("CREATE TABLE GROUPS (GRP INTEGER PRIMARY KEY, LABEL TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO ITEMS VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < Rows(); ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, i % kGroups);
      const std::string name = Name(i);
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    for (int g = 0; g < kGroups; ++g)
      Exec("INSERT INTO GROUPS VALUES (" + std::to_string(g) + ", 'group " + std::to_string(g) +
           "')");
    Exec("COMMIT");
  }
  ~LiteSide() { sqlite3_close(db_); }

  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
    return statement;
  }
  static int64_t Select(sqlite3_stmt* statement) {
    int64_t rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(statement); ++c)
        benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
      ++rows;
    }
    sqlite3_reset(statement);
    return rows;
  }

 private:
  void Exec(const std::string& sql) { sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  Folder folder_;
  sqlite3* db_ = nullptr;
};

VovSide& Vov() {
  static VovSide side;
  return side;
}
LiteSide& Lite() {
  static LiteSide side;
  return side;
}

// The statements, with the key (or the range's start) as "?": the SQL text of each run holds
// the number itself.
struct Query {
  const char* sql;
  bool live;  // a one-table query gives the table itself
  int step;   // how far the key moves between runs
};
const Query kQueries[] = {
    {"SELECT NAME, GRP FROM ITEMS WHERE ID = ?", true, 7919},
    {"SELECT ID, NAME FROM ITEMS WHERE ID BETWEEN ? AND ? + 99 ORDER BY NAME", false, 7919},
    {"SELECT I.ID, G.LABEL FROM ITEMS I JOIN GROUPS G ON I.GRP = G.GRP WHERE I.ID BETWEEN ? "
     "AND ? + 999",
     false, 7919},
    {"SELECT GRP, COUNT(*), SUM(ID), MIN(NAME) FROM ITEMS GROUP BY GRP", false, 0},
};

std::string WithKey(const char* sql, int key) {
  std::string text = sql;
  for (size_t at = text.find('?'); at != std::string::npos; at = text.find('?', at))
    text.replace(at, 1, std::to_string(key));
  return text;
}

void BM_VovSelect(benchmark::State& state) {
  const Query& q = kQueries[state.range(0)];
  VovSide& side = Vov();
  int key = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    rows += side.Select(WithKey(q.sql, key), q.live);
    key = (key + q.step) % (Rows() - 1000);
  }
  state.counters["rows/run"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

void BM_SQLiteSelect(benchmark::State& state) {
  const Query& q = kQueries[state.range(0)];
  LiteSide& side = Lite();
  std::string sql = q.sql;
  for (size_t at = sql.find('?'); at != std::string::npos; at = sql.find('?', at + 2))
    sql.replace(at, 1, "?1");
  sqlite3_stmt* statement = side.Prepare(sql);
  int key = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_bind_int(statement, 1, key);
    rows += LiteSide::Select(statement);
    key = (key + q.step) % (Rows() - 1000);
  }
  sqlite3_finalize(statement);
  state.counters["rows/run"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

// 0 by key, 1 range with ORDER BY, 2 join, 3 GROUP BY.
BENCHMARK(BM_VovSelect)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteSelect)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
