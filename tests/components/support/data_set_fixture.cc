/*
 * Builds the database every dataset test starts from. SetUp creates the file, opens the fixture's
 * component on it, and makes the tables T and R through the engine session behind that component.
 * The helpers make TableDataSet objects on the database name helyi and read columns back by
 * walking from the first record to the last. TearDown destroys the datasets before the component
 * and only then runs the base checks, so nothing still holds the file when they look.
 */
#include "tests/components/support/data_set_fixture.h"

#include "db/sessions/local_session.h"
#include "tests/sessions/support/session_fixture.h"

namespace vov::testing {

namespace {

// Defines R's columns in order, then opens a design-mode cursor that creates the table from those
// definitions with a not-null constraint on ID, adds the unique ascending index BY_ID, and closes.
void CreateMixedTable(LocalSession& session) {
  FieldDefs fields;
  // Only TITLE is given a size, 10; every other field passes 0.
  auto add = [&](const char* name, AdvancedFieldType type, int32_t size) {
    FieldDef* f = fields.AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(type, size);
  };
  add("ID", AdvancedFieldType::Integer, 0);
  add("D", AdvancedFieldType::Date, 0);
  add("TM", AdvancedFieldType::Time, 0);
  add("DT", AdvancedFieldType::DateTime, 0);
  add("AMOUNT", AdvancedFieldType::Double, 0);
  add("OK", AdvancedFieldType::Boolean, 0);
  add("TITLE", AdvancedFieldType::WideString, 10);
  add("NOTE", AdvancedFieldType::Memo, 0);
  add("DATA", AdvancedFieldType::Blob, 0);
  // Offsets are recomputed once every field is in, before the definitions create the table.
  fields.RecalcFieldOffsets();
  IndexDefs indexes;
  ConstraintDefs constraints;
  constraints.AddNotNull()->SetNames("ID", "R", "");
  LocalCursor creator(*session.GetDatabaseData(), session, "R");
  creator.SetDesignMode(true);
  creator.OpenTableByFieldDefs(&fields, &indexes, &constraints);
  IndexDef by_id;
  by_id.SetName("BY_ID");
  by_id.AssignByNames({"ID"}, {"ASC"}, {"CASE"});
  by_id.SetUnique(true);
  creator.AddIndex(by_id);
  creator.CloseTable();
}

}  // namespace

void DataSetTest::SetUp() {
  CreateFile();
  database = Component();
  database->Open();
  TableFixture::Create(Local(*database));
  CreateMixedTable(Local(*database));
}

void DataSetTest::TearDown() {
  // Datasets go first, while the database they work through still exists.
  data_sets.clear();
  database.reset();
  ComponentsTest::TearDown();
}

std::unique_ptr<TableDataSet> DataSetTest::MakeDataSet(const std::string& table,
                                                       const std::string& index) {
  auto data_set = std::make_unique<TableDataSet>();
  data_set->SetName("Table1");
  // "helyi" is the fixture component's database name, so the dataset reaches the already open
  // database.
  data_set->SetDatabaseName("helyi");
  data_set->SetTableName(table);
  data_set->SetIndexName(index);
  return data_set;
}

std::unique_ptr<TableDataSet> DataSetTest::OpenDataSet(const std::string& table,
                                                       const std::string& index) {
  auto data_set = MakeDataSet(table, index);
  data_set->Open();
  return data_set;
}

void DataSetTest::AddNames(const std::vector<std::string>& names) {
  auto data_set = OpenDataSet();
  for (const std::string& name : names) {
    data_set->Append();
    data_set->FieldByName("NAME")->SetValue(QString::fromStdString(name));
    data_set->Post();
  }
}

std::vector<QVariant> DataSetTest::Column(DataSet& data_set, const QString& field) {
  std::vector<QVariant> out;
  // Moves the dataset's own cursor, which ends past the last record.
  for (data_set.First(); !data_set.Eof(); data_set.Next())
    out.push_back(data_set.FieldByName(field)->Value());
  return out;
}

std::vector<std::string> DataSetTest::Names(DataSet& data_set) {
  std::vector<std::string> out;
  // Every NAME value is read as text.
  for (const QVariant& v : Column(data_set, "NAME")) out.push_back(v.toString().toStdString());
  return out;
}

}  // namespace vov::testing
