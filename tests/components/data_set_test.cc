// The dataset over an engine cursor on a real database file: closed datasets, navigation and
// editing, field values of every kind, bookmarks, provider transactions and the texts of the
// cursor's refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "db/components/blob_stream.h"
#include "db/components/cursor_error_text.h"
#include "db/framework/data_source.h"
#include "db/platform/exception.h"
#include "tests/components/support/data_set_fixture.h"

namespace vov::testing {
namespace {

using Strings = std::vector<std::string>;

// A dataset that was never opened reports zero records and an invalid value for a declared field.
// After Open has read the row, Close must bring both back to that state and drop the cursor handle
// and the database it held.
TEST_F(DataSetTest, ClosedDataSetReadsNullAndCountsZero) {
  auto data_set = MakeDataSet();
  framework::Field* name =
      data_set->DeclareField(framework::FieldKind::String, "Table1NAME", "NAME", 20);
  EXPECT_EQ(data_set->RecordCount(), 0);
  EXPECT_FALSE(name->Value().isValid());
  AddNames({"a"});
  data_set->Open();
  EXPECT_EQ(name->Value().toString(), "a");
  data_set->Close();
  EXPECT_EQ(data_set->RecordCount(), 0);
  EXPECT_FALSE(name->Value().isValid());
  EXPECT_EQ(data_set->Handle(), nullptr);
  EXPECT_EQ(data_set->GetDatabase(), nullptr);
}

// Closing the database component closes its datasets first; so does destroying it.
TEST_F(DataSetTest, DatabaseClosingClosesItsDataSets) {
  AddNames({"a"});
  auto first = OpenDataSet();
  // This second dataset is on table R in BY_ID order, so the component holds two datasets at once.
  auto second = OpenDataSet("R", "BY_ID");
  EXPECT_EQ(database->DataSetCount(), 2);
  // Closing the component detaches its datasets as well as closing them, so the component's count
  // falls to zero.
  database->Close();
  EXPECT_FALSE(first->Active());
  EXPECT_FALSE(second->Active());
  EXPECT_EQ(first->GetDatabase(), nullptr);
  EXPECT_EQ(database->DataSetCount(), 0);
  // A dataset whose database was closed can open again; it attaches anew and reads the file.
  first->Open();
  EXPECT_EQ(Names(*first), Strings{"a"});
  // Destroying the component closes the reopened dataset and clears its database pointer, just as
  // Close did.
  database.reset();
  EXPECT_FALSE(first->Active());
  EXPECT_EQ(first->GetDatabase(), nullptr);
}

// A blank database name and an unknown table both make Open throw, and neither leaves a reference
// on the database. An unknown index still opens, and only that open dataset counts until it
// closes.
TEST_F(DataSetTest, OpeningFailuresLeaveTheDatabaseUnheld) {
  auto blank = MakeDataSet();
  blank->SetDatabaseName("");
  EXPECT_EQ(DatabaseErrorOf([&] { blank->Open(); }), "Table1: DatabaseName property is blank");
  auto missing = MakeDataSet("NOSUCH", "");
  // The engine's refusal of a missing table arrives as code 10028, and the dataset is left neither
  // active nor attached.
  EXPECT_EQ(CodeOf([&] { missing->Open(); }), 10028);
  EXPECT_FALSE(missing->Active());
  EXPECT_EQ(missing->GetDatabase(), nullptr);
  auto bad_index = MakeDataSet("T", "NOSUCH");
  bad_index->Open();  // the cursor keeps its stored order for a name it does not know
  EXPECT_EQ(bad_index->IndexFieldCount(), 0);
  // The count is 1, not 3: the two failed opens added nothing, and only bad_index holds the
  // database.
  EXPECT_EQ(database->RefCount(), 1);
  bad_index->Close();
  EXPECT_EQ(database->RefCount(), 0);
}

TEST_F(DataSetTest, NavigatesAndEditsADiskTable) {
  AddNames({"delta", "alpha", "charlie", "bravo"});
  auto data_set = OpenDataSet();
  EXPECT_EQ(data_set->RecordCount(), 4);
  // The default OpenDataSet order is by NAME, so the names come back sorted while the IDs keep
  // append order.
  EXPECT_EQ(Names(*data_set), (Strings{"alpha", "bravo", "charlie", "delta"}));
  // Numbers were handed out in the order of the appends.
  EXPECT_EQ(Column(*data_set, "ID"), (std::vector<QVariant>{2, 4, 3, 1}));

  // RecNo counts from 1 in the current index order, so Last gives 4 for four records.
  data_set->Last();
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "delta");
  EXPECT_EQ(data_set->RecNo(), 4);
  data_set->Prior();
  data_set->Prior();
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "bravo");
  EXPECT_EQ(data_set->RecNo(), 2);
  // From bravo (2), the first Prior reaches alpha. The second tries to step before it, which sets
  // Bof and leaves alpha current.
  data_set->Prior();
  data_set->Prior();
  EXPECT_TRUE(data_set->Bof());
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "alpha");
  // SetRecNo goes by position in the current order: position 3 of alpha, bravo, charlie, delta is
  // charlie.
  data_set->SetRecNo(3);
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "charlie");

  data_set->Edit();
  data_set->FieldByName("NAME")->SetValue("aaron");
  // Until Post, OldValue still gives the stored value; after Post the stored value is the new one.
  EXPECT_EQ(data_set->OldValue(*data_set->FieldByName("NAME")).toString(), "charlie");
  data_set->Post();
  EXPECT_EQ(data_set->OldValue(*data_set->FieldByName("NAME")).toString(), "aaron");
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "aaron");
  // The edited record keeps its engine number 3 and stays current after the post.
  EXPECT_EQ(data_set->FieldValues("ID").toInt(), 3);
  // The order is now aaron, alpha, bravo, delta, so Last is delta, and deleting it makes the new
  // last record, bravo, current.
  data_set->Last();
  data_set->Delete();
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "bravo");

  data_set->Insert();
  // A record being inserted has no place in the order yet, so RecNo is -1. Cancel drops it and the
  // count stays at 3.
  EXPECT_EQ(data_set->RecNo(), -1);
  data_set->FieldByName("NAME")->SetValue("zulu");
  data_set->Cancel();
  EXPECT_EQ(data_set->RecordCount(), 3);

  // A dataset opened afresh reads what the file holds.
  data_set->Close();
  auto again = OpenDataSet("T", "BY_ID");
  // In ID order the rows are 2 alpha, 3 aaron, 4 bravo: the edit kept ID 3, and delta with ID 1 is
  // gone.
  EXPECT_EQ(Names(*again), (Strings{"alpha", "aaron", "bravo"}));
  EXPECT_EQ(Column(*again, "ID"), (std::vector<QVariant>{2, 3, 4}));
  // A browsing dataset refuses a field write, and the message begins with the dataset's name.
  EXPECT_EQ(DatabaseErrorOf([&] { again->FieldByName("NAME")->SetValue("x"); }),
            "Table1: Dataset not in edit or insert mode");
}

// A control showing several rows: the ring holds more records than one, rows other than the
// current one are read for display, and editing in the middle of the ring keeps it in order.
TEST_F(DataSetTest, RingOfSeveralRecordsFollowsTheCursor) {
  AddNames({"a", "b", "c", "d", "e", "f", "g"});
  auto data_set = OpenDataSet();
  framework::DataSource source(data_set.get());
  framework::DataLink link;
  link.SetDataSource(&source);
  // With four buffers asked for by the link, the dataset keeps a ring of four records instead of
  // one.
  link.SetBufferCount(4);
  EXPECT_EQ(Names(*data_set), (Strings{"a", "b", "c", "d", "e", "f", "g"}));
  // From record 5, rows 1 to 7 come back as a to g. The row number is therefore a position in the
  // table, and rows outside the ring are fetched for display too.
  data_set->SetRecNo(5);
  Strings shown;
  for (int row = 1; row <= 7; ++row) {
    ASSERT_TRUE(data_set->WithDisplayRecord(
        row, [&] { shown.push_back(data_set->FieldValues("NAME").toString().toStdString()); }));
  }
  EXPECT_EQ(shown, (Strings{"a", "b", "c", "d", "e", "f", "g"}));
  // Reading rows for display leaves the current record where it was.
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "e");
  data_set->Edit();
  // "a0" sorts between a and b, so the post moves the record from position 5 to position 2 in the
  // middle of the ring.
  data_set->FieldByName("NAME")->SetValue("a0");
  data_set->Post();
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "a0");
  // Next from a0 gives b, which shows the cursor followed the record to its new place.
  data_set->Next();
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "b");
  data_set->Insert();
  data_set->FieldByName("NAME")->SetValue("bb");
  data_set->Post();
  // After "bb" is posted the order is a, a0, b, bb, c, d, f, g with bb current, so three steps
  // forward reach f.
  data_set->MoveBy(3);
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "f");
  // From f at position 7, only six steps back are possible; MoveBy stops at a and returns the
  // distance actually moved, -6.
  EXPECT_EQ(data_set->MoveBy(-10), -6);
  EXPECT_EQ(Names(*data_set), (Strings{"a", "a0", "b", "bb", "c", "d", "f", "g"}));
  link.SetDataSource(nullptr);
}

TEST_F(DataSetTest, EmptyTableFillsAndEmptiesAgain) {
  auto data_set = OpenDataSet();
  // An empty table is at both ends at once, reads no values and gives an empty bookmark.
  EXPECT_TRUE(data_set->Bof());
  EXPECT_TRUE(data_set->Eof());
  EXPECT_TRUE(data_set->IsEmpty());
  EXPECT_FALSE(data_set->FieldValues("NAME").isValid());
  EXPECT_TRUE(data_set->GetBookmark().isEmpty());
  data_set->Insert();
  data_set->FieldByName("NAME")->SetValue("first");
  data_set->Post();
  EXPECT_EQ(data_set->RecordCount(), 1);
  // The first record posted into the empty table is numbered 1 by the engine.
  EXPECT_EQ(data_set->FieldValues("ID").toInt(), 1);
  data_set->Delete();
  EXPECT_TRUE(data_set->IsEmpty());
  EXPECT_EQ(data_set->RecordCount(), 0);
  // After the last record is deleted, the dataset is again empty and reads no value.
  EXPECT_FALSE(data_set->FieldValues("NAME").isValid());
  data_set->Edit();  // nothing to edit: a new record
  EXPECT_EQ(data_set->State(), framework::DataSetState::Insert);
  data_set->FieldByName("NAME")->SetValue("second");
  data_set->Post();
  EXPECT_EQ(Names(*data_set), Strings{"second"});
}

TEST_F(DataSetTest, ReadOnlyDataSetRefusesChanges) {
  AddNames({"a"});
  auto data_set = MakeDataSet();
  // ReadOnly is set before Open.
  data_set->SetReadOnly(true);
  data_set->Open();
  // Edit and Append are both refused with a read-only message, and the dataset stays in Browse.
  EXPECT_THAT(DatabaseErrorOf([&] { data_set->Edit(); }), ::testing::HasSubstr("read-only"));
  EXPECT_THAT(DatabaseErrorOf([&] { data_set->Append(); }), ::testing::HasSubstr("read-only"));
  EXPECT_EQ(data_set->State(), framework::DataSetState::Browse);
  // Opening a write stream on a field is refused as well, with code 10107, and the row stays as
  // stored.
  EXPECT_EQ(CodeOf([&] {
              data_set->CreateBlobStream(*data_set->FieldByName("NAME"), BlobStreamMode::Write);
            }),
            10107);
  EXPECT_EQ(Names(*data_set), Strings{"a"});
}

// Every kind of value comes back as written, through the file; dates at the ends of the

// calendar and times to the millisecond.

TEST_F(DataSetTest, ValuesRoundTripThroughTheFile) {
  struct Row {
    QDate date;
    QTime time;
    QDateTime date_time;
    double amount;
    bool ok;
    QString title;
    QString note;
  };
  // The rows cover the first and last days the calendar allows, a day at 1899-12-30, times at 1 ms
  // from either end of the day, a huge double, non-ASCII and multi-line text, and a memo of 3000
  // characters.
  const std::vector<Row> rows = {
      {QDate(1, 1, 1), QTime(0, 0), QDateTime(QDate(1, 1, 1), QTime(0, 0)), 0.0, false, "", ""},
      {QDate(1899, 12, 30), QTime(12, 34, 56, 789),
       QDateTime(QDate(1899, 12, 30), QTime(23, 59, 59, 999)), -1.5, true, "árvíz", "harang"},
      {QDate(2026, 12, 13), QTime(23, 59, 59, 999),
       QDateTime(QDate(2026, 2, 28), QTime(7, 45, 0, 1)), 1e300, true, "€uro", "több\nsor"},
      {QDate(9999, 12, 31), QTime(0, 0, 0, 1), QDateTime(QDate(9999, 12, 31), QTime(12, 0)), 3.25,
       false, "0123456789", QString(3000, 'x')},
  };
  {
    // This dataset closes at the end of the block, so the reads below come from a fresh dataset
    // reading the file.
    auto data_set = OpenDataSet("R", "BY_ID");
    for (size_t i = 0; i < rows.size(); ++i) {
      data_set->Append();
      // The ID is the row's index, so BY_ID order returns the rows in vector order, with ID 99
      // last.
      data_set->FieldByName("ID")->SetValue(static_cast<int>(i));
      data_set->FieldByName("D")->SetValue(rows[i].date);
      data_set->FieldByName("TM")->SetValue(rows[i].time);
      data_set->FieldByName("DT")->SetValue(rows[i].date_time);
      data_set->FieldByName("AMOUNT")->SetValue(rows[i].amount);
      data_set->FieldByName("OK")->SetValue(rows[i].ok);
      data_set->FieldByName("TITLE")->SetValue(rows[i].title);
      data_set->FieldByName("NOTE")->SetValue(rows[i].note);
      data_set->Post();
    }
    // One more with every value null.
    data_set->Append();
    data_set->FieldByName("ID")->SetValue(99);
    data_set->Post();
  }
  auto data_set = OpenDataSet("R", "BY_ID");
  // The field kinds come from the file's column types: TITLE reads as WideString and NOTE as Memo.
  EXPECT_EQ(data_set->FieldByName("D")->DataType(), framework::FieldKind::Date);
  EXPECT_EQ(data_set->FieldByName("TM")->DataType(), framework::FieldKind::Time);
  EXPECT_EQ(data_set->FieldByName("DT")->DataType(), framework::FieldKind::DateTime);
  EXPECT_EQ(data_set->FieldByName("TITLE")->DataType(), framework::FieldKind::WideString);
  EXPECT_EQ(data_set->FieldByName("NOTE")->DataType(), framework::FieldKind::Memo);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(data_set->Eof());
    EXPECT_EQ(data_set->FieldValues("D").toDate(), rows[i].date);
    EXPECT_EQ(data_set->FieldValues("TM").toTime(), rows[i].time);
    EXPECT_EQ(data_set->FieldValues("DT").toDateTime(), rows[i].date_time);
    EXPECT_EQ(data_set->FieldValues("AMOUNT").toDouble(), rows[i].amount);
    EXPECT_EQ(data_set->FieldValues("OK").toBool(), rows[i].ok);
    // An empty text is stored as no value.
    EXPECT_EQ(data_set->FieldValues("TITLE").toString(), rows[i].title);
    EXPECT_EQ(data_set->FieldValues("NOTE").toString(), rows[i].note);
    data_set->Next();
  }
  // After four Next calls the row with ID 99 is current; every field other than ID reads null
  // there, including DATA, which no row wrote.
  for (const char* field : {"D", "TM", "DT", "AMOUNT", "OK", "TITLE", "NOTE", "DATA"})
    EXPECT_TRUE(data_set->FieldByName(field)->IsNull()) << field;
}

// A not-null constraint makes its field required; the engine refuses a record without it with

// the constraint's text, and the record stays for mending.

TEST_F(DataSetTest, NotNullColumnsAreRequired) {
  auto data_set = OpenDataSet("R", "BY_ID");
  // The not-null ID of R is required, while D is not.
  EXPECT_TRUE(data_set->FieldByName("ID")->Required());
  EXPECT_FALSE(data_set->FieldByName("D")->Required());
  auto names = OpenDataSet();
  EXPECT_FALSE(names->FieldByName("ID")->Required());  // auto-increment: filled at post
  // Only D is set, so the post must fail on the missing ID.
  data_set->Append();
  data_set->FieldByName("D")->SetValue(QDate(2026, 1, 2));
  try {
    data_set->Post();
    ADD_FAILURE() << "posted a record without ID";
  } catch (const EngineError& e) {
    // The engine's code -8 has no fixed text; CursorErrorText passes on the constraint's own
    // message, which names the field.
    EXPECT_EQ(e.ErrorCode(), -8);
    EXPECT_THAT(e.what(), ::testing::HasSubstr("ID"));
  }
  // The refused post leaves the record in Insert with its values, so setting ID and posting again
  // succeeds.
  EXPECT_EQ(data_set->State(), framework::DataSetState::Insert);
  data_set->FieldByName("ID")->SetValue(7);
  data_set->Post();
  EXPECT_EQ(data_set->RecordCount(), 1);
}

TEST_F(DataSetTest, BookmarksReturnCompareAndGoStale) {
  AddNames({"a", "b", "c"});
  auto data_set = OpenDataSet();
  data_set->Next();
  // A bookmark is six bytes here.
  const QByteArray b = data_set->GetBookmark();
  ASSERT_EQ(b.size(), 6);
  data_set->Last();
  const QByteArray c = data_set->GetBookmark();
  data_set->GotoBookmark(b);
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "b");
  // Bookmarks compare in record order: b comes before c. Two empty bookmarks are equal, and an
  // empty one sorts after any real one.
  EXPECT_EQ(data_set->CompareBookmarks(b, c), -1);
  EXPECT_EQ(data_set->CompareBookmarks(c, b), 1);
  EXPECT_EQ(data_set->CompareBookmarks(b, b), 0);
  EXPECT_EQ(data_set->CompareBookmarks({}, {}), 0);
  EXPECT_EQ(data_set->CompareBookmarks({}, b), 1);
  EXPECT_EQ(data_set->CompareBookmarks(b, {}), -1);
  EXPECT_TRUE(data_set->BookmarkValid(c));
  data_set->Delete();  // b
  EXPECT_EQ(data_set->RecordCount(), 2);
  // Once its record is deleted, b is invalid.
  EXPECT_FALSE(data_set->BookmarkValid(b));
  EXPECT_EQ(CodeOf([&] { data_set->GotoBookmark(b); }), 10026);  // "Cannot retrieve record"
  EXPECT_TRUE(data_set->BookmarkValid(c));
  // Asking left the visible record where it was.
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "c");
  // Prior from c gives a, since b is gone.
  data_set->Prior();
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "a");
  // Bookmarks of no record are not valid and going to one is refused; the dataset stays usable.
  for (const QByteArray& junk :
       {QByteArray("\xff\xff\xff\x7f\x01\x00", 6), QByteArray("\x00\x00\x00\x00\x00\x00", 6)}) {
    // For each six-byte value that names no record, BookmarkValid is false and GotoBookmark
    // throws; First still works afterwards.
    EXPECT_FALSE(data_set->BookmarkValid(junk));
    EXPECT_THROW(data_set->GotoBookmark(junk), std::exception);
    data_set->First();
    EXPECT_EQ(data_set->FieldValues("NAME").toString(), "a");
  }
  // A bookmark shorter than six bytes is not valid either.
  EXPECT_FALSE(data_set->BookmarkValid(QByteArray("\x05\x00", 2)));
}

// Two readers of one BLOB field: destroying one stream leaves the other reading its value.

TEST_F(DataSetTest, ProviderTransactionsCommitOrRollBack) {
  AddNames({"a"});
  auto data_set = OpenDataSet();
  EXPECT_FALSE(data_set->ProviderInTransaction());
  // The first pass rolls back and the second commits, so "b" survives only once.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    data_set->ProviderStartTransaction();
    EXPECT_TRUE(data_set->ProviderInTransaction());
    data_set->Append();
    data_set->FieldByName("NAME")->SetValue("b");
    data_set->Post();
    data_set->ProviderEndTransaction(commit);
    EXPECT_FALSE(data_set->ProviderInTransaction());
    // Refresh rereads the file, so a rolled-back append no longer shows.
    data_set->Refresh();
    EXPECT_EQ(Names(*data_set), commit ? (Strings{"a", "b"}) : Strings{"a"});
  }
  // The dataset lists exactly one database name.
  EXPECT_EQ(data_set->GetDatabaseNameList(), Strings{"helyi"});
  // A transaction is started and then the dataset closes.
  data_set->ProviderStartTransaction();
  data_set->Close();
  // Although the dataset has closed, it still holds its database because the transaction is still
  // open.
  EXPECT_NE(data_set->GetDatabase(), nullptr);
  EXPECT_FALSE(data_set->ProviderInTransaction());  // no cursor
  // Ending the transaction, here by rolling back, releases the database, and the reference count
  // returns to zero.
  data_set->ProviderEndTransaction(false);
  EXPECT_EQ(data_set->GetDatabase(), nullptr);
  EXPECT_EQ(database->RefCount(), 0);
}

// The SQL processor's access: engine values read, written and copied between datasets, BLOB

// values whole, by visible or by table field number.

TEST(CursorErrorTextTest, EveryRefusalHasItsText) {
  struct Case {
    int32_t code;
    const char* message;
  };
  // Codes -1 to -13 each have a fixed text except -8, which gives back the text supplied. Code
  // -14, past the last of them, gives an empty string.
  for (const Case& k :
       std::vector<Case>{{-1, "Error adding record"},
                         {-2, "Error updating record"},
                         {-3, "Error deleting record"},
                         {-4, "Error updating record - record was modified by other process"},
                         {-5, "Error deleting record - record was modified by other process"},
                         {-6, "Error updating record - record was deleted by other process"},
                         {-7, "Error deleting record - record was deleted by other process"},
                         {-8, "supplied"},
                         {-9, "Cannot update record in temporary mode"},
                         {-10, "Cannot delete record in temporary mode"},
                         {-11, "Cannot cancel operation in temporary mode"},
                         {-12, "Record is locked"},
                         {-13, "Table is locked"},
                         {-14, ""}}) {
    EXPECT_EQ(CursorErrorText(k.code, "supplied"), k.message) << k.code;
  }
}

}  // namespace
}  // namespace vov::testing
