// Insert, edit, post, cancel and delete: where rows land, where the cursor rests, and errors.
#include <gtest/gtest.h>

#include <functional>

#include "tests/framework/support/schedule_fixture.h"

namespace vov::framework::testing {
namespace {

// Passes only if action throws a DatabaseError whose text equals message exactly. A normal return
// is reported as a failure, and any other exception type propagates out of this helper.
void ExpectDatabaseError(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "expected \"" << message << "\"";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// Describes one operation on the three-row table kStart. start_rec_no is the 1-based row the
// cursor is on beforehand.
struct PlacementCase {
  const char* name;
  int start_rec_no;
  std::function<void(DataSet&)> operation;
  int rec_no;          // where the cursor rests afterwards, -1 none
  const char* ido;     // the value it reads there
  QStringList stored;  // the table afterwards
};

// For example, the first case starts on row 2 (10:00.00) and inserts 11:00.00. That row sorts
// between 10 and 12, so the cursor ends on row 3.
TEST(Editing, CursorRestsWhereTheOperationLeftIt) {
  const QStringList kStart = {"08:00.00", "10:00.00", "12:00.00"};
  // Every case starts from a fresh table holding kStart, so no case depends on another.
  const PlacementCase cases[] = {
      {"insert lands at its sorted place",
       1,
       [](DataSet& t) {
         t.Insert();
         t.SetFieldValues("ido", "11:00.00");
         t.Post();
       },
       3,
       "11:00.00",
       {"08:00.00", "10:00.00", "11:00.00", "12:00.00"}},
      {"append lands at its sorted place",
       3,
       [](DataSet& t) {
         t.Append();
         t.SetFieldValues("ido", "07:00.00");
         t.Post();
       },
       1,
       "07:00.00",
       {"07:00.00", "08:00.00", "10:00.00", "12:00.00"}},
      {"edit moves the row",
       1,
       [](DataSet& t) {
         // Row 1 (08:00.00) becomes 13:00.00, so it moves to the end and the old value is gone
         // from the table.
         t.Edit();
         t.SetFieldValues("ido", "13:00.00");
         t.Post();
       },
       3,
       "13:00.00",
       {"10:00.00", "12:00.00", "13:00.00"}},
      {"cancelled insert returns to the row", 2,
       [](DataSet& t) {
         t.Insert();
         t.SetFieldValues("ido", "09:00.00");
         t.Cancel();
       },
       2, "10:00.00", kStart},
      {"cancelled append returns to the last row", 1,
       [](DataSet& t) {
         // An empty append is cancelled from row 1, and the cursor ends on the last row rather
         // than on the starting row.
         t.Append();
         t.Cancel();
       },
       3, "12:00.00", kStart},
      {"cancelled edit restores the values", 2,
       [](DataSet& t) {
         t.Edit();
         t.SetFieldValues("ido", "09:00.00");
         t.Cancel();
       },
       2, "10:00.00", kStart},
      {"delete moves to the next row",
       2,
       [](DataSet& t) { t.Delete(); },
       2,
       "12:00.00",
       {"08:00.00", "12:00.00"}},
      {"delete of the last row moves to the new last",
       3,
       [](DataSet& t) { t.Delete(); },
       2,
       "10:00.00",
       {"08:00.00", "10:00.00"}},
      {"delete in insert state cancels the insert", 2,
       [](DataSet& t) {
         t.Insert();
         // Delete while inserting discards the unsaved row instead of deleting a stored one, so
         // the table is unchanged.
         t.Delete();
       },
       2, "10:00.00", kStart},
      {"post in browse does nothing", 2, [](DataSet& t) { t.Post(); }, 2, "10:00.00", kStart},
      {"CheckBrowseMode posts a modified edit",
       1,
       [](DataSet& t) {
         t.Edit();
         t.SetFieldValues("ido", "11:00.00");
         // 08:00.00 becomes 11:00.00 and is posted, which moves it to position 2 between 10:00.00
         // and 12:00.00.
         t.CheckBrowseMode();
       },
       2,
       "11:00.00",
       {"10:00.00", "11:00.00", "12:00.00"}},
  };
  // Each case runs with both values passed to BufferingLink, so the expected results must not
  // depend on that value.
  for (int ring : {1, 4}) {
    for (const PlacementCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", ring " << ring);
      MemoryDataSet table;
      DefineSchedule(table);
      table.Open();
      // The link is created before the rows are added, so it stays attached through every change
      // the case makes.
      BufferingLink buffering(table, ring);
      AddRows(table, kStart);
      table.SetRecNo(c.start_rec_no);
      c.operation(table);
      // Every listed operation, including the cancels and the delete, must leave the table in
      // Browse.
      EXPECT_EQ(table.State(), DataSetState::Browse);
      EXPECT_EQ(table.RecNo(), c.rec_no);
      EXPECT_EQ(table.FieldValues("ido").toString(), c.ido);
      EXPECT_EQ(TimesInOrder(table), c.stored);
    }
  }
}

TEST(Editing, DeletingTheOnlyRowEmptiesTheTable) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  AddRows(table, {"08:00.00"});
  table.Delete();
  EXPECT_EQ(table.RecordCount(), 0);
  // With no rows left, RecNo is -1 and both Eof and Bof hold, and field reads return an invalid
  // QVariant.
  EXPECT_EQ(table.RecNo(), -1);
  EXPECT_TRUE(table.Eof());
  EXPECT_TRUE(table.Bof());
  EXPECT_FALSE(table.FieldValues("ido").isValid());
}

// Equal keys keep the order in which the rows were first stored, also after an edit.
TEST(Editing, TiesKeepInsertionOrder) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  for (const char* path : {"first", "second", "third"}) {
    table.Insert();
    table.SetFieldValues("ido", "10:00.00");
    table.SetFieldValues("utvonal", path);
    table.Post();
  }
  // The third row with the same key is stored after the first two, so the cursor is on row 3.
  EXPECT_EQ(table.RecNo(), 3);
  // 09:00.00 sorts before the three 10:00.00 rows, so it becomes row 1 until First and Edit change
  // it.
  AddRows(table, {"09:00.00"});
  table.First();
  table.Edit();
  table.SetFieldValues("ido", "10:00.00");  // the newest row joins the tie, so it goes last
  table.Post();
  // After joining the tie, the edited row sits after the three older ties, at position 4 of 4.
  EXPECT_EQ(table.RecNo(), 4);
  QStringList paths;
  for (table.First(); !table.Eof(); table.Next()) paths << table.FieldValues("utvonal").toString();
  // The fourth path is whatever AddRows stored in utvonal for its ido value.
  EXPECT_EQ(paths, (QStringList{"first", "second", "third", "09:00.00.mp3"}));
}

TEST(Editing, SeveralIndexFieldsOrderByEachInTurn) {
  MemoryDataSet table;
  table.AddFieldDef(FieldKind::Integer, "day");
  table.AddFieldDef(FieldKind::String, "ido", 20);
  // The names are separated by semicolons and sorted in that order. Rows are ordered by day first,
  // then by ido within each day.
  table.SetIndexFieldNames("day;ido");
  table.Open();
  const std::pair<int, const char*> rows[] = {{2, "08"}, {1, "09"}, {2, "07"}, {1, "10"}};
  for (const auto& [day, ido] : rows) {
    table.Append();
    table.SetFieldValues("day", day);
    table.SetFieldValues("ido", ido);
    table.Post();
  }
  // Day 1 gives 09 and 10, then day 2 gives 07 and 08. Append order does not matter.
  EXPECT_EQ(TimesInOrder(table), (QStringList{"09", "10", "07", "08"}));
}

// A refused post keeps the state and the values typed so far; a corrected post succeeds.
TEST(Editing, FailedPostKeepsStateAndValues) {
  MemoryDataSet table;
  // Required means a post with ido still null is refused.
  table.AddFieldDef(FieldKind::String, "ido", 20, /*required=*/true);
  table.AddFieldDef(FieldKind::String, "utvonal", 200);
  table.SetIndexFieldNames("ido");
  table.Open();
  table.Insert();
  table.SetFieldValues("utvonal", "bell.mp3");
  // The post fails before anything is stored, and the message names the missing required field.
  ExpectDatabaseError([&] { table.Post(); }, "Field 'ido' must have a value");
  EXPECT_EQ(table.State(), DataSetState::Insert);
  EXPECT_EQ(table.FieldValues("utvonal").toString(), "bell.mp3");
  EXPECT_EQ(table.RecordCount(), 0);
  table.SetFieldValues("ido", "08:00.00");
  table.Post();
  EXPECT_EQ(table.RecordCount(), 1);

  table.Edit();
  // Clearing the required field makes the next post of this edit fail in the same way.
  table.FieldByName("ido")->Clear();
  EXPECT_THROW(table.Post(), DatabaseError);
  EXPECT_EQ(table.State(), DataSetState::Edit);
  table.Cancel();
  // Cancel discards the cleared value and reads back the stored one.
  EXPECT_EQ(table.FieldValues("ido").toString(), "08:00.00");
}

TEST(Editing, WrongStateAndClosedDatasetRaiseClearErrors) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.SetName("Table1");
  // The persistent field is declared before Open. It must be refused while the dataset is closed
  // and usable once it is open.
  Field* ido = table.DeclareField(FieldKind::String, "Table1ido", "ido", 20);
  const std::string closed = "Table1: Cannot perform this operation on a closed dataset";
  ExpectDatabaseError([&] { table.Edit(); }, closed);
  ExpectDatabaseError([&] { table.Insert(); }, closed);
  ExpectDatabaseError([&] { table.Append(); }, closed);
  ExpectDatabaseError([&] { table.Delete(); }, closed);
  ExpectDatabaseError([&] { table.Refresh(); }, closed);
  ExpectDatabaseError([&] { table.Post(); }, closed);
  // Writing through a field object is refused on a closed dataset, just like the dataset's own
  // operations.
  ExpectDatabaseError([&] { ido->SetValue("08:00.00"); }, closed);
  table.Open();
  ExpectDatabaseError([&] { table.Delete(); },
                      "Table1: Cannot perform this operation on an empty dataset");
  // Setting a value in Browse state is refused with a different message from the closed-dataset
  // one.
  ExpectDatabaseError([&] { table.SetFieldValues("ido", "08:00.00"); },
                      "Table1: Dataset not in edit or insert mode");
  table.Insert();  // only the declared field exists now
  ido->SetValue("08:00.00");
  table.Post();
  // Declaring a field means only the declared fields exist after Open, so no default utvonal field
  // is made.
  EXPECT_EQ(table.FindField("utvonal"), nullptr);
  ExpectDatabaseError([&] { ido->SetAsString("09:00.00"); },
                      "Table1: Dataset not in edit or insert mode");
  // Fields can be declared only while the dataset is closed.
  ExpectDatabaseError([&] { table.DeclareField(FieldKind::String, "Table1x", "x", 5); },
                      "Table1: Cannot perform this operation on an open dataset");
  // FieldByName throws for an unknown name, while FindField returns nullptr for the same name.
  ExpectDatabaseError([&] { table.FieldByName("nincs"); }, "Table1: Field 'nincs' not found");
  EXPECT_EQ(table.FindField("nincs"), nullptr);
  EXPECT_EQ(table.FieldValues("ido").toString(), "08:00.00");
}

TEST(Editing, ReadOnlyTableRefusesEveryChange) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  AddRows(table, {"08:00.00"});
  table.SetReadOnly(true);
  EventLog log(table);
  // Discards the events logged while the log attached, so only the refused changes are checked.
  log.Take();
  const std::function<void()> changes[] = {[&] { table.Edit(); }, [&] { table.Insert(); },
                                           [&] { table.Append(); }, [&] { table.Delete(); }};
  for (const auto& change : changes)
    ExpectDatabaseError(change, "Cannot modify a read-only dataset");
  EXPECT_TRUE(log.Take().empty());  // refused before any event
  EXPECT_EQ(table.State(), DataSetState::Browse);
  EXPECT_EQ(table.RecordCount(), 1);
}

TEST(Editing, BookmarksFindTheirRowUntilItIsDeleted) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  AddRows(table, {"08:00.00", "10:00.00", "12:00.00"});
  table.SetRecNo(2);
  // The bookmark is taken on the 10:00.00 row.
  const QByteArray ten = table.GetBookmark();
  ASSERT_FALSE(ten.isEmpty());
  table.First();
  const QByteArray eight = table.GetBookmark();
  AddRows(table, {"09:00.00", "07:00.00"});  // shifts the positions of both rows
  table.GotoBookmark(ten);
  EXPECT_EQ(table.FieldValues("ido").toString(), "10:00.00");
  // With 07:00.00 and 09:00.00 added, the order is 07, 08, 09, 10, 12, so the bookmarked row is
  // now at position 4.
  EXPECT_EQ(table.RecNo(), 4);
  EXPECT_TRUE(table.BookmarkValid(ten));

  // An empty bookmark compares equal to another empty one and after any non-empty one, giving 1 or
  // -1 depending on its side.
  EXPECT_EQ(table.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(table.CompareBookmarks({}, ten), 1);
  EXPECT_EQ(table.CompareBookmarks(ten, {}), -1);
  // Comparison follows row position, and 08:00.00 comes before 10:00.00.
  EXPECT_EQ(table.CompareBookmarks(eight, ten), -1);
  EXPECT_EQ(table.CompareBookmarks(ten, eight), 1);
  EXPECT_EQ(table.CompareBookmarks(ten, ten), 0);

  table.Insert();
  // A record being inserted is not stored yet, so it has no bookmark.
  EXPECT_TRUE(table.GetBookmark().isEmpty());
  table.Cancel();

  table.GotoBookmark(ten);
  table.Delete();
  EXPECT_FALSE(table.BookmarkValid(ten));
  EXPECT_FALSE(table.BookmarkValid(QByteArray("junk")));
  // Going to a deleted row's bookmark throws and leaves the cursor on the row that followed the
  // deleted one.
  EXPECT_THROW(table.GotoBookmark(ten), DatabaseError);
  EXPECT_EQ(table.FieldValues("ido").toString(), "12:00.00");
}

}  // namespace
}  // namespace vov::framework::testing
