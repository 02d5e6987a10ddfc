// Scrolling a 10 000-row schedule table "lista" in the order of its index on "ido", from the
// first record to the end, reading every field: through the table component (field objects,
// values as QVariant) and through the engine cursor alone (values as engine variants), to show
// what the component layers cost.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>

#include <QDate>
#include <filesystem>
#include <memory>
#include <string>

#include "db/components/database.h"
#include "db/components/table.h"
#include "db/sessions/local_session.h"

namespace {

// The row count the fill writes; both scroll benchmarks check that each pass saw exactly this many
// rows.
constexpr int kRows = 10000;

// A private folder with a database file holding "lista" (kod, ido, utvonal, vege) of kRows rows,
// and a database component "bench" connected to it; removed at exit.
struct Files {
  // mkdtemp fills in the XXXXXX of the pattern in place, and without a folder the bench cannot go
  // on, so it aborts. The component is created and opened before Fill, because Fill reaches the
  // engine session through this component's handle.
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
    // The component is destroyed before the folder holding its file is removed.
    database.reset();
    std::filesystem::remove_all(folder);
  }
  // A dynamic_cast to a reference throws std::bad_cast when the handle is not a LocalSession.
  vov::LocalSession& Session() { return dynamic_cast<vov::LocalSession&>(*database->Handle()); }
  void Fill() {
    vov::FieldDefs fields;
    auto add = [&](const char* name, vov::AdvancedFieldType type, int32_t size) {
      vov::FieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    };
    add("kod", vov::AdvancedFieldType::AutoIncInteger, 0);
    add("ido", vov::AdvancedFieldType::String, 20);
    add("utvonal", vov::AdvancedFieldType::String, 200);
    add("vege", vov::AdvancedFieldType::String, 1);
    // Offsets are recalculated once, after every field is added and before the definitions are
    // opened as a table.
    fields.RecalcFieldOffsets();
    vov::IndexDefs indexes;
    vov::IndexDef* by_time = indexes.AddCreated();
    by_time->SetName("ido");
    by_time->AssignByNames({"ido"}, {"ASC"}, {"CASE"});
    vov::ConstraintDefs constraints;
    // Opening in design mode with these definitions makes "lista". BM_ScrollThroughEngineCursor
    // later opens the same table with no definitions.
    vov::LocalCursor cursor(*Session().GetDatabaseData(), Session(), "lista");
    cursor.SetDesignMode(true);
    cursor.OpenTableByFieldDefs(&fields, &indexes, &constraints);
    cursor.BeginBatchUpdate();
    for (int i = 0; i < kRows; ++i) {
      cursor.InternalInsert();
      char time[16];
      // Example: i = 25 gives (175 % 24, 325 % 60, 25) = "07:25.25". The times repeat and jump
      // around, so the order of "ido" differs from the order of insertion.
      std::snprintf(time, sizeof time, "%02d:%02d.%02d", (i * 7) % 24, (i * 13) % 60, i % 60);
      vov::Variant ido;
      ido.SetAsAnsiString(time);
      // Field 0, "kod", is an AutoIncInteger and is never set here.
      cursor.SetFieldValue(ido, 1, true);
      vov::Variant path;
      path.SetAsAnsiString("/usr/share/sounds/school/bell " + std::to_string(i) + ".wav");
      cursor.SetFieldValue(path, 2, true);
      vov::Variant vege;
      vege.SetAsAnsiString(i % 3 == 0 ? "I" : "N");
      cursor.SetFieldValue(vege, 3, true);
      cursor.InternalPost(true);
      // A refused row aborts, so a partial table never yields timings.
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

void BM_ScrollThroughTable(benchmark::State& state) {
  // Called only to build the file and the "bench" component, which the table finds by name, before
  // it opens.
  TheFiles();
  vov::Table data_set;
  data_set.SetDatabaseName("bench");
  data_set.SetTableName("lista");
  // With "ido" as the index field, First and Next walk in time order.
  data_set.SetIndexFieldNames("ido");
  data_set.Open();
  int64_t rows = 0;
  for (auto _ : state) {
    for (data_set.First(); !data_set.Eof(); data_set.Next()) {
      for (vov::framework::Field* field : data_set.Fields())
        benchmark::DoNotOptimize(field->Value());
      ++rows;
    }
  }
  // Rows add up over all passes: 3 iterations must give 30 000.
  if (rows != kRows * static_cast<int64_t>(state.iterations())) state.SkipWithError("row count");
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ScrollThroughTable)->Unit(benchmark::kMillisecond);

void BM_ScrollThroughEngineCursor(benchmark::State& state) {
  vov::LocalSession& session = TheFiles().Session();
  vov::LocalCursor cursor(*session.GetDatabaseData(), session, "lista");
  // With no arguments, the cursor opens the table Fill made; the index is chosen after that.
  cursor.OpenTableByFieldDefs();
  cursor.SetIndexName("ido");
  const int fields = cursor.VisibleFieldDefs().DefCount();
  int64_t rows = 0;
  for (auto _ : state) {
    cursor.InternalFirst();
    // A row is counted for each OK that Next returns after InternalFirst, until Next stops
    // returning OK.
    while (cursor.GetRecordBuffer(vov::GetRecordMode::Next) == vov::GetRecordResult::OK) {
      for (int i = 0; i < fields; ++i) {
        vov::Variant value;
        cursor.GetFieldValue(value, i, false);
        benchmark::DoNotOptimize(value);
      }
      ++rows;
    }
  }
  // The cursor outlives the loop and is closed once, after the last pass.
  cursor.CloseTable();
  if (rows != kRows * static_cast<int64_t>(state.iterations())) state.SkipWithError("row count");
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ScrollThroughEngineCursor)->Unit(benchmark::kMillisecond);

}  // namespace
