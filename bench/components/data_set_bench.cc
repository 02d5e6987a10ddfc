// Scrolling a 10 000-row table from the first record to the end, reading every field: through
// the dataset (field objects, values as QVariant) and through the engine cursor alone (values
// as engine variants), to show what the dataset layer costs.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QDate>
#include <filesystem>
#include <memory>
#include <string>

#include "db/components/data_set.h"
#include "db/components/database.h"
#include "db/engine/sessions/local_session.h"

namespace {

constexpr int kRows = 10000;

class BenchDataSet : public vov::DataSet {
 protected:
  std::unique_ptr<vov::LocalCursor> CreateHandle() override {
    vov::LocalSession& session = EngineSession();
    auto cursor = std::make_unique<vov::LocalCursor>(*session.GetDatabaseData(), session, "R");
    cursor->OpenTableByFieldDefs();
    return cursor;
  }
};

// A private folder with a database file holding table R (ID, NAME, AMOUNT, D) of kRows rows,
// and a database component "bench" connected to it; removed at exit.
struct Files {
  Files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vov-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    database = std::make_unique<vov::Database>();
    database->SetDatabaseName("bench");
    database->SetDatabaseFileName(folder + "/bench.vov");
    database->SetMultiUser(true);
    database->CreateDatabase();
    database->Open();
    Fill();
  }
  ~Files() {
    database.reset();
    std::filesystem::remove_all(folder);
  }
  vov::LocalSession& Session() { return dynamic_cast<vov::LocalSession&>(*database->Handle()); }
  void Fill() {
    vov::FieldDefs fields;
    auto add = [&](const char* name, vov::AdvancedFieldType type, int32_t size) {
      vov::FieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    };
    add("ID", vov::AdvancedFieldType::Integer, 0);
    add("NAME", vov::AdvancedFieldType::String, 20);
    add("AMOUNT", vov::AdvancedFieldType::Double, 0);
    add("D", vov::AdvancedFieldType::Date, 0);
    fields.RecalcFieldOffsets();
    vov::IndexDefs indexes;
    vov::ConstraintDefs constraints;
    vov::LocalCursor cursor(*Session().GetDatabaseData(), Session(), "R");
    cursor.SetDesignMode(true);
    cursor.OpenTableByFieldDefs(&fields, &indexes, &constraints);
    cursor.BeginBatchUpdate();
    for (int i = 0; i < kRows; ++i) {
      cursor.InternalInsert();
      vov::Variant v;
      v.SetAsInteger(i);
      cursor.SetFieldValue(v, 0, true);
      vov::Variant name;
      name.SetAsAnsiString("row " + std::to_string(i));
      cursor.SetFieldValue(name, 1, true);
      vov::Variant amount;
      amount.SetAsDouble(i * 1.25);
      cursor.SetFieldValue(amount, 2, true);
      vov::Variant day;
      day.SetAsVOVDate(739000 + i % 365);
      cursor.SetFieldValue(day, 3, true);
      cursor.InternalPost(true);
      if (cursor.ErrorCode() != 0) std::abort();
    }
    cursor.EndBatchUpdate();
    cursor.CloseTable();
  }
  std::string folder;
  std::unique_ptr<vov::Database> database;
};

Files& TheFiles() {
  static Files files;
  return files;
}

void BM_ScrollThroughDataSet(benchmark::State& state) {
  TheFiles();
  BenchDataSet data_set;
  data_set.SetDatabaseName("bench");
  data_set.Open();
  int64_t rows = 0;
  for (auto _ : state) {
    for (data_set.First(); !data_set.Eof(); data_set.Next()) {
      for (vov::framework::Field* field : data_set.Fields())
        benchmark::DoNotOptimize(field->Value());
      ++rows;
    }
  }
  if (rows != kRows * static_cast<int64_t>(state.iterations())) state.SkipWithError("row count");
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ScrollThroughDataSet)->Unit(benchmark::kMillisecond);

void BM_ScrollThroughEngineCursor(benchmark::State& state) {
  vov::LocalSession& session = TheFiles().Session();
  vov::LocalCursor cursor(*session.GetDatabaseData(), session, "R");
  cursor.OpenTableByFieldDefs();
  const int fields = cursor.VisibleFieldDefs().DefCount();
  int64_t rows = 0;
  for (auto _ : state) {
    cursor.InternalFirst();
    while (cursor.GetRecordBuffer(vov::GetRecordMode::Next) == vov::GetRecordResult::OK) {
      for (int i = 0; i < fields; ++i) {
        vov::Variant value;
        cursor.GetFieldValue(value, i, false);
        benchmark::DoNotOptimize(value);
      }
      ++rows;
    }
  }
  cursor.CloseTable();
  if (rows != kRows * static_cast<int64_t>(state.iterations())) state.SkipWithError("row count");
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ScrollThroughEngineCursor)->Unit(benchmark::kMillisecond);

}  // namespace
