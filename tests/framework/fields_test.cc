// Field objects: binding, conversions, text cutting, closed datasets, AutoInc, defaults and the
// reset statement's stand-in.
#include <gtest/gtest.h>

#include <QDate>

#include "tests/framework/support/schedule_fixture.h"

namespace vov::framework::testing {
namespace {

TEST(Fields, ClosedDatasetReadsNullAndCountsNothing) {
  MemoryDataSet table;
  DefineSchedule(table);
  Field* vege = table.DeclareField(FieldKind::String, "Table1vege", "vege", 1);
  table.DeclareField(FieldKind::String, "Table1ido", "ido", 20);
  // The same checks run before the first Open and again after Close, so a closed dataset reads
  // identically in both cases.
  const auto expect_closed_reads = [&] {
    EXPECT_FALSE(table.FieldValues("vege").isValid());
    // On a closed dataset, even an unknown name reads as null instead of throwing.
    EXPECT_FALSE(table.FieldValues("nincs").isValid());
    EXPECT_TRUE(vege->IsNull());
    EXPECT_EQ(vege->AsString(), "");
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_EQ(table.RecNo(), -1);
    EXPECT_TRUE(table.GetBookmark().isEmpty());
  };
  expect_closed_reads();
  table.Open();
  table.Insert();
  table.SetFieldValues("ido", "08:00.00");
  table.Post();
  // The value was never set, so it reads the default N.
  EXPECT_EQ(vege->AsString(), "N");
  table.Close();
  expect_closed_reads();
}

TEST(Fields, PersistentFieldsBindByNameAtOpenAndSurviveClose) {
  MemoryDataSet table;
  DefineSchedule(table);
  Field* kod = table.DeclareField(FieldKind::AutoInc, "Table1kod", "kod");
  // The declared name "IDO" and size 0 still bind to the table's ido, whose size 20 is taken at
  // Open.
  Field* ido = table.DeclareField(FieldKind::String, "Table1ido", "IDO", 0);
  // FieldNo is 0 until the field is bound. After Open it is the 1-based position of the table
  // column, which is 2 here.
  EXPECT_EQ(ido->FieldNo(), 0);
  table.Open();
  // Only the two declared fields exist; the table's other columns get no field objects.
  EXPECT_EQ(table.Fields().size(), 2u);
  EXPECT_EQ(table.FieldByName("ido"), ido);
  EXPECT_EQ(ido->Name(), "Table1ido");
  EXPECT_EQ(ido->Size(), 20);  // taken from the table
  EXPECT_EQ(ido->FieldNo(), 2);
  EXPECT_EQ(ido->DataSetOf(), &table);
  EXPECT_EQ(kod->DataType(), FieldKind::AutoInc);
  table.Insert();
  ido->SetValue("08:00.00");
  table.Post();
  table.Close();
  table.Open();
  EXPECT_EQ(table.FieldByName("kod"), kod);
  // The first stored row is numbered 1, and the declared field objects are rebound after
  // reopening.
  EXPECT_EQ(kod->Value().toInt(), 1);
  EXPECT_EQ(ido->AsString(), "08:00.00");
}

TEST(Fields, DefaultFieldsAreMadeWhenNoneIsDeclared) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.SetName("Table1");
  table.Open();
  // Without declared fields, Open makes one field per table column. Index 2 is utvonal, and Name
  // joins the dataset name with the field name.
  ASSERT_EQ(table.Fields().size(), 4u);
  EXPECT_EQ(table.Fields()[2]->FieldName(), "utvonal");
  EXPECT_EQ(table.Fields()[2]->Name(), "Table1utvonal");
  EXPECT_EQ(table.Fields()[2]->Size(), 200);
  table.Close();
  // Fields made at Open are discarded on Close, unlike declared ones.
  EXPECT_EQ(table.FindField("utvonal"), nullptr);
}

struct BindErrorCase {
  FieldKind kind;
  const char* field_name;
  int size;
  const char* message;
};

TEST(Fields, OpenRefusesFieldsTheTableDoesNotHave) {
  // The three cases are an unknown name, a kind mismatch and a size mismatch. Each makes Open
  // throw and leaves the table inactive and empty.
  const BindErrorCase cases[] = {
      {FieldKind::String, "nincs", 10, "Field 'nincs' not found"},
      {FieldKind::Integer, "ido", 0,
       "Type mismatch for field 'ido', expecting: Integer actual: String"},
      {FieldKind::String, "ido", 30, "Size mismatch for field 'ido', expecting: 30 actual: 20"},
  };
  for (const BindErrorCase& c : cases) {
    SCOPED_TRACE(c.message);
    MemoryDataSet table;
    DefineSchedule(table);
    table.DeclareField(c.kind, "Table1x", c.field_name, c.size);
    try {
      table.Open();
      ADD_FAILURE() << "opened";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.RecordCount(), 0);
  }
}

struct CutCase {
  int size;
  QString text;
  QString expected;
};

// A text too long for its field keeps as many whole characters as fit in the byte size.
TEST(Fields, StringFieldCutsOnUtf8CharacterBoundary) {
  // In UTF-8, á takes 2 bytes, € takes 3 and 😀 takes 4. So 5 bytes keep two á, 4 bytes keep a plus
  // á (3 bytes), and 3 bytes cannot hold 😀 at all.
  const CutCase cases[] = {
      {5, "abcdefg", "abcde"},
      {5, QString::fromUtf8("ááá"), QString::fromUtf8("áá")},
      {4, QString::fromUtf8("aá€"), QString::fromUtf8("aá")},
      {6, QString::fromUtf8("aá€"), QString::fromUtf8("aá€")},
      {4, QString::fromUtf8("😀x"), QString::fromUtf8("😀")},
      {3, QString::fromUtf8("😀"), ""},
      {1, "N", "N"},
      {200, QString(250, 'a'), QString(200, 'a')},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // CutToUtf8Bytes and the stored field must give the same result.
    EXPECT_EQ(CutToUtf8Bytes(c.text, c.size), c.expected);
    MemoryDataSet table;
    table.AddFieldDef(FieldKind::String, "text", c.size);
    table.Open();
    table.Insert();
    table.SetFieldValues("text", c.text);
    table.Post();
    EXPECT_EQ(table.FieldValues("text").toString(), c.expected);
    // The stored text never exceeds the field's byte size.
    EXPECT_LE(table.FieldValues("text").toString().toUtf8().size(), c.size);
  }
}

struct ConvertCase {
  FieldKind kind;
  QVariant input;
  QVariant stored;    // invalid: Null
  const char* error;  // non-null: the message raised instead
};

TEST(Fields, ValuesAreConvertedToTheFieldKind) {
  // Surrounding spaces are accepted and an empty string becomes null. 2.5 is refused rather than
  // truncated, SmallInt and Word have range checks, and LargeInt holds values beyond 32 bits.
  const ConvertCase cases[] = {
      {FieldKind::Integer, QString(" 42 "), 42, nullptr},
      {FieldKind::Integer, QString("abc"), {}, "'abc' is not a valid integer value"},
      {FieldKind::Integer, QString(""), {}, nullptr},
      {FieldKind::Integer, 2.5, {}, "'2.5' is not a valid integer value"},
      {FieldKind::SmallInt,
       40000,
       {},
       "40000 is not a valid value for field 'v'. The allowed range is -32768 to 32767"},
      {FieldKind::Word,
       -1,
       {},
       "-1 is not a valid value for field 'v'. The allowed range is 0 to 65535"},
      {FieldKind::LargeInt, QString("9000000000"), qlonglong(9000000000), nullptr},
      {FieldKind::Float, QString("1.5"), 1.5, nullptr},
      {FieldKind::Float, QString("x"), {}, "'x' is not a valid floating point value"},
      {FieldKind::Boolean, QString("true"), true, nullptr},
      {FieldKind::Boolean, QString("maybe"), {}, "'maybe' is not a valid boolean value"},
      {FieldKind::Date, QString("2026-12-12"), QDate(2026, 12, 12), nullptr},
      {FieldKind::Date, QString("12/40/2026"), {}, "'12/40/2026' is not a valid date value"},
      {FieldKind::String, 17, QString("17"), nullptr},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << FieldKindName(c.kind).toStdString() << " " << c.input.toString().toStdString());
    MemoryDataSet table;
    // Only the String kind takes a size; other kinds pass 0.
    table.AddFieldDef(c.kind, "v", c.kind == FieldKind::String ? 10 : 0);
    table.Open();
    table.Insert();
    if (c.error) {
      try {
        table.SetFieldValues("v", c.input);
        ADD_FAILURE() << "accepted";
      } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      EXPECT_FALSE(table.FieldValues("v").isValid());  // the record kept no half value
    } else {
      table.SetFieldValues("v", c.input);
      table.Post();
      EXPECT_EQ(table.FieldValues("v"), c.stored);
    }
  }
}

TEST(Fields, AutoIncNumbersNewRowsAndNeverReusesOne) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  // Numbers follow storage order: 10:00.00 gets 1, 08:00.00 gets 2 and 12:00.00 gets 3. Read in
  // sorted order, they come out as 2, 1, 3.
  AddRows(table, {"10:00.00", "08:00.00", "12:00.00"});
  table.Insert();
  EXPECT_FALSE(table.FieldValues("kod").isValid());  // numbered only when stored
  // The cancelled insert uses up no number.
  table.Cancel();
  std::vector<int> kods;
  for (table.First(); !table.Eof(); table.Next()) kods.push_back(table.FieldValues("kod").toInt());
  EXPECT_EQ(kods, (std::vector<int>{2, 1, 3}));
  table.Last();
  // This deletes the row numbered 3, and the next row still gets 4, so the number is not reused.
  table.Delete();
  AddRows(table, {"13:00.00"});
  EXPECT_EQ(table.FieldValues("kod").toInt(), 4);
  table.Insert();
  // An explicit number is accepted, and automatic numbering continues above it, giving 11 next.
  table.SetFieldValues("kod", 10);
  table.SetFieldValues("ido", "14:00.00");
  table.Post();
  AddRows(table, {"15:00.00"});
  EXPECT_EQ(table.FieldValues("kod").toInt(), 11);
}

TEST(Fields, DefaultValueFillsNewRowsUnlessSet) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  table.Insert();
  EXPECT_EQ(table.FieldValues("vege").toString(), "N");
  table.SetFieldValues("ido", "08:00.00");
  table.Post();
  table.Insert();
  table.SetFieldValues("ido", "09:00.00");
  // An explicitly set value replaces the default for that row only.
  table.SetFieldValues("vege", "I");
  table.Post();
  EXPECT_EQ(TimesInOrder(table), (QStringList{"08:00.00", "09:00.00"}));
  table.First();
  EXPECT_EQ(table.FieldValues("vege").toString(), "N");
  table.Next();
  EXPECT_EQ(table.FieldValues("vege").toString(), "I");
}

// The reset statement changes the stored rows only; a refresh shows it, on the same row.
TEST(Fields, SetAllValuesShowsAfterRefreshOnTheSameRow) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  AddRows(table, {"08:00.00", "10:00.00", "12:00.00"});
  for (table.First(); !table.Eof(); table.Next()) {
    table.Edit();
    table.SetFieldValues("vege", "I");
    table.Post();
  }
  table.SetRecNo(2);
  EventLog log(table);
  log.Take();  // the link's own attachment
  // Returns the number of stored rows changed, here 3, and fires no event.
  EXPECT_EQ(table.SetAllValues("vege", "N"), 3);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(table.FieldValues("vege").toString(), "I");  // not refreshed yet
  table.Refresh();
  // Refresh keeps the cursor on the same position and row.
  EXPECT_EQ(table.RecNo(), 2);
  EXPECT_EQ(table.FieldValues("ido").toString(), "10:00.00");
  QStringList marks;
  for (table.First(); !table.Eof(); table.Next()) marks << table.FieldValues("vege").toString();
  EXPECT_EQ(marks, (QStringList{"N", "N", "N"}));
  // An unknown field name makes SetAllValues throw.
  EXPECT_THROW(table.SetAllValues("nincs", "N"), DatabaseError);
}

TEST(Fields, SetAllValuesOnTheOrderFieldKeepsTheCursorRow) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  AddRows(table, {"08:00.00", "10:00.00", "12:00.00"});
  table.SetRecNo(3);
  // All three rows now share one ido value, so they keep their original insertion order.
  EXPECT_EQ(table.SetAllValues("ido", "09:00.00"), 3);
  table.Refresh();
  // The cursor is still on the row that was stored as 12:00.00, at position 3.
  EXPECT_EQ(table.FieldValues("utvonal").toString(), "12:00.00.mp3");
  EXPECT_EQ(table.RecNo(), 3);  // ties keep insertion order
  table.Close();
  // SetAllValues also works while the dataset is closed and still counts all 3 stored rows.
  EXPECT_EQ(table.SetAllValues("vege", "I"), 3);  // the stored rows outlive Close
  table.Open();
  // After reopening, the first row shows the value written while the dataset was closed.
  EXPECT_EQ(table.FieldValues("vege").toString(), "I");
}

}  // namespace
}  // namespace vov::framework::testing
