// Local cursors on memory tables: field access, opening and closing, indexes through the
// cursor, filters given as text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "db/platform/byte_io.h"
#include "tests/memory/cursor_fixture.h"
#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {
namespace {

using ::testing::HasSubstr;

// Every case runs on model indexes and on B-tree indexes.
class CursorTableTest : public ::testing::TestWithParam<IndexKind> {
 protected:
  // Each test gets its own fixture, built for the index kind it is instantiated with.
  CursorFixture f{false, nullptr, GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Indexes, CursorTableTest,
                         ::testing::Values(IndexKind::Model, IndexKind::BTree),
                         IndexKindName<::testing::TestParamInfo<IndexKind>>);

TEST_P(CursorTableTest, FieldNumbersOutsideTheFieldsAreRefused) {
  auto c = f.Open();
  // With one of four fields visible, visible field numbers run 0..0 while table field numbers run
  // 0..3.
  c->ApplyProjection({"NAME"}, {""});  // one visible field of four
  uint8_t buffer[64] = {};
  Variant v;
  v.SetAsInteger(1);
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t code;
    std::string text;
  };
  // Calls that take visible numbers are checked against FieldCount 1, and the direct ones (true)
  // against the table's 4. So 1 and -1 fail in visible numbering and 4 fails in table numbering,
  // each entry point with its own code.
  const std::vector<Case> cases = {
      {"GetFieldData", [&] { c->GetFieldData(1, buffer, c->CurrentRecordBuffer()); }, 10005,
       "Invalid field number - FieldNo = 1, FieldCount = 1"},
      {"SetFieldData", [&] { c->SetFieldData(-1, buffer, c->CurrentRecordBuffer()); }, 10006,
       "Invalid field number - FieldNo = -1, FieldCount = 1"},
      {"GetFieldValue", [&] { c->GetFieldValue(v, 1, false); }, 10317,
       "Invalid field number - FieldNo = 1, FieldCount = 1"},
      {"GetFieldValue direct", [&] { c->GetFieldValue(v, 4, true); }, 20191,
       "Invalid field number - FieldNo = 4, FieldCount = 4"},
      {"SetFieldValue direct", [&] { c->SetFieldValue(v, 4, true); }, 20192,
       "Invalid field number - FieldNo = 4, FieldCount = 4"},
      {"SetFieldValue", [&] { c->SetFieldValue(v, 1, false); }, 20193,
       "Invalid field number - FieldNo = 1, FieldCount = 1"},
      {"BLOB stream", [&] { c->InternalCreateBlobStream(true, false, 1, BLOBOpenMode::Read); },
       10110, "Invalid field number - FieldNo = 1, FieldCount = 1"},
  };
  // Every call must throw, and both the code and the message are checked per entry point, with its
  // name in the failure.
  for (const Case& k : cases) {
    const Caught caught = CatchEngineError(k.call);
    EXPECT_EQ(caught.code, k.code) << k.what;
    EXPECT_THAT(caught.message, HasSubstr(k.text)) << k.what;
  }
  // Visible field 0 is the table's NAME.
  Variant name;
  name.SetAsAnsiString("visible");
  // Writing visible field 0 and then reading table field 1 directly gives the same value, so the
  // projection maps onto NAME.
  c->SetFieldValue(name, 0, false);
  Variant back;
  c->GetFieldValue(back, 1, true);
  EXPECT_EQ(back.AsAnsiString(), "visible");
}

TEST_P(CursorTableTest, FieldValuesRoundTripAndNulls) {
  auto c = f.Open();
  c->InternalInsert();
  Variant v;
  // Fields 0..2 of the newly inserted record all read as null before anything is set.
  for (int i = 0; i < 3; ++i) {
    c->GetFieldValue(v, i, true);
    EXPECT_TRUE(v.IsNull()) << i;
  }
  // A text longer than the field is cut on a character boundary (20 bytes, 2-byte letters).
  Variant long_text;
  // The text is 9 ASCII bytes plus six 2-byte letters, 21 bytes in all. Five letters end at byte
  // 19, and the sixth would need bytes 20 and 21, so it is dropped whole rather than split and 19
  // bytes are kept.
  long_text.SetAsAnsiString(std::string(9, 'a') +
                            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  c->SetFieldValue(long_text, 1, true);
  c->GetFieldValue(v, 1, true);
  EXPECT_EQ(v.AsAnsiString(), std::string(9, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  Variant number;
  // A string that reads as a number is converted for the integer ID field.
  number.SetAsAnsiString("42");
  c->SetFieldValue(number, 0, true);
  c->GetFieldValue(v, 0, true);
  EXPECT_EQ(v.AsInteger(), 42);
  // A value that does not convert leaves the field as it was.
  Variant bad;
  bad.SetAsAnsiString("not a number");
  // The failed conversion comes back as a nonzero code, and the field keeps 42.
  EXPECT_NE(ErrorCode([&] { c->SetFieldValue(bad, 0, true); }), 0);
  c->GetFieldValue(v, 0, true);
  EXPECT_EQ(v.AsInteger(), 42);
  // An empty Variant sets the field back to null.
  c->SetFieldValue(Variant(), 0, true);
  c->GetFieldValue(v, 0, true);
  EXPECT_TRUE(v.IsNull());
  // The insert is cancelled, so nothing is posted.
  c->InternalCancel(true);
}

TEST_P(CursorTableTest, BufferLayoutAndKeyBuffers) {
  auto c = f.Open();
  const int32_t m = f.fields.GetMemoryRecordBufferSize();
  // Record buffers are the memory record size plus 7 bytes, and key buffers plus 6. The bookmark
  // sits right after the field data, at offset m.
  EXPECT_EQ(c->RecordBufferSize(), m + 7);
  EXPECT_EQ(c->RecordSize(), m + 7);
  EXPECT_EQ(c->KeyBufferSize(), m + 6);
  EXPECT_EQ(c->BookmarkOffset(), m);
  // A new record buffer comes back all zero.
  EXPECT_EQ(c->AllocateRecordBuffer(), std::vector<uint8_t>(static_cast<size_t>(m + 7), 0));
  std::vector<uint8_t> key = c->AllocateKeyRecordBuffer();
  ASSERT_EQ(key.size(), static_cast<size_t>(m + 6));
  // The key buffer is filled with 0xAB first, so the checks below pass only if
  // InternalInitKeyBuffer itself sets every null flag and clears the last byte.
  std::fill(key.begin(), key.end(), 0xAB);
  c->InternalInitKeyBuffer(key.data());
  for (int i = 0; i < f.fields.DefCount(); ++i) EXPECT_TRUE(IsFieldNull(i, key.data()));
  EXPECT_EQ(key.back(), 0);
}

TEST_P(CursorTableTest, IndexesThroughTheCursor) {
  auto c = f.Open();
  f.AddIndex(*c, "BY_NAME", {"NAME"});
  // Index names clash regardless of case: "by_name" is refused with 20022 because "BY_NAME"
  // exists.
  const Caught exists = CatchEngineError([&] { f.AddIndex(*c, "by_name", {"ID"}); });
  EXPECT_EQ(exists.code, 20022);
  EXPECT_THAT(exists.message, HasSubstr("Cannot create index 'by_name'. Index already exists"));
  // Deleting an unknown index raises 20021.
  const Caught missing = CatchEngineError([&] { c->DeleteIndex("NOPE"); });
  EXPECT_EQ(missing.code, 20021);
  EXPECT_THAT(missing.message, HasSubstr("Cannot delete index 'NOPE'. Index not found"));
  // Choosing an index ignores case too. An unknown name sets no index and reports IndexID -1
  // instead of throwing.
  c->SetIndexName("by_name");
  EXPECT_TRUE(c->IsIndexApplied());
  c->SetIndexName("unknown");
  EXPECT_EQ(c->IndexID(), -1);
  // Projected names are looked up as the table fields they show.
  c->ApplyProjection({"NAME", "ID"}, {"Title", ""});
  // The alias "Title" is looked up as NAME, so the existing BY_NAME on NAME matches.
  EXPECT_TRUE(c->IndexExists({"Title"}, {"ASC"}, {"CASE"}));
  bool created = true;
  // FindOrCreateIndex returns the name of the matching index and sets created to false, since
  // nothing new was made.
  EXPECT_EQ(c->FindOrCreateIndex({"Title"}, {"ASC"}, {"CASE"}, &created), "BY_NAME");
  EXPECT_FALSE(created);
  c->DeleteIndex("BY_NAME");
  // Once BY_NAME is deleted, no index on NAME is left.
  EXPECT_FALSE(c->IndexExists({"Title"}, {"ASC"}, {"CASE"}));
  f.AddIndex(*c, "A", {"ID"});
  f.AddIndex(*c, "B", {"VALUE"});
  // DeleteAllIndexes drops every definition, including the two just added.
  c->DeleteAllIndexes();
  EXPECT_EQ(c->GetIndexDefs().DefCount(), 0);
}

TEST_P(CursorTableTest, OpeningClosingAndDesignMode) {
  // A cursor that was never opened refuses a record count with 10260.
  auto closed = f.NewCursor();
  EXPECT_EQ(ErrorCode([&] { closed->GetRecordCount(); }), 10260);
  // Opening without definitions needs the table to exist already, and "NOPE" does not, hence
  // 10028.
  auto missing = f.NewCursor("NOPE");
  const Caught caught = CatchEngineError([&] { missing->OpenTableByFieldDefs(); });
  EXPECT_EQ(caught.code, 10028);
  EXPECT_THAT(caught.message, HasSubstr("Table not found, table name = NOPE"));
  // A temporary table made in design mode goes with its last cursor.
  auto temp = f.NewCursor("TMP");
  // In design mode with definitions given, opening the cursor creates TMP.
  temp->SetDesignMode(true);
  temp->SetTemporary(true);
  temp->OpenTableByFieldDefs(&f.fields, &f.indexes, &f.constraints);
  EXPECT_TRUE(f.database.TableExists("TMP"));
  // A temporary table takes inserts, while edits and deletes are refused with their own codes in
  // ErrorCode instead of throwing.
  EXPECT_EQ(CursorFixture::Insert(*temp, {1, "t", 0}), 0);
  temp->InternalEdit();
  EXPECT_EQ(temp->ErrorCode(), kEditTemporaryTable);
  temp->InternalDelete();
  EXPECT_EQ(temp->ErrorCode(), kDeleteFromTemporaryTable);
  // Closing its only cursor drops TMP.
  temp->CloseTable();
  EXPECT_FALSE(f.database.TableExists("TMP"));
  // So does an in-memory one, but not while another cursor has it open.
  auto mem = f.NewCursor("MEM");
  mem->SetDesignMode(true);
  mem->SetInMemory(true);
  mem->OpenTableByFieldDefs(&f.fields, &f.indexes, &f.constraints);
  // user opens the existing MEM without definitions. Closing mem, the cursor that made MEM, then
  // leaves the table standing while user still has it open, and user can still insert.
  auto user = f.NewCursor("MEM");
  user->OpenTableByFieldDefs();
  mem->CloseTable();
  EXPECT_TRUE(f.database.TableExists("MEM"));
  EXPECT_EQ(CursorFixture::Insert(*user, {1, "still here", 0}), 0);
  user->CloseTable();
  // A table dropped and emptied through cursors.
  auto c = f.Open();
  EXPECT_EQ(CursorFixture::Insert(*c, {1, "x", 0}), 0);
  // EmptyTable leaves the cursor closed, and reopening shows the table with no records.
  c->EmptyTable();
  EXPECT_FALSE(c->IsOpen());
  c->OpenTableByFieldDefs();
  EXPECT_EQ(c->GetRecordCount(), 0);
  // DeleteTable removes the fixture's table, T, from the database.
  c->DeleteTable();
  EXPECT_FALSE(f.database.TableExists("T"));
}

// Indexes given with the definitions that make the table are built with it.
TEST_P(CursorTableTest, IndexesGivenWhenTheTableIsMadeAreUsable) {
  IndexDefs indexes;
  // The index definition is built by hand: named BY_NAME, ascending on NAME, with the CASE option.
  IndexDef* by_name = indexes.AddCreated();
  by_name->SetName("BY_NAME");
  by_name->AssignByNames({"NAME"}, {"ASC"}, {"CASE"});
  auto c = f.NewCursor("WITH_INDEX");
  c->SetDesignMode(true);
  // Passing these definitions in design mode creates the table together with the index, so BY_NAME
  // can be chosen at once without AddIndex.
  c->OpenTableByFieldDefs(&f.fields, &indexes, &f.constraints);
  c->SetIndexName("BY_NAME");
  // The rows are inserted as "b" and then "a", so index order differs from insert order.
  EXPECT_EQ(CursorFixture::Insert(*c, {1, "b", 0}), 0);
  EXPECT_EQ(CursorFixture::Insert(*c, {2, "a", 0}), 0);
  c->InternalFirst();
  std::vector<std::string> names;
  while (c->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) {
    Variant v;
    // With no projection, visible field 1 is NAME.
    c->GetFieldValue(v, 1, false);
    names.push_back(v.AsAnsiString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  c->CloseTable();
}

// The read of the current record right after a key search may take the record the search
// read, but never once anything in this process changed the table in between.
TEST_P(CursorTableTest, TheRecordAfterAKeySearchIsTheLatestOfThisProcess) {
  auto c = f.Open();
  // BY_ID is made unique by the last argument, and both cursors search through it.
  f.AddIndex(*c, "BY_ID", {"ID"}, true);
  c->SetIndexName("BY_ID");
  for (int id : {1, 2}) ASSERT_EQ(CursorFixture::Insert(*c, {id, "before", 0}), 0);
  auto other = f.Open("BY_ID");
  // A key search by ID: the cursor's own key buffer is reset, ID is set as table field 0, one key
  // field is used, then an Equal search runs.
  auto find = [](LocalCursor& cursor, int id) {
    Variant key;
    key.SetAsInteger(id);
    cursor.InternalInitKeyBuffer(cursor.KeyBuffer());
    cursor.SetFieldValue(key, 0, true, cursor.KeyBuffer());
    cursor.SetKeyFieldCount(1);
    return cursor.FindKey(SearchCondition::Equal);
  };
  // Finds the record, reads it, edits NAME and posts, and fails the test on any nonzero error
  // code.
  auto rename = [&](LocalCursor& cursor, int id, const std::string& name) {
    ASSERT_TRUE(find(cursor, id));
    ASSERT_EQ(cursor.GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
    cursor.InternalEdit();
    Variant v;
    v.SetAsAnsiString(name);
    cursor.SetFieldValue(v, 1, true);
    cursor.InternalPost(false);
    ASSERT_EQ(cursor.ErrorCode(), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> between;
    std::string expected;
  };
  // Each case renames ID 1, or leaves it alone, and expects that name. Names carry over from case
  // to case, so each case writes the name it expects.
  const std::vector<Case> cases = {
      {"nothing", [] {}, "before"},
      {"another cursor's change", [&] { rename(*other, 1, "theirs"); }, "theirs"},
      {"this cursor's change", [&] { rename(*c, 1, "mine"); }, "mine"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The change runs once after a search, and again between the second search and the read. The
    // read must therefore see a change made after the search it follows.
    ASSERT_TRUE(find(*c, 1));
    k.between();
    // Back on the record the search found, as a dataset does after it.
    ASSERT_TRUE(find(*c, 1));
    k.between();
    // Current must give the record as it stands now, with NAME as the case left it.
    ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
    EXPECT_EQ(CursorFixture::Name(*c), k.expected);
  }
  // A search, then a move: the move reads for itself.
  ASSERT_TRUE(find(*c, 1));
  // Next after a search reads the following record, ID 2, by itself.
  ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_EQ(CursorFixture::Id(*c), 2);
  c->CloseTable();
  other->CloseTable();
}

class NameStartsWith : public ScanExpression {
 public:
  NameStartsWith(int32_t offset, std::string prefix) : offset_(offset), prefix_(prefix) {}
  bool Evaluate(const uint8_t* r) override {
    // Keeps a record when the bytes at offset_, read as a zero-terminated string, start with
    // prefix_. rfind at position 0 can only match at the start.
    return std::string(reinterpret_cast<const char*>(r + offset_)).rfind(prefix_, 0) == 0;
  }

 private:
  int32_t offset_;
  std::string prefix_;
};

class PrefixFilters : public CursorExpressionBuilder {
 public:
  explicit PrefixFilters(int32_t offset) : offset_(offset) {}
  // Every filter text becomes a prefix test on the field at offset_, and both flags are ignored.
  std::shared_ptr<ScanExpression> BuildFilter(const std::string& text, bool, bool) override {
    return std::make_shared<NameStartsWith>(offset_, text);
  }
  // Locates and field conditions yield nullptr.
  std::shared_ptr<ScanExpression> BuildLocate(const std::string&, const std::vector<Variant>&, bool,
                                              bool) override {
    return nullptr;
  }
  std::shared_ptr<ScanExpression> BuildFieldCondition(const std::string&, const std::string&,
                                                      const Variant&) override {
    return nullptr;
  }

 private:
  int32_t offset_;
};

TEST_P(CursorTableTest, FilterTextsNeedAnExpressionBuilder) {
  auto c = f.Open();
  for (const char* name : {"apple", "banana", "avocado"})
    ASSERT_EQ(CursorFixture::Insert(*c, {1, name, 0}), 0);
  // With no builder set, a text filter cannot become an expression, so ActivateFilters fails with
  // 10599.
  EXPECT_EQ(ErrorCode([&] { c->ActivateFilters("a", false, false); }), 10599);
  // The builder reads NAME, table field 1, at its memory offset.
  PrefixFilters builder(f.fields.Field(1)->MemoryOffset());
  c->SetExpressionBuilder(&builder);
  // Prefix "a" keeps apple and avocado, two of the three records.
  c->ActivateFilters("a", false, false);
  EXPECT_TRUE(c->IsFilterApplied());
  EXPECT_EQ(c->GetRecordCount(), 2);
  // The callback filter comes on top of the text.
  c->SetFilterRecord([&](const uint8_t* r) {
    return std::string(reinterpret_cast<const char*>(r + f.fields.Field(1)->MemoryOffset())) !=
           "apple";
  });
  // A record must pass both filters, and the callback drops apple, which leaves avocado.
  EXPECT_EQ(c->GetRecordCount(), 1);
  // DeactivateFilters removes only the text filter. The callback still hides apple, so banana and
  // avocado remain.
  c->DeactivateFilters();
  EXPECT_EQ(c->GetRecordCount(), 2);
  // Clearing the callback as well leaves no filter at all, and all three records show.
  c->SetFilterRecord(nullptr);
  EXPECT_FALSE(c->IsFilterApplied());
  EXPECT_EQ(c->GetRecordCount(), 3);
}

TEST_P(CursorTableTest, DistinctRefusesToMoveFromARecordThatWentAway) {
  auto c = f.Open();
  // All three records share one NAME, so the distinct view has one row.
  for (int id : {1, 2, 3}) ASSERT_EQ(CursorFixture::Insert(*c, {id, "same", 0}), 0);
  c->ApplyDistinct({"NAME"}, {"ASC"}, {"CASE"});
  c->InternalFirst();
  ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
  const auto shown = CursorFixture::Id(*c);
  auto other = f.Open();
  // Another cursor deletes the very record that the distinct row shows.
  ASSERT_TRUE(CursorFixture::GoTo(*other, *shown));
  other->InternalDelete();
  // Next from the record that is gone returns Error instead of moving.
  EXPECT_EQ(c->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::Error);
  // From the first position the view works again. Two records still carry "same", so there is
  // still one row.
  c->InternalFirst();
  EXPECT_EQ(c->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_EQ(c->GetRecordCount(), 1);
}

}  // namespace
}  // namespace vov::testing
