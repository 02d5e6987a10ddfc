// Importing CSV rows into a new table of a database file, as `vov import` does (the text split
// into records, every record appended through the table component, all in one transaction),
// against SQLite reading the same text into a file with one prepared INSERT in one
// transaction. VOV_BENCH_IMPORT_ROWS sets the rows (default 20 000; 1 000 000 by hand).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <QString>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "db/components/database.h"
#include "db/components/table.h"

namespace {

int Rows() {
  const char* text = std::getenv("VOV_BENCH_IMPORT_ROWS");
  const int rows = text != nullptr ? std::atoi(text) : 0;
  return rows > 0 ? rows : 20000;
}

// id, name, price, note: a number, a short text, a decimal and a longer text.
const std::string& CsvText() {
  static const std::string text = [] {
    std::string out = "id,name,price,note\n";
    const int rows = Rows();
    out.reserve(static_cast<size_t>(rows) * 48);
    char line[128];
    for (int i = 1; i <= rows; ++i) {
      std::snprintf(line, sizeof line, "%d,name %d,%d.%02d,a note about row %d\n", i, i % 977,
                    i % 1000, i % 100, i);
      out += line;
    }
    return out;
  }();
  return text;
}

// Splits the next line of `text` at commas (the bench's rows hold no quotes).
bool NextRecord(const std::string& text, size_t& pos, std::vector<std::string_view>& fields) {
  fields.clear();
  if (pos >= text.size()) return false;
  size_t start = pos;
  for (;; ++pos) {
    if (pos == text.size() || text[pos] == '\n' || text[pos] == ',') {
      fields.emplace_back(text.data() + start, pos - start);
      if (pos == text.size() || text[pos] == '\n') break;
      start = pos + 1;
    }
  }
  ++pos;
  return true;
}

using vov::bench::Folder;

void BM_VovImportCsv(benchmark::State& state) {
  const std::string& text = CsvText();
  Folder folder;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = folder.path + "/import" + std::to_string(run++) + ".vov";
    vov::Database database;
    database.SetDatabaseName("bench");
    database.SetDatabaseFileName(file);
    database.SetMultiUser(true);
    database.CreateDatabase();
    database.Open();
    state.ResumeTiming();
    vov::Table table;
    table.SetDatabaseName("bench");
    table.SetTableName("items");
    vov::AdvFieldDefs& defs = table.AdvancedFieldDefs();
    defs.Add("id", vov::AdvancedFieldType::Integer);
    defs.Add("name", vov::AdvancedFieldType::String, 20);
    defs.Add("price", vov::AdvancedFieldType::Double);
    defs.Add("note", vov::AdvancedFieldType::String, 40);
    table.CreateTable();
    table.Open();
    std::vector<vov::framework::Field*> fields = table.Fields();
    size_t pos = 0;
    std::vector<std::string_view> record;
    NextRecord(text, pos, record);  // the header
    database.StartTransaction();
    while (NextRecord(text, pos, record)) {
      table.Append();
      for (size_t i = 0; i < fields.size(); ++i)
        fields[i]->SetAsString(QString::fromUtf8(record[i].data(), static_cast<qsizetype>(record[i].size())));
      table.Post();
    }
    database.Commit(true);
    table.Close();
    state.PauseTiming();
    database.Close();
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * Rows());
}
BENCHMARK(BM_VovImportCsv)->Unit(benchmark::kMillisecond);

void BM_SQLiteImportCsv(benchmark::State& state) {
  const std::string& text = CsvText();
  Folder folder;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = folder.path + "/import" + std::to_string(run++) + ".db";
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr,
                 nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "CREATE TABLE items (id INTEGER, name TEXT, price REAL, note TEXT)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO items VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    size_t pos = 0;
    std::vector<std::string_view> record;
    NextRecord(text, pos, record);
    while (NextRecord(text, pos, record)) {
      // Values go in as text with the columns' affinity converting them, as .import does.
      for (int i = 0; i < 4; ++i)
        sqlite3_bind_text(insert, i + 1, record[static_cast<size_t>(i)].data(),
                          static_cast<int>(record[static_cast<size_t>(i)].size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    state.PauseTiming();
    sqlite3_close(db);
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * Rows());
}
BENCHMARK(BM_SQLiteImportCsv)->Unit(benchmark::kMillisecond);

}  // namespace
