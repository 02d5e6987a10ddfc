// Compacting a database file into a new one (every table copied record by record, the new file
// flushed), against copying the same file byte for byte and flushing the copy, which is the
// least any rebuild must do. VOV_BENCH_COMPACT_MIB sets the database's size (default 100).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_folder.h"
#include "db/components/database.h"
#include "db/components/table.h"

namespace {

int64_t Mebibytes() {
  const char* text = std::getenv("VOV_BENCH_COMPACT_MIB");
  const int64_t mib = text != nullptr ? std::atoll(text) : 0;
  return mib > 0 ? mib : 100;
}

using vov::bench::Folder;

// One database of about the asked size, shared by both benchmarks: rows of a number, a short
// text and a 16 KiB BLOB, with the text indexed, written in one transaction.
const std::string& SourceFile() {
  static Folder folder;
  static const std::string file = [] {
    const std::string path = folder.path + "/source.vov";
    vov::Database database;
    database.SetDatabaseName("source");
    database.SetDatabaseFileName(path);
    database.CreateDatabase();
    database.Open();
    vov::Table table;
    table.SetDatabaseName("source");
    table.SetTableName("items");
    vov::AdvFieldDefs& defs = table.AdvancedFieldDefs();
    defs.Add("id", vov::AdvancedFieldType::Integer);
    defs.Add("name", vov::AdvancedFieldType::String, 40);
    defs.Add("data", vov::AdvancedFieldType::Blob);
    table.CreateTable();
    table.Open();
    QByteArray blob(16 * 1024, '\0');
    const int64_t rows = Mebibytes() * 1024 * 1024 / (blob.size() + 64);
    database.StartTransaction();
    for (int64_t i = 0; i < rows; ++i) {
      for (qsizetype b = 0; b < blob.size(); ++b) blob[b] = static_cast<char>((i * 31 + b * 7) % 251);
      table.Append();
      table.Fields()[0]->SetAsString(QString::number(i));
      table.Fields()[1]->SetAsString(QStringLiteral("item %1").arg(i % 5003));
      table.Fields()[2]->SetValue(QVariant(blob));
      table.Post();
    }
    database.Commit(true);
    table.Close();
    database.Close();
    return path;
  }();
  return file;
}

void BM_CompactDatabase(benchmark::State& state) {
  const std::string& source = SourceFile();
  Folder folder;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = folder.path + "/compact" + std::to_string(run++) + ".vov";
    vov::Database database;
    database.SetDatabaseName("compact");
    database.SetDatabaseFileName(source);
    state.ResumeTiming();
    database.CompactDatabase(target);
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(source)));
}
BENCHMARK(BM_CompactDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

// What `cp FILE NEW && sync NEW` does: every byte read and written, the copy flushed.
void BM_CopyFileAndFlush(benchmark::State& state) {
  const std::string& source = SourceFile();
  Folder folder;
  int run = 0;
  for (auto _ : state) {
    const std::string target = folder.path + "/copy" + std::to_string(run++) + ".vov";
    std::filesystem::copy_file(source, target);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::fdatasync(fd) != 0) std::abort();
    ::close(fd);
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(source)));
}
BENCHMARK(BM_CopyFileAndFlush)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
