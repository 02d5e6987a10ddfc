// BLOB streams of a dataset over an engine cursor, and the engine values the SQL processor
// reads, writes and copies through it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QByteArray>

#include "db/components/blob_stream.h"
#include "db/platform/exception.h"
#include "tests/components/support/data_set_fixture.h"

namespace vov::testing {
namespace {

using Strings = std::vector<std::string>;

TEST_F(DataSetTest, BlobStreamsOfOneFieldCloseSeparately) {
  QByteArray value(50000, '\0');
  for (int i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 13 % 251);
  auto data_set = OpenDataSet("R", "BY_ID");
  framework::Field& data = *data_set->FieldByName("DATA");
  EXPECT_EQ(CodeOf([&] { data_set->CreateBlobStream(data, BlobStreamMode::Write); }), 10111);
  data_set->Append();
  data_set->FieldByName("ID")->SetValue(1);
  {
    auto writer = data_set->CreateBlobStream(data, BlobStreamMode::Write);
    writer->WriteBuffer(value.constData(), value.size());
  }
  EXPECT_EQ(data.Value().toByteArray(), value);
  data_set->Post();
  EXPECT_EQ(data.Value().toByteArray(), value);

  auto first = data_set->CreateBlobStream(data, BlobStreamMode::Read);
  auto second = data_set->CreateBlobStream(data, BlobStreamMode::Read);
  ASSERT_EQ(first->Size(), value.size());
  first->SetPosition(100);
  first.reset();
  QByteArray back(value.size(), '\0');
  second->ReadBuffer(back.data(), back.size());
  EXPECT_EQ(back, value);
  second.reset();

  // Writing through the field replaces the value; an edit cancelled keeps the stored one.
  data_set->Edit();
  data.SetValue(QByteArray("short"));
  EXPECT_EQ(data.Value().toByteArray(), QByteArray("short"));
  data_set->Cancel();
  EXPECT_EQ(data.Value().toByteArray(), value);
}

// A provider's transaction holds the database even while the dataset is closed, and lets it go

// when it ends, committed or rolled back.

TEST_F(DataSetTest, EngineValuesAreReadWrittenAndCopied) {
  const QByteArray data(
      "\x00\x01\x02"
      "bell",
      7);
  auto source = OpenDataSet("R", "BY_ID");
  source->Append();
  source->FieldByName("ID")->SetValue(1);
  source->FieldByName("AMOUNT")->SetValue(2.5);
  source->FieldByName("NOTE")->SetValue("memo text");
  source->FieldByName("DATA")->SetValue(data);
  source->Post();
  Variant amount, note, blob;
  source->GetFieldValue(amount, 4, false);
  source->GetFieldValue(note, 7, true);
  source->GetFieldValue(blob, 8, false);
  EXPECT_EQ(amount.AsDouble(), 2.5);
  EXPECT_EQ(note.AsAnsiString(), "memo text");
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(blob.pData()), blob.DataSize()), data);
  Variant missing;
  source->GetFieldValue(missing, 1, false);
  EXPECT_TRUE(missing.IsNull());
  EXPECT_EQ(CodeOf([&] { source->SetFieldValue(amount, 4, false); }), 10007);

  auto dest = OpenDataSet("R", "BY_ID");
  dest->Append();
  Variant id;
  id.SetAsInteger(2);
  dest->SetFieldValue(id, 0, false);
  for (const int32_t field : {4, 7, 8}) source->CopyFieldValue(field, false, field, *dest);
  dest->Post();
  ASSERT_TRUE(dest->Locate("ID", {2}));
  EXPECT_EQ(dest->FieldValues("AMOUNT").toDouble(), 2.5);
  EXPECT_EQ(dest->FieldValues("NOTE").toString(), "memo text");
  EXPECT_EQ(dest->FieldValues("DATA").toByteArray(), data);
}

// A projection reopens the dataset on the same cursor with the fields it shows; one the
// declared fields cannot follow gives every field back and raises.
TEST_F(DataSetTest, ProjectionReopensWithItsFields) {
  AddNames({"b", "a"});
  auto data_set = OpenDataSet();
  LocalCursor* cursor = data_set->Handle();
  data_set->ApplyProjection({"NAME"}, {"NEV"});
  EXPECT_TRUE(data_set->Active());
  EXPECT_EQ(data_set->Handle(), cursor);
  ASSERT_EQ(data_set->Fields().size(), 1u);
  EXPECT_EQ(Column(*data_set, "NEV"), (std::vector<QVariant>{"a", "b"}));
  EXPECT_EQ(CodeOf([&] { data_set->ApplyProjection({"NOSUCH"}, {""}); }), 10323);
  EXPECT_EQ(CodeOf([&] { data_set->ApplyProjection({}, {}); }), 10322);
  EXPECT_EQ(CodeOf([&] { data_set->ApplyProjection({"ID"}, {}); }), 10321);
  EXPECT_EQ(data_set->Fields().size(), 1u);

  auto declared = MakeDataSet();
  declared->DeclareField(framework::FieldKind::String, "Table1NAME", "NAME", 20);
  declared->Open();
  EXPECT_THAT(DatabaseErrorOf([&] { declared->ApplyProjection({"ID"}, {""}); }),
              ::testing::HasSubstr("Field 'NAME' not found"));
  EXPECT_TRUE(declared->Active());
  EXPECT_EQ(Names(*declared), (Strings{"a", "b"}));
  data_set->Close();
  declared->Close();
  EXPECT_EQ(database->RefCount(), 0);
}

}  // namespace
}  // namespace vov::testing
