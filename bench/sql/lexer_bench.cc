// Tokenising a large script beside SQLite reading the same statements: sqlite3_complete (a
// lexical scan of the whole text that keeps no tokens) and sqlite3_prepare_v2 of each statement
// (scan, parse and code generation). Throughput is bytes of script per second.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "db/sql/lexer.h"
#include "db/sql/sql_params.h"

namespace vov {
namespace {

// Statements both dialects read alike: keywords, names in brackets, quoted text with the
// characters that mean something outside quotes, numbers, named parameters and comments.
const std::string& Script() {
  static const std::string script = [] {
    const char* statements[] = {
        "SELECT a, b, s FROM t WHERE a > 10 AND s LIKE 'ab%' ORDER BY b;\n",
        "UPDATE t SET s = 'it''s; fine -- really', b = b + 1.5e2 WHERE a = :id /* why */;\n",
        "INSERT INTO t (a, b, s) VALUES (42, 3.25, 'C:\\bell.mp3');\n",
        "DELETE FROM t WHERE [a] = :id -- old rows\n;\n",
        "SELECT t.a, count(*) FROM t GROUP BY t.a HAVING count(*) >= 2;\n",
    };
    std::string s;
    for (int i = 0; i < 4000; ++i) {
      for (const char* st : statements) s += st;
    }
    return s;
  }();
  return script;
}

void BM_LexerScript(benchmark::State& state) {
  const std::string& script = Script();
  SQLParams params;
  SQLParam* id = params.AddCreated();
  id->SetName("id");
  id->SetAsInteger(7);
  for (auto _ : state) {
    Lexer lex(script, &params, false);
    benchmark::DoNotOptimize(lex.NumCommands());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()));
}
BENCHMARK(BM_LexerScript)->Unit(benchmark::kMillisecond);

void BM_SqliteCompleteScript(benchmark::State& state) {
  const std::string& script = Script();
  for (auto _ : state) benchmark::DoNotOptimize(sqlite3_complete(script.c_str()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()));
}
BENCHMARK(BM_SqliteCompleteScript)->Unit(benchmark::kMillisecond);

void BM_SqlitePrepareScript(benchmark::State& state) {
  const std::string& script = Script();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t (a INTEGER, b REAL, s TEXT)", nullptr, nullptr, nullptr);
  int64_t statements = 0;
  for (auto _ : state) {
    const char* p = script.c_str();
    const char* end = p + script.size();
    while (p < end) {
      sqlite3_stmt* stmt = nullptr;
      const char* tail = nullptr;
      // -1: the text is read up to its terminator, without a copy of the rest of the script.
      if (sqlite3_prepare_v2(db, p, -1, &stmt, &tail) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        break;
      }
      if (stmt == nullptr && tail == p) break;
      sqlite3_finalize(stmt);
      ++statements;
      p = tail;
    }
  }
  sqlite3_close(db);
  state.counters["statements"] = benchmark::Counter(double(statements), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()));
}
BENCHMARK(BM_SqlitePrepareScript)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vov
