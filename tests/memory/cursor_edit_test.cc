// Local cursors on memory tables: insert, edit, post, delete and cancel with their outcome
// codes, constraint messages, auto-increment, BLOB streams, two cursors on one table, search.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/local_blob_stream.h"
#include "db/engine/record_layout.h"
#include "db/memory/temporary_database_data.h"
#include "tests/memory/cursor_fixture.h"
#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {
namespace {

using ::testing::HasSubstr;

// Every case runs on model indexes and on B-tree indexes.
class CursorEditTest : public ::testing::TestWithParam<IndexKind> {
 protected:
  // Each test gets a fresh fixture over its parameter's index kind; the first argument is false
  // here, while the auto-increment test builds one with true.
  CursorFixture f{false, nullptr, GetParam()};
};

// Every TEST_P below runs once per index kind, named by IndexKindName.
INSTANTIATE_TEST_SUITE_P(Indexes, CursorEditTest,
                         ::testing::Values(IndexKind::Model, IndexKind::BTree),
                         IndexKindName<::testing::TestParamInfo<IndexKind>>);

// Records 1 "a" and 2 "b" are stored first. Each refused record then repeats exactly one of their
// keys: ID 1 for the primary key, NAME "a" for the unique index. The constraint names in the
// messages are the ones the fixture gives.
TEST_P(CursorEditTest, UniqueAndPrimaryViolationsThroughPostLeaveNoTrace) {
  auto c = f.Open();
  f.AddIndex(*c, "PK", {"ID"}, true, true);
  f.AddIndex(*c, "U_NAME", {"NAME"}, true);
  c->SetIndexName("PK");
  ASSERT_EQ(CursorFixture::Insert(*c, {1, "a", 0}), 0) << CursorFixture::last_message();
  ASSERT_EQ(CursorFixture::Insert(*c, {2, "b", 0}), 0) << CursorFixture::last_message();
  struct Case {
    CursorRow row;
    std::string message;
  };
  for (const Case& k : std::vector<Case>{
           {{1, "z", 0}, "Primary Key constraint 'C_PK$ID' violated. Duplicate found."},
           {{3, "a", 0}, "Constraint unique 'C_Unique$NAME' violated. Duplicate found."}}) {
    c->InternalInsert();
    CursorFixture::Fill(*c, k.row);
    // A BLOB is written into field 3 of the refused record, so the refusal must release that
    // storage as well.
    c->InternalCreateBlobStream(true, false, 3, BLOBOpenMode::Write)->Write("value", 5);
    c->InternalPost(true);
    EXPECT_EQ(c->ErrorCode(), kPostError);
    EXPECT_THAT(c->ErrorMessage(), HasSubstr(k.message));
    // After the cancel, both indexes still hold exactly two entries, so the failed post left no
    // entry in either.
    c->InternalCancel(true);
    EXPECT_EQ(c->GetRecordCount(), 2);
    EXPECT_EQ(f.IndexSize("PK"), 2);
    EXPECT_EQ(f.IndexSize("U_NAME"), 2);
    // The value written for the refused record is gone with it (the leak check sees the rest).
    EXPECT_EQ(f.table->RetiredBlockCount(), 0u);
    Variant data;
    // The cancelled buffer's field 3 reads as null, not as the value just written.
    c->GetFieldValue(data, 3, true);
    EXPECT_TRUE(data.IsNull());
  }
  EXPECT_EQ(CursorFixture::Ids(*c), (std::vector<int32_t>{1, 2}));
  // An edit that would duplicate a key is refused the same way, and the stored record stays.
  ASSERT_TRUE(CursorFixture::GoTo(*c, 2));
  // Renaming record 2 to "a" collides with record 1; posting with false is the edit form of
  // InternalPost.
  c->InternalEdit();
  ASSERT_EQ(c->ErrorCode(), 0);
  Variant name;
  name.SetAsAnsiString("a");
  c->SetFieldValue(name, 1, true);
  c->InternalPost(false);
  EXPECT_EQ(c->ErrorCode(), kPostError);
  c->InternalCancel(false);
  EXPECT_EQ(CursorFixture::Name(*c), "b");
}

// An error code lasts only until the next operation. The cancel clears kPostError, and the delete
// after a second post leaves code 0 and an empty message.
TEST_P(CursorEditTest, EveryOperationResetsTheErrorCodeFirst) {
  auto c = f.Open();
  f.AddIndex(*c, "PK", {"ID"}, true, true);
  ASSERT_EQ(CursorFixture::Insert(*c, {1, "a", 0}), 0);
  c->InternalInsert();
  CursorFixture::Fill(*c, {1, "dup", 0});
  c->InternalPost(true);
  ASSERT_EQ(c->ErrorCode(), kPostError);
  c->InternalCancel(true);
  EXPECT_EQ(c->ErrorCode(), 0);
  c->InternalPost(true);  // fails again: nothing to post but the duplicate buffer
  ASSERT_TRUE(CursorFixture::GoTo(*c, 1));
  c->InternalDelete();
  EXPECT_EQ(c->ErrorCode(), 0);
  EXPECT_TRUE(c->ErrorMessage().empty());
  // Only record 1 was ever stored, so deleting it empties the table.
  EXPECT_EQ(c->GetRecordCount(), 0);
}

// This fixture is built with true. Each insert with a null ID gets the next value, 1, 2 then 3,
// and the last value given out for field 0 is 3.
TEST_P(CursorEditTest, AutoIncrementValuesThroughPost) {
  CursorFixture autoinc(true, nullptr, GetParam());
  auto c = autoinc.Open();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(CursorFixture::Insert(*c, {std::nullopt, "x", 0}), 0);
  EXPECT_EQ(CursorFixture::Ids(*c), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(c->LastAutoincValue(0), 3);
}

TEST_P(CursorEditTest, BookmarksFollowInsertsAndEdits) {
  auto c = f.Open();
  f.AddIndex(*c, "BY_NAME", {"NAME"});
  c->SetIndexName("BY_NAME");
  ASSERT_EQ(CursorFixture::Insert(*c, {1, "m", 0}), 0);
  // Right after an insert, the buffer's bookmark area holds the new record's id followed by a flag
  // byte marking it as inserted.
  const uint8_t* bookmark = c->CurrentRecordBuffer() + c->BookmarkOffset();
  const PageItemID inserted = PageItemID::Load(bookmark);
  EXPECT_EQ(inserted, c->CurrentRecordID());
  EXPECT_EQ(bookmark[PageItemID::kStoredSize], Cursor::kInsertedBookmarkFlag);
  ASSERT_EQ(CursorFixture::Insert(*c, {2, "z", 0}), 0);
  // The edit moves the record in index order; its bookmark still finds it.
  c->SetCurrentRecordID(inserted);
  // Back on record "m" by its id; renaming it "zz" moves it after "z", to record number 2.
  ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
  c->InternalEdit();
  Variant name;
  name.SetAsAnsiString("zz");
  c->SetFieldValue(name, 1, true);
  c->InternalPost(false);
  ASSERT_EQ(c->ErrorCode(), 0);
  // SetRecNo(1) moves the cursor away first, so only RestorePosition can bring it back to the
  // edited record.
  c->SetRecNo(1);
  c->RestorePosition({false, false, inserted});
  ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
  EXPECT_EQ(CursorFixture::Name(*c), "zz");
  EXPECT_EQ(c->GetRecNo(), 2);
}

// IDs 10, 20, 30 and 40 are stored. Cursor b deletes or changes records that cursor a stands on,
// with a positioned by ID.
TEST_P(CursorEditTest, TwoCursorsSeeEachOthersChanges) {
  auto a = f.Open();
  f.AddIndex(*a, "BY_ID", {"ID"});
  for (int id : {10, 20, 30, 40}) ASSERT_EQ(CursorFixture::Insert(*a, {id, "r", 0}), 0);
  a->SetIndexName("BY_ID");
  auto b = f.Open("BY_ID");
  // A deleted current record: moving on lands on the closest key, both ways.
  for (GetRecordMode mode : {GetRecordMode::Next, GetRecordMode::Prior}) {
    // From a deleted 20, Next reaches 30 and Prior reaches 10. 20 is inserted again so the second
    // pass starts from the same four records.
    ASSERT_TRUE(CursorFixture::GoTo(*a, 20));
    ASSERT_TRUE(CursorFixture::GoTo(*b, 20));
    b->InternalDelete();
    ASSERT_EQ(b->ErrorCode(), 0);
    ASSERT_EQ(a->GetRecordBuffer(mode), GetRecordResult::OK);
    EXPECT_EQ(CursorFixture::Id(*a), mode == GetRecordMode::Next ? 30 : 10);
    ASSERT_EQ(CursorFixture::Insert(*b, {20, "r", 0}), 0);
  }
  // A filtered view continues from the closest key too.
  a->SetFilterRecord([](const uint8_t*) { return true; });
  // An always-true filter does not change which record comes next: with 20 deleted for good this
  // time, Next still gives 30.
  ASSERT_TRUE(CursorFixture::GoTo(*a, 20));
  ASSERT_TRUE(CursorFixture::GoTo(*b, 20));
  b->InternalDelete();
  ASSERT_EQ(a->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_EQ(CursorFixture::Id(*a), 30);
  a->SetFilterRecord(nullptr);

  // Edits and deletes against records another cursor changed or deleted.
  ASSERT_TRUE(CursorFixture::GoTo(*a, 30));
  ASSERT_TRUE(CursorFixture::GoTo(*b, 30));
  // a begins its edit before b posts a change to 30. So a's post is refused with kRecordChanged,
  // and the cancel shows b's value.
  a->InternalEdit();
  ASSERT_EQ(a->ErrorCode(), 0);
  b->InternalEdit();
  CursorFixture::Fill(*b, {30, "changed", 1});
  b->InternalPost(false);
  ASSERT_EQ(b->ErrorCode(), 0);
  CursorFixture::Fill(*a, {30, "mine", 2});
  a->InternalPost(false);
  EXPECT_EQ(a->ErrorCode(), kRecordChanged);
  a->InternalCancel(false);
  EXPECT_EQ(CursorFixture::Name(*a), "changed");

  ASSERT_TRUE(CursorFixture::GoTo(*a, 40));
  ASSERT_TRUE(CursorFixture::GoTo(*b, 40));
  b->InternalEdit();
  CursorFixture::Fill(*b, {40, "changed", 1});
  b->InternalPost(false);
  // a still holds 40 as it was before b's change, so the delete is refused and the three records
  // 10, 30 and 40 remain.
  a->InternalDelete();
  EXPECT_EQ(a->ErrorCode(), kDeletedRecordChanged);
  EXPECT_EQ(a->GetRecordCount(), 3);

  ASSERT_TRUE(CursorFixture::GoTo(*a, 10));
  ASSERT_TRUE(CursorFixture::GoTo(*b, 10));
  // b deletes 10 while a is editing it. Afterwards a's post, delete and new edit are each refused
  // because the record is gone.
  a->InternalEdit();
  b->InternalDelete();
  a->InternalPost(false);
  EXPECT_EQ(a->ErrorCode(), kRecordToUpdateGone);
  a->InternalDelete();
  EXPECT_EQ(a->ErrorCode(), kRecordToDeleteGone);
  a->InternalEdit();
  EXPECT_EQ(a->ErrorCode(), kRecordToUpdateGone);
}

// After a delete the cursor is on the record that followed the deleted one in its order, else
// on the prior one, else before the first, also when its remembered place in the index belongs
// to a record that another cursor deleted and whose slot a new record took.
TEST_P(CursorEditTest, DeleteLeavesTheCursorOnTheNeighbourInItsOrder) {
  struct Case {
    std::string what;
    std::vector<int32_t> ids;      // inserted in this order (slots 0, 1, ...)
    int32_t reached;               // the cursor steps forward to this record first
    std::optional<int32_t> gone;   // another cursor deletes this record ...
    std::optional<int32_t> added;  // ... and inserts this one into the freed slot
    int32_t deleted;               // the cursor finds this record by key and deletes it
    std::optional<int32_t> landed;  // where the cursor is afterwards (none: before the first)
    std::vector<int32_t> next;      // what stepping forward gives from there
  };
  // First case traced: 10 to 50 fill slots 0 to 4 and the cursor reaches 50. The other cursor
  // deletes 50 and puts 5 into slot 4. Deleting 5 must land on 10, the key after 5, not on what
  // followed 50. With a single record the table ends empty and the cursor is before the first.
  const std::vector<Case> cases = {
      {"slot reused by a smaller key", {10, 20, 30, 40, 50}, 50, 50, 5, 5, 10, {20, 30, 40}},
      {"only record, slot reused", {10}, 10, 10, 5, 5, std::nullopt, {}},
      {"last of several", {10, 20, 30}, 30, std::nullopt, std::nullopt, 30, 20, {}},
      {"first of several", {10, 20, 30}, 10, std::nullopt, std::nullopt, 10, 20, {30}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CursorFixture t{false, nullptr, GetParam()};
    auto c = t.Open();
    t.AddIndex(*c, "BY_ID", {"ID"});
    for (int32_t id : k.ids) ASSERT_EQ(CursorFixture::Insert(*c, {id, "r", 0}), 0);
    c->SetIndexName("BY_ID");
    c->InternalFirst();
    // The empty loop body steps forward until the wanted ID or the end.
    while (c->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK &&
           CursorFixture::Id(*c) != k.reached) {
    }
    ASSERT_EQ(CursorFixture::Id(*c), k.reached);
    auto other = t.Open("BY_ID");
    if (k.gone) {
      ASSERT_TRUE(CursorFixture::GoTo(*other, *k.gone));
      other->InternalDelete();
      ASSERT_EQ(other->ErrorCode(), 0);
    }
    if (k.added) {
      ASSERT_EQ(CursorFixture::Insert(*other, {*k.added, "r", 0}), 0);
    }

    // A key search on ID alone: the key buffer is reset, field 0 set, and only one key field
    // counted.
    c->InternalInitKeyBuffer(c->KeyBuffer());
    Variant key;
    key.SetAsInteger(k.deleted);
    c->SetFieldValue(key, 0, true, c->KeyBuffer());
    c->SetKeyFieldCount(1);
    ASSERT_TRUE(c->FindKey(SearchCondition::Equal));
    ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
    ASSERT_EQ(CursorFixture::Id(*c), k.deleted);
    c->InternalDelete();
    ASSERT_EQ(c->ErrorCode(), 0);
    // FirstPosition false means the cursor is on a record rather than before the first.
    if (k.landed) {
      EXPECT_FALSE(c->FirstPosition());
      ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
      EXPECT_EQ(CursorFixture::Id(*c), *k.landed);
    } else {
      EXPECT_TRUE(c->FirstPosition());
      EXPECT_NE(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
    }
    std::vector<int32_t> next;
    while (c->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK)
      next.push_back(CursorFixture::Id(*c).value_or(-1));
    EXPECT_EQ(next, k.next);
  }
}

// In a distinct view the record the cursor lands on after a delete is one the view shows.
TEST_P(CursorEditTest, DeleteInADistinctViewLandsOnAShownRecord) {
  struct Case {
    std::string deleted;
    std::string landed;  // the shown record of that name's group
    std::vector<std::string> shown;
  };
  // Case-insensitive distinct: beta and BETA are one value, shown once by the first in order.
  const std::vector<Case> cases = {
      {"gamma", "beta", {"alpha", "beta"}},
      {"beta", "BETA", {"alpha", "BETA", "gamma"}},
      {"alpha", "beta", {"beta", "gamma"}},
  };
  // IDs 1 to 4 go to alpha, beta, BETA and gamma. Deleting gamma lands on beta, its group's shown
  // record. Deleting beta leaves BETA to show that group. Deleting alpha lands on beta.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.deleted);
    CursorFixture t{false, nullptr, GetParam()};
    auto c = t.Open();
    int32_t id = 0;
    for (const char* name : {"alpha", "beta", "BETA", "gamma"})
      ASSERT_EQ(CursorFixture::Insert(*c, {++id, name, 0}), 0);
    // Distinct on NAME, ascending and case-insensitive, with no index set on the cursor.
    c->ApplyDistinct({"NAME"}, {"ASC"}, {"NO_CASE"});
    c->InternalFirst();
    while (c->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK &&
           CursorFixture::Name(*c) != k.deleted) {
    }
    ASSERT_EQ(CursorFixture::Name(*c), k.deleted);
    c->InternalDelete();
    ASSERT_EQ(c->ErrorCode(), 0);
    ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
    EXPECT_EQ(CursorFixture::Name(*c), k.landed);
    std::vector<std::string> shown;
    c->InternalFirst();
    while (c->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK)
      shown.push_back(CursorFixture::Name(*c));
    EXPECT_EQ(shown, k.shown);
  }
}

// A record deleted by another cursor stays gone for an edit begun on it, even when a
// byte-identical record took its slot (the last slot is given out again).
TEST_P(CursorEditTest, EditOfARecordWhoseSlotWasReusedIsRefused) {
  // a begins an edit of 30. b deletes it and inserts an identical 30, which takes the same slot,
  // as the assert checks.
  auto a = f.Open();
  for (int id : {10, 20, 30}) ASSERT_EQ(CursorFixture::Insert(*a, {id, "r", 0}), 0);
  auto b = f.Open();
  ASSERT_TRUE(CursorFixture::GoTo(*a, 30));
  a->InternalEdit();
  ASSERT_EQ(a->ErrorCode(), 0);
  ASSERT_TRUE(CursorFixture::GoTo(*b, 30));
  b->InternalDelete();
  ASSERT_EQ(b->ErrorCode(), 0);
  ASSERT_EQ(CursorFixture::Insert(*b, {30, "r", 0}), 0);
  ASSERT_EQ(b->CurrentRecordID(), a->CurrentRecordID());  // the same slot
  CursorFixture::Fill(*a, {30, "mine", 1});
  // The id and the bytes are the same, yet the post is refused because the record a began editing
  // no longer exists; a second post gives the same code.
  a->InternalPost(false);
  EXPECT_EQ(a->ErrorCode(), kRecordToUpdateGone);
  a->InternalPost(false);  // posting again is refused the same way
  EXPECT_EQ(a->ErrorCode(), kRecordToUpdateGone);
  a->InternalCancel(false);
  ASSERT_TRUE(CursorFixture::GoTo(*b, 30));
  EXPECT_EQ(CursorFixture::Name(*b), "r");
  // An edit begun on the new record posts as usual.
  ASSERT_TRUE(CursorFixture::GoTo(*a, 30));
  // An edit begun after the reinsert belongs to the new record and posts normally.
  a->InternalEdit();
  CursorFixture::Fill(*a, {30, "mine", 1});
  a->InternalPost(false);
  EXPECT_EQ(a->ErrorCode(), 0);
  ASSERT_TRUE(CursorFixture::GoTo(*b, 30));
  EXPECT_EQ(CursorFixture::Name(*b), "mine");
}

TEST_P(CursorEditTest, BlobStreamsReadAndWriteThroughTheCursor) {
  auto c = f.Open();
  // 20000 bytes following i * 7 % 251, so each value from 0 to 250 occurs, zero bytes included.
  std::string value(20000, '\0');
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7 % 251);
  c->InternalInsert();
  CursorFixture::Fill(*c, {1, "blob", 0});
  LocalBLOBStream* w = c->InternalCreateBlobStream(true, false, 3, BLOBOpenMode::Write);
  ASSERT_NE(w, nullptr);
  // While a write stream on field 3 is open, a second one is refused with 10115; a read stream on
  // field 4 is refused with 10110.
  EXPECT_EQ(ErrorCode([&] { c->InternalCreateBlobStream(true, false, 3, BLOBOpenMode::Write); }),
            10115);
  EXPECT_EQ(ErrorCode([&] { c->InternalCreateBlobStream(true, false, 4, BLOBOpenMode::Read); }),
            10110);
  w->Write(value.data(), static_cast<int64_t>(value.size()));
  c->InternalPost(true);
  ASSERT_EQ(c->ErrorCode(), 0);

  // A second cursor reads the posted value back whole, but may not write through its read stream.
  auto reader = f.Open();
  ASSERT_TRUE(CursorFixture::GoTo(*reader, 1));
  LocalBLOBStream* r = reader->InternalCreateBlobStream(false, false, 3, BLOBOpenMode::Read);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->Size(), static_cast<int64_t>(value.size()));
  std::string back(value.size(), '\0');
  EXPECT_EQ(r->Read(back.data(), static_cast<int64_t>(back.size())),
            static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, value);
  const Caught refused = CatchEngineError([&] { r->Write("x", 1); });
  EXPECT_EQ(refused.code, 10116);
  EXPECT_THAT(refused.message, HasSubstr("Cannot write to read only stream"));
  reader->InternalCloseBLOB(3);

  // A cancelled edit of the value leaves the stored one.
  reader->InternalEdit();
  // A write stream opened during the edit changes only the edit buffer. The cancel drops it, and
  // the stored value keeps its 20000 bytes.
  LocalBLOBStream* e = reader->InternalCreateBlobStream(false, true, 3, BLOBOpenMode::Write);
  e->Write("short", 5);
  reader->InternalCloseBLOB(3);
  reader->InternalCancel(false);
  r = reader->InternalCreateBlobStream(false, false, 3, BLOBOpenMode::Read);
  EXPECT_EQ(r->Size(), static_cast<int64_t>(value.size()));
}

// Closing one stream leaves the other readers of the field theirs; a writing stream closed on
// its own stores its value like closing the field does.
TEST_P(CursorEditTest, ClosingOneBlobStreamLeavesTheOtherReaders) {
  auto c = f.Open();
  c->InternalInsert();
  CursorFixture::Fill(*c, {1, "blob", 0});
  LocalBLOBStream* w = c->InternalCreateBlobStream(true, false, 3, BLOBOpenMode::Write);
  w->Write("abcdef", 6);
  // The write stream is closed on its own before the post, and the post still stores "abcdef".
  c->InternalCloseBLOBStream(*w);
  c->InternalPost(true);
  ASSERT_EQ(c->ErrorCode(), 0);

  auto reader = f.Open();
  ASSERT_TRUE(CursorFixture::GoTo(*reader, 1));
  LocalBLOBStream* first = reader->InternalCreateBlobStream(false, false, 3, BLOBOpenMode::Read);
  LocalBLOBStream* second = reader->InternalCreateBlobStream(false, false, 3, BLOBOpenMode::Read);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Closing the first reader leaves the second one reading all six bytes.
  reader->InternalCloseBLOBStream(*first);
  char back[6] = {};
  EXPECT_EQ(second->Read(back, 6), 6);
  EXPECT_EQ(std::string(back, 6), "abcdef");
  reader->InternalCloseBLOBStream(*second);
}

TEST_P(CursorEditTest, CopyingABlobBetweenCursorsCopiesTheValue) {
  auto source = f.Open();
  source->InternalInsert();
  CursorFixture::Fill(*source, {1, "s", 0});
  source->InternalCreateBlobStream(true, false, 3, BLOBOpenMode::Write)->Write("first", 5);
  source->InternalPost(true);
  ASSERT_EQ(source->ErrorCode(), 0);

  auto target = f.Open();
  target->InternalInsert();
  CursorFixture::Fill(*target, {2, "t", 0});
  // Copies field 3 of the source's current record into the target's record being inserted.
  source->CopyFieldValue(3, true, 3, *target);
  // The target's buffer holds its own copy of the value, not the source's storage.
  const int32_t slot = f.fields.Field(3)->MemoryOffset();
  // The first pointer-sized bytes of field 3's slot differ between the two buffers, so the target
  // does not point at the source's value.
  EXPECT_NE(std::memcmp(source->CurrentRecordBuffer() + slot, target->CurrentRecordBuffer() + slot,
                        sizeof(void*)),
            0);
  target->InternalPost(true);
  ASSERT_EQ(target->ErrorCode(), 0);

  // Changing and deleting the source leaves the copy whole.
  source->InternalEdit();
  // The source value is changed to "other" and the record then deleted; the target must still read
  // "first".
  source->InternalCreateBlobStream(false, true, 3, BLOBOpenMode::Write)->Write("other", 5);
  source->InternalPost(false);
  ASSERT_EQ(source->ErrorCode(), 0);
  source->InternalDelete();
  ASSERT_EQ(source->ErrorCode(), 0);
  ASSERT_TRUE(CursorFixture::GoTo(*target, 2));
  LocalBLOBStream* r = target->InternalCreateBlobStream(false, false, 3, BLOBOpenMode::Read);
  char text[6] = {};
  ASSERT_EQ(r->Read(text, 5), 5);
  EXPECT_STREQ(text, "first");
}

// A BLOB value copied into a table of another engine or layout is read through the source
// table and written through the target table, in the target field's stored form.
TEST(CursorBlobCopyTest, CopyingABlobBetweenTablesCopiesTheValue) {
  // Each case copies three values, one of 20000 bytes, a null and "short", between tables that
  // differ in database kind, field position or storage form.
  TestSession session;
  MemoryDatabaseData memory(FactoryFor(IndexKind::Model));
  TemporaryDatabaseData temporary(ModelIndexFactory());
  struct Form {
    int32_t algorithm;
    int32_t mode;
    int32_t block_size;
  };
  // Two storage forms for DATA, differing in compression settings and block size; the numbers are
  // passed to the field definition as given.
  const Form zlib{1, 6, 4096}, plain{0, 0, 1024};
  // A table of ID, optionally PAD, and DATA; its cursor is open.
  auto make = [&](DatabaseData& database, const std::string& name, bool pad, Form form) {
    FieldDefs fields;
    auto add = [&](const char* field, AdvancedFieldType type, int32_t size) {
      FieldDef* f = fields.AddCreated();
      f->SetName(field);
      f->SetFieldDefDataType(type, size);
      return f;
    };
    add("ID", AdvancedFieldType::Integer, 0);
    // The optional PAD field moves DATA from field 1 to field 2, so a copy may have to map between
    // field positions.
    if (pad) add("PAD", AdvancedFieldType::String, 30);
    FieldDef* data = add("DATA", AdvancedFieldType::Blob, 0);
    data->SetBLOBCompressionAlgorithm(form.algorithm);
    data->SetBLOBCompressionMode(form.mode);
    data->SetBLOBBlockSize(form.block_size);
    fields.RecalcFieldOffsets();
    IndexDefs indexes;
    ConstraintDefs constraints;
    auto c = std::make_unique<LocalCursor>(database, session, name);
    c->SetDesignMode(true);
    c->OpenTableByFieldDefs(&fields, &indexes, &constraints);
    return c;
  };
  std::string big;
  for (int i = 0; i < 20000; ++i) big += static_cast<char>(i * 31 % 253);
  // An empty value writes no stream and leaves DATA null; only the second record is null, which
  // the read-back loop checks.
  const std::vector<std::string> values = {big, "", "short"};  // "" is null
  auto insert = [&](LocalCursor& c, int32_t id, int32_t data_field, const std::string& value) {
    c.InternalInsert();
    Variant v;
    v.SetAsInteger(id);
    c.SetFieldValue(v, 0, true);
    if (!value.empty())
      c.InternalCreateBlobStream(true, false, data_field, BLOBOpenMode::Write)
          ->Write(value.data(), static_cast<int64_t>(value.size()));
    c.InternalPost(true);
    ASSERT_EQ(c.ErrorCode(), 0);
  };
  auto read = [](LocalCursor& c, int32_t data_field) {
    LocalBLOBStream* s = c.InternalCreateBlobStream(false, false, data_field, BLOBOpenMode::Read);
    std::string out(static_cast<size_t>(s->Size()), '\0');
    if (!out.empty()) {
      EXPECT_EQ(s->Read(out.data(), s->Size()), s->Size());
    }
    c.InternalCloseBLOB(data_field);
    return out;
  };
  struct Case {
    std::string what;
    DatabaseData* source_database;
    bool source_pad;
    Form source_form;
    DatabaseData* target_database;
    bool target_pad;
    Form target_form;
  };
  const std::vector<Case> cases = {
      {"memory to temporary", &memory, false, zlib, &temporary, false, zlib},
      {"temporary to memory", &temporary, false, zlib, &memory, false, zlib},
      {"temporary to temporary", &temporary, false, zlib, &temporary, false, zlib},
      {"memory with a field before to memory", &memory, true, zlib, &memory, false, zlib},
      {"memory to memory stored another way", &memory, false, zlib, &memory, true, plain},
      {"temporary to memory stored another way", &temporary, true, plain, &memory, false, zlib},
  };
  // n keeps table names apart, since one database object serves several cases; temporary to
  // temporary puts S3 and D3 in the same database.
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ++n;
    auto source = make(*k.source_database, "S" + std::to_string(n), k.source_pad, k.source_form);
    auto target = make(*k.target_database, "D" + std::to_string(n), k.target_pad, k.target_form);
    // DATA's field number in the source and in the target.
    const int32_t from = k.source_pad ? 2 : 1, to = k.target_pad ? 2 : 1;
    for (size_t i = 0; i < values.size(); ++i)
      insert(*source, static_cast<int32_t>(i), from, values[i]);
    source->InternalFirst();
    // Each source record becomes a new target record. ID is copied plainly and DATA through
    // CopyFieldValue, which must not throw across databases or storage forms.
    while (source->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) {
      target->InternalInsert();
      source->CopyFieldValue(0, true, 0, *target);
      EXPECT_NO_THROW(source->CopyFieldValue(from, true, to, *target));
      target->InternalPost(true);
      ASSERT_EQ(target->ErrorCode(), 0);
    }
    std::vector<std::string> copied;
    target->InternalFirst();
    while (target->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) {
      // Records come back in insertion order, so only the second one, at index 1, may be null.
      EXPECT_EQ(IsFieldNull(to, target->CurrentRecordBuffer()), copied.size() == 1);
      copied.push_back(read(*target, to));
    }
    // Compared whole, reported by length: the values are too long to print.
    ASSERT_EQ(copied.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_TRUE(copied[i] == values[i]) << i << ": " << copied[i].size() << " bytes";
    // The source keeps its own values.
    source->InternalFirst();
    // The first source record, read after all copies, must still hold the 20000-byte value.
    ASSERT_EQ(source->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
    EXPECT_TRUE(read(*source, from) == big);
  }
}

TEST_P(CursorEditTest, RenameTableRefusesAnotherTablesName) {
  CursorFixture other_table{false, nullptr, GetParam()};  // unrelated database
  auto t = f.Open();
  // Design mode with OpenTableByFieldDefs creates table OTHER in the same database from the
  // fixture's definitions; it is closed at once.
  auto creator = f.NewCursor("OTHER");
  creator->SetDesignMode(true);
  creator->OpenTableByFieldDefs(&f.fields, &f.indexes, &f.constraints);
  creator->CloseTable();
  struct Case {
    std::string name;
    int32_t code;
    std::string text;
  };
  auto r = f.NewCursor("T");
  // The name check ignores case, so "other" clashes with OTHER too; renaming a table to its own
  // exact name has its own code, 30452.
  for (const Case& k : std::vector<Case>{{"OTHER", 30451, "Table OTHER already exists"},
                                         {"other", 30451, "Table other already exists"},
                                         {"T", 30452, "Cannot rename table 'T' into itself"}}) {
    const Caught caught = CatchEngineError([&] { r->RenameTable(k.name); });
    EXPECT_EQ(caught.code, k.code) << k.name;
    EXPECT_THAT(caught.message, HasSubstr(k.text));
  }
  // T's own open cursor is closed before the renames that are expected to succeed.
  t->CloseTable();
  // "t" differs from "T" only in case and is accepted.
  r->RenameTable("t");  // its own name in another case
  EXPECT_EQ(r->TableName(), "t");
  r->RenameTable("NEW");
  EXPECT_TRUE(f.database.TableExists("NEW"));
  // On a table that does not exist, each operation raises its own code.
  auto missing = f.NewCursor("NOPE");
  EXPECT_EQ(ErrorCode([&] { missing->RenameTable("X"); }), 20134);
  EXPECT_EQ(ErrorCode([&] { missing->DeleteTable(); }), 20132);
  EXPECT_EQ(ErrorCode([&] { missing->EmptyTable(); }), 20133);
  EXPECT_EQ(ErrorCode([&] { missing->OpenTableByFieldDefs(); }), 10028);
}

TEST_P(CursorEditTest, FindKeySearchesFromTheStartOfTheOrder) {
  auto c = f.Open();
  // BY_NAME orders by NAME then ID; odd IDs get "n1" and even ones "n0", giving the order 2, 4, 6,
  // 8, 1, 3, 5, 7.
  f.AddIndex(*c, "BY_NAME", {"NAME", "ID"});
  f.AddIndex(*c, "PK", {"ID"}, true, true);
  for (int id = 1; id <= 8; ++id)
    ASSERT_EQ(CursorFixture::Insert(*c, {id, "n" + std::to_string(id % 2), 0}), 0);
  c->SetIndexName("BY_NAME");
  struct Case {
    std::string name;
    SearchCondition condition;
    std::optional<int32_t> found;
  };
  // Each search finds the first record in that order that meets the condition. Greater than "n0"
  // gives 1, the first "n1". Lower than "n1" gives 2, the first record, not the last "n0" before
  // the key.
  for (const Case& k : std::vector<Case>{{"n0", SearchCondition::Equal, 2},
                                         {"n1", SearchCondition::Equal, 1},
                                         {"n1", SearchCondition::GreaterEqual, 1},
                                         {"n0", SearchCondition::Greater, 1},
                                         {"n1", SearchCondition::Lower, 2},
                                         {"n5", SearchCondition::Equal, std::nullopt},
                                         {"n1", SearchCondition::Greater, std::nullopt}}) {
    c->InternalLast();  // the search must not start from here
    c->InternalInitKeyBuffer(c->KeyBuffer());
    Variant name;
    name.SetAsAnsiString(k.name);
    // Field 1 is NAME, and only that leading field of the two-field key is counted.
    c->SetFieldValue(name, 1, true, c->KeyBuffer());
    c->SetKeyFieldCount(1);
    const bool found = c->FindKey(k.condition);
    EXPECT_EQ(found, k.found.has_value()) << k.name;
    // After a failed search the cursor reports being past the last record.
    if (!found) {
      EXPECT_TRUE(c->LastPosition());
      continue;
    }
    ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
    EXPECT_EQ(CursorFixture::Id(*c), *k.found) << k.name;
  }
}

// What a search found is what the cursor reads, even when the table changed in between and the
// entry found moved within the index.
TEST_P(CursorEditTest, FindKeyThenAChangeStillReadsTheRecordFound) {
  auto c = f.Open();
  f.AddIndex(*c, "BY_NAME", {"NAME", "ID"});
  // IDs 1 to 40 get NAME "n" plus id % 4, so "n2" holds 2, 6, 10 and so on.
  for (int id = 1; id <= 40; ++id)
    ASSERT_EQ(CursorFixture::Insert(*c, {id, "n" + std::to_string(id % 4), 0}), 0);
  auto writer = f.Open();
  c->SetIndexName("BY_NAME");
  for (const bool change : {false, true}) {
    c->InternalInitKeyBuffer(c->KeyBuffer());
    Variant name;
    name.SetAsAnsiString("n2");
    c->SetFieldValue(name, 1, true, c->KeyBuffer());
    c->SetKeyFieldCount(1);
    ASSERT_TRUE(c->FindKey(SearchCondition::Equal));
    // Entries before the one found: its position in the tree is no longer what the search saw.
    if (change) {
      for (int id = 100; id < 140; ++id) ASSERT_EQ(CursorFixture::Insert(*writer, {id, "n1", 0}), 0);
    }
    ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK) << change;
    EXPECT_EQ(CursorFixture::Id(*c), 2) << change;
    ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK) << change;
    EXPECT_EQ(CursorFixture::Id(*c), 6) << change;
  }
}

// A partial key: its string values match as prefixes of the stored ones, on a unique string
// index and on the leading field of a two-field one; a whole key still matches only itself.
TEST_P(CursorEditTest, FindKeyWithAPartialKeyMatchesPrefixes) {
  auto c = f.Open();
  f.AddIndex(*c, "U_NAME", {"NAME"}, true);
  f.AddIndex(*c, "BY_NAME", {"NAME", "ID"});
  // In index order: Jones, Smart, Smi, Smith, Smithers, smile, with IDs 2, 4, 6, 3, 1, 5.
  const std::vector<std::pair<int32_t, std::string>> rows = {
      {1, "Smithers"}, {2, "Jones"}, {3, "Smith"}, {4, "Smart"}, {5, "smile"}, {6, "Smi"}};
  for (const auto& [id, name] : rows) ASSERT_EQ(CursorFixture::Insert(*c, {id, name, 0}), 0);
  struct Case {
    std::string key;
    bool partial;
    SearchCondition condition;
    std::optional<int32_t> found;  // the first match in index order
  };
  for (const std::string index : {"U_NAME", "BY_NAME"}) {
    c->SetIndexName(index);
    // Traced: partial "Sm" matches Smart first (4), and partial "Smi" matches Smi itself first
    // (6). "Smit" as a whole key matches nothing, since no NAME equals it. Lower than "Smi" gives
    // the first record in order, Jones (2).
    for (const Case& k : std::vector<Case>{{"Smit", true, SearchCondition::Equal, 3},
                                           {"Smi", true, SearchCondition::Equal, 6},
                                           {"Sm", true, SearchCondition::Equal, 4},
                                           {"Smithers", true, SearchCondition::Equal, 1},
                                           {"Smx", true, SearchCondition::Equal, std::nullopt},
                                           {"Smit", false, SearchCondition::Equal, std::nullopt},
                                           // "smile" sorts after every "Smi…"
                                           {"Smi", true, SearchCondition::Greater, 5},
                                           {"Smi", true, SearchCondition::Lower, 2},
                                           {"smile", true, SearchCondition::Greater, std::nullopt},
                                           {"Sm", true, SearchCondition::GreaterEqual, 4}}) {
      const std::string what = index + " " + k.key + (k.partial ? " partial" : "");
      c->InternalFirst();
      c->InternalInitKeyBuffer(c->KeyBuffer());
      Variant name;
      name.SetAsAnsiString(k.key);
      c->SetFieldValue(name, 1, true, c->KeyBuffer());
      c->SetKeyFieldCount(1);
      // The second argument asks for a partial match.
      const bool found = c->FindKey(k.condition, k.partial);
      EXPECT_EQ(found, k.found.has_value()) << what;
      if (!found) continue;
      ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK) << what;
      EXPECT_EQ(CursorFixture::Id(*c), *k.found) << what;
    }
  }
}

// A Locate condition the way the SQL layer will build it: one field equal to a value.
class IdEquals : public ScanExpression {
 public:
  IdEquals(int32_t offset, int32_t id) : offset_(offset), id_(id) {}
  bool Evaluate(const uint8_t* record) override {
    // Matches when field 0 is not null and the int32 stored at the given offset equals the wanted
    // ID.
    return !IsFieldNull(0, record) && LoadLE<int32_t>(record + offset_) == id_;
  }

 private:
  int32_t offset_, id_;
};

// Builds no filters. For Locate and field conditions it ignores the field name and operator, and
// the value alone decides. BuildLocate uses only the first value, and at() throws on an empty
// list.
class IdLocator : public CursorExpressionBuilder {
 public:
  explicit IdLocator(int32_t offset) : offset_(offset) {}
  std::shared_ptr<ScanExpression> BuildFilter(const std::string&, bool, bool) override {
    return nullptr;
  }
  std::shared_ptr<ScanExpression> BuildLocate(const std::string&, const std::vector<Variant>& v,
                                              bool, bool) override {
    return std::make_shared<IdEquals>(offset_, v.at(0).AsInteger());
  }
  std::shared_ptr<ScanExpression> BuildFieldCondition(const std::string&, const std::string&,
                                                      const Variant& v) override {
    return std::make_shared<IdEquals>(offset_, v.AsInteger());
  }

 private:
  int32_t offset_;
};

TEST_P(CursorEditTest, LocateSearchesFromTheStartAndKeepsThePositionWhenNothingMatches) {
  auto c = f.Open();
  // Without an expression builder set, Locate is refused with 10599.
  EXPECT_EQ(ErrorCode([&] { c->Locate("ID", {Variant()}, false, false); }), 10599);
  IdLocator locator(f.fields.Field(0)->MemoryOffset());
  c->SetExpressionBuilder(&locator);
  for (int id = 1; id <= 5; ++id) ASSERT_EQ(CursorFixture::Insert(*c, {id, "x", 0}), 0);
  // The cursor starts on 4, and locating 2 still finds it, so the search does not begin at the
  // current record.
  ASSERT_TRUE(CursorFixture::GoTo(*c, 4));
  Variant two;
  two.SetAsInteger(2);
  EXPECT_TRUE(c->Locate("ID", {two}, false, false));
  EXPECT_EQ(CursorFixture::Id(*c), 2);
  Variant none;
  none.SetAsInteger(99);
  // With no match, Locate returns false and the cursor stays on 2, whose buffer can still be read.
  EXPECT_FALSE(c->Locate("ID", {none}, false, false));
  EXPECT_EQ(CursorFixture::Id(*c), 2);
  ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
  EXPECT_EQ(CursorFixture::Id(*c), 2);
  EXPECT_TRUE(c->IsAnyRecordMatchCondition("ID", "=", two));
  EXPECT_FALSE(c->IsAnyRecordMatchCondition("ID", "=", none));
}

// Conditions on two indexes at once: whichever range the estimates make cheapest is scanned,
// and the answer is the first match in the cursor's own order all the same.
TEST_P(CursorEditTest, ConditionsOnSeveralIndexesFindTheFirstMatchInTheCursorsOrder) {
  auto c = f.Open();
  f.AddIndex(*c, "BY_ID", {"ID"}, true);
  f.AddIndex(*c, "BY_NAME", {"NAME", "ID"});
  std::map<int32_t, std::string> rows;
  // NAME is "n" plus id * 7 % 13, spreading the 13 names n0 to n12 across the IDs; as strings,
  // "n10" sorts between "n1" and "n2".
  for (int32_t id = 0; id < 400; ++id) {
    rows[id] = "n" + std::to_string(id * 7 % 13);
    ASSERT_EQ(CursorFixture::Insert(*c, {id, rows[id], 0}), 0);
  }
  const int32_t by_id = c->GetIndexDefs().GetIndexDefByName("BY_ID")->ObjectID();
  const int32_t by_name = c->GetIndexDefs().GetIndexDefByName("BY_NAME")->ObjectID();
  // Builds one condition on an index, with its own key buffer. The value goes into field 0 (ID)
  // for BY_ID and field 1 (NAME) for BY_NAME, and one key field is counted.
  auto condition = [&](int32_t index_id, SearchCondition cond, const Variant& value) {
    ScanSearchCondition sc;
    sc.index_id = index_id;
    sc.condition = cond;
    sc.key_record_buffer = c->AllocateKeyRecordBuffer();
    c->InternalInitKeyBuffer(sc.key_record_buffer.data());
    c->SetFieldValue(value, index_id == by_id ? 0 : 1, true, sc.key_record_buffer.data());
    sc.key_field_count = 1;
    return sc;
  };
  auto id_is = [](int32_t id) {
    Variant v;
    v.SetAsInteger(id);
    return v;
  };
  auto name_is = [](const std::string& name) {
    Variant v;
    v.SetAsAnsiString(name);
    return v;
  };
  struct Case {
    const char* what;
    std::vector<ScanSearchCondition> conditions;
    std::function<bool(int32_t, const std::string&)> holds;
  };
  // ID in [100, 110] with NAME n3 has one answer, 110, since 110 * 7 = 770 and 770 % 13 = 3. "NAME
  // below n10" admits only n0 and n1.
  const std::vector<Case> cases = {
      {"ID in [100, 110] and NAME n3",
       {condition(by_id, SearchCondition::GreaterEqual, id_is(100)),
        condition(by_id, SearchCondition::LowerEqual, id_is(110)),
        condition(by_name, SearchCondition::Equal, name_is("n3"))},
       [](int32_t id, const std::string& n) { return id >= 100 && id <= 110 && n == "n3"; }},
      {"ID above 390",
       {condition(by_id, SearchCondition::Greater, id_is(390))},
       [](int32_t id, const std::string&) { return id > 390; }},
      {"NAME below n10 and ID below 20",
       {condition(by_name, SearchCondition::Lower, name_is("n10")),
        condition(by_id, SearchCondition::Lower, id_is(20))},
       [](int32_t id, const std::string& n) { return n < "n10" && id < 20; }},
      {"contradiction: ID above 200 and below 100",
       {condition(by_id, SearchCondition::Greater, id_is(200)),
        condition(by_id, SearchCondition::Lower, id_is(100))},
       [](int32_t, const std::string&) { return false; }},
      {"ID equal to one that is not there",
       {condition(by_id, SearchCondition::Equal, id_is(400))},
       [](int32_t, const std::string&) { return false; }},
  };
  // Under each order, the empty index name included, the expected answer is the first ID in that
  // order that the case's predicate holds for.
  for (const char* order : {"BY_NAME", "BY_ID", ""}) {
    c->SetIndexName(order);
    const std::vector<int32_t> in_order = CursorFixture::Ids(*c);
    for (const Case& k : cases) {
      ScanSearchConditionArray array;
      for (const ScanSearchCondition& sc : k.conditions) array.AddCondition(sc);
      std::optional<int32_t> expected;
      for (int32_t id : in_order)
        if (k.holds(id, rows[id])) {
          expected = id;
          break;
        }
      PageItemID found;
      const bool any = c->FindByConditions(array, &found);
      EXPECT_EQ(any, expected.has_value()) << order << ": " << k.what;
      // The found id is made current and both edge flags cleared, so the read lands on that
      // record.
      if (!any || !expected) continue;
      c->SetCurrentRecordID(found);
      c->SetFirstPosition(false);
      c->SetLastPosition(false);
      ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
      EXPECT_EQ(CursorFixture::Id(*c), *expected) << order << ": " << k.what;
    }
  }
}

TEST_P(CursorEditTest, BatchOfInsertsIsAppliedByEndBatchUpdate) {
  auto c = f.Open();
  // Inserts made between BeginBatchUpdate and EndBatchUpdate are all counted once the batch ends.
  c->BeginBatchUpdate();
  EXPECT_TRUE(c->InBatchUpdate());
  for (int id = 1; id <= 100; ++id) ASSERT_EQ(CursorFixture::Insert(*c, {id, "b", 0}), 0);
  c->EndBatchUpdate();
  EXPECT_FALSE(c->InBatchUpdate());
  EXPECT_EQ(c->GetRecordCount(), 100);
  // With the session in a transaction, BeginBatchUpdate does not start a batch.
  f.session.in_transaction = true;
  c->BeginBatchUpdate();
  EXPECT_FALSE(c->InBatchUpdate());
}

}  // namespace
}  // namespace vov::testing
