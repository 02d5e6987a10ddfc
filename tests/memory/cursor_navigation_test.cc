// Local cursors on memory tables: record numbers, ranges, filters, distinct, positions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "db/platform/byte_io.h"
#include "tests/memory/cursor_fixture.h"
#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {
namespace {

using ::testing::ElementsAre;

// Every case runs on model indexes and on B-tree indexes.
class CursorNavigationTest : public ::testing::TestWithParam<IndexKind> {
 protected:
  // IDs 1..n with NAME "n<id mod 3>", inserted from n down to 1.
  static std::unique_ptr<LocalCursor> Filled(CursorFixture& f, int n,
                                             const std::string& index = "") {
    // Both indexes exist before the first insert, and BY_NAME carries ID as its second key field,
    // so records with the same NAME follow each other in ID order.
    auto c = f.Open();
    f.AddIndex(*c, "BY_ID", {"ID"});
    f.AddIndex(*c, "BY_NAME", {"NAME", "ID"});
    // Worked example for n = 6: NAME "n0" goes to IDs 3 and 6, "n1" to 1 and 4, and "n2" to 2 and
    // 5.
    for (int i = n; i >= 1; --i)
      EXPECT_EQ(CursorFixture::Insert(*c, {i, "n" + std::to_string(i % 3), i * 1.5}), 0);
    // An empty name leaves the cursor on no index, which the tests below treat as physical order.
    c->SetIndexName(index);
    return c;
  }
  // Each test gets its own fixture, built for the index kind it is instantiated with.
  CursorFixture f{false, nullptr, GetParam()};
};

// Runs each TEST_P once per index kind, and IndexKindName turns the parameter into the suffix of
// the test name.
INSTANTIATE_TEST_SUITE_P(Indexes, CursorNavigationTest,
                         ::testing::Values(IndexKind::Model, IndexKind::BTree),
                         IndexKindName<::testing::TestParamInfo<IndexKind>>);

TEST_P(CursorNavigationTest, RecordNumbersAfterDeletesInEveryOrder) {
  auto c = Filled(f, 6, "BY_ID");
  // IDs 2 and 5 are removed through the BY_ID view, which leaves 1, 3, 4 and 6.
  for (int id : {2, 5}) {
    ASSERT_TRUE(CursorFixture::GoTo(*c, id));
    // InternalDelete reports its outcome through ErrorCode rather than by throwing, so the code is
    // checked after each delete.
    c->InternalDelete();
    ASSERT_EQ(c->ErrorCode(), 0);
  }
  EXPECT_EQ(c->GetRecordCount(), 4);
  const std::vector<int32_t> expected = {1, 3, 4, 6};
  // Record numbers are 1-based positions in the current view with the deleted records closed up,
  // so number 2 is ID 3 and not the deleted ID 2. GetRecNo must give the same number back, so the
  // two directions agree.
  for (int64_t rec_no = 1; rec_no <= 4; ++rec_no) {
    c->SetRecNo(rec_no);
    EXPECT_EQ(CursorFixture::Id(*c), expected[static_cast<size_t>(rec_no - 1)]) << rec_no;
    EXPECT_EQ(c->GetRecNo(), rec_no);
  }
  // Physical order: inserted 6 down to 1, so slot order is 6, 4, 3, 1 after the deletes.
  c->SetIndexName("");
  // Record numbers follow the view, so the same number 2 lands on a different record than under
  // BY_ID, where it was ID 3.
  c->SetRecNo(2);
  EXPECT_EQ(CursorFixture::Id(*c), 4);
  EXPECT_EQ(c->GetRecNo(), 2);
}

TEST_P(CursorNavigationTest, RecordNumbersOutsideTheViewNeverReadBeforeTheFirst) {
  auto c = Filled(f, 5, "BY_ID");
  // The filter reads ID straight from the record buffer at the field's memory offset and keeps
  // even IDs, so of 1..5 the view is 2 and 4.
  c->SetFilterRecord([&](const uint8_t* r) {
    return LoadLE<int32_t>(r + f.fields.Field(0)->MemoryOffset()) % 2 == 0;
  });
  // Zero, a negative number and INT64_MIN all clamp to the first visible record, ID 2, and
  // afterwards report record number 1.
  for (int64_t rec_no : {int64_t{0}, int64_t{-7}, INT64_MIN}) {
    c->SetRecNo(rec_no);
    EXPECT_EQ(CursorFixture::Id(*c), 2) << rec_no;
    EXPECT_EQ(c->GetRecNo(), 1);
  }
  // At the other end, INT64_MAX clamps to the last visible record, ID 4.
  c->SetRecNo(INT64_MAX);
  EXPECT_EQ(CursorFixture::Id(*c), 4);
  // An empty view: nothing to land on, nothing read.
  c->SetFilterRecord([](const uint8_t*) { return false; });
  // With every record filtered out the count is zero, and no record number can put the cursor on a
  // record.
  EXPECT_EQ(c->GetRecordCount(), 0);
  c->InternalFirst();
  // Setting 0, 1 or -1 on the empty view leaves the cursor at its first position, where GetRecNo
  // reports -1.
  for (int64_t rec_no : {int64_t{0}, int64_t{1}, int64_t{-1}}) c->SetRecNo(rec_no);
  EXPECT_TRUE(c->FirstPosition());
  EXPECT_EQ(c->GetRecNo(), -1);
  // Next from the first position hits Eof, and Prior from the last position hits Bof, so neither
  // end reads a record.
  EXPECT_EQ(c->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::Eof);
  c->InternalLast();
  EXPECT_EQ(c->GetRecordBuffer(GetRecordMode::Prior), GetRecordResult::Bof);
}

TEST_P(CursorNavigationTest, FilteredViewCountsAndNumbersOnlyPassingRecords) {
  for (const std::string index : {"", "BY_ID", "BY_NAME"}) {
    // Each pass uses its own fixture, so every order sees a newly filled table. The filter drops
    // multiples of 3, which leaves six of IDs 1..9: 1, 2, 4, 5, 7 and 8, in the order of the view.
    CursorFixture local{false, nullptr, GetParam()};
    auto c = Filled(local, 9, index);
    c->SetFilterRecord([&](const uint8_t* r) {
      return LoadLE<int32_t>(r + local.fields.Field(0)->MemoryOffset()) % 3 != 0;
    });
    EXPECT_EQ(c->GetRecordCount(), 6) << index;
    std::vector<int32_t> ids = CursorFixture::Ids(*c);
    EXPECT_EQ(ids.size(), 6u);
    for (int32_t id : ids) EXPECT_NE(id % 3, 0);
    // Walking backward and then reversing must give the forward order, so the filter has to act
    // the same way in both directions.
    std::vector<int32_t> back = CursorFixture::IdsBackward(*c);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, ids) << index;
    // Whatever the order, record number 3 is the third ID of the forward walk.
    c->SetRecNo(3);
    EXPECT_EQ(CursorFixture::Id(*c), ids[2]) << index;
    EXPECT_EQ(c->GetRecNo(), 3);
  }
}

TEST_P(CursorNavigationTest, RecordFilterSeesTheBookmark) {
  for (const std::string index : {"", "BY_ID"}) {
    CursorFixture local{false, nullptr, GetParam()};
    auto c = Filled(local, 4, index);
    ASSERT_TRUE(CursorFixture::GoTo(*c, 3));
    // Both values are taken while the cursor sits on ID 3, before the filter is set. The lambda
    // holds them by reference, and they live for the whole pass.
    const PageItemID hidden = c->CurrentRecordID();
    const int32_t at = c->BookmarkOffset();
    // The filter gets the whole record buffer, which carries the record's PageItemID at
    // BookmarkOffset. Hiding one record by that ID alone shows that the bookmark is filled in
    // before the filter runs.
    c->SetFilterRecord(
        [&](const uint8_t* buffer) { return PageItemID::Load(buffer + at) != hidden; });
    // Four records minus the hidden one leaves three, both in physical order and in BY_ID order.
    EXPECT_EQ(c->GetRecordCount(), 3) << index;
    std::vector<int32_t> ids = CursorFixture::Ids(*c);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 3), 0) << index;
    EXPECT_EQ(ids.size(), 3u);
  }
}

TEST_P(CursorNavigationTest, RangesInclusiveExclusiveAndPartialKeys) {
  // Each case sets an optional start key and end key, how many leading index fields of each are
  // compared, and whether each bound is exclusive. A missing bound is passed as a null pointer.
  struct Case {
    const char* index;
    std::optional<std::pair<std::string, int>> start, end;  // NAME, ID (0: not part of key)
    // Counts of leading index fields: a count of 1 on BY_NAME compares NAME alone, so the ID
    // written into that key is ignored.
    int start_fields, end_fields;
    bool start_exclusive, end_exclusive;
    std::vector<int32_t> expected;
  };
  // In the table of 9, "n1" holds IDs 1, 4 and 7, and "n2" holds 2, 5 and 8. The exclusive bounds
  // ("n1", 4) to ("n2", 5) therefore leave 7 from "n1" and 2 from "n2". An exclusive one-field
  // start at "n1" skips every "n1" record. A start above the end (6 to 3) gives an empty view
  // rather than an error.
  const std::vector<Case> cases = {
      {"BY_ID", std::pair{"", 3}, std::pair{"", 6}, 1, 1, false, false, {3, 4, 5, 6}},
      {"BY_ID", std::pair{"", 3}, std::pair{"", 6}, 1, 1, true, false, {4, 5, 6}},
      {"BY_ID", std::pair{"", 3}, std::pair{"", 6}, 1, 1, false, true, {3, 4, 5}},
      {"BY_ID", std::pair{"", 3}, std::pair{"", 6}, 1, 1, true, true, {4, 5}},
      {"BY_ID", std::nullopt, std::pair{"", 2}, 0, 1, false, false, {1, 2}},
      {"BY_ID", std::pair{"", 8}, std::nullopt, 1, 0, false, false, {8, 9}},
      {"BY_ID", std::pair{"", 6}, std::pair{"", 3}, 1, 1, false, false, {}},
      // One of two key fields: every ID of that NAME.
      {"BY_NAME", std::pair{"n1", 0}, std::pair{"n1", 0}, 1, 1, false, false, {1, 4, 7}},
      {"BY_NAME", std::pair{"n1", 4}, std::pair{"n1", 0}, 2, 1, false, false, {4, 7}},
      {"BY_NAME", std::pair{"n1", 4}, std::pair{"n2", 5}, 2, 2, true, true, {7, 2}},
      {"BY_NAME", std::pair{"n1", 0}, std::nullopt, 1, 0, true, false, {2, 5, 8}},
  };
  // One cursor serves every case: each case switches index, applies its range and resets it again,
  // so a leftover range would show in the next count.
  auto c = Filled(f, 9);
  for (const Case& k : cases) {
    // Cases are numbered by their position in the vector, so a failure names its row.
    SCOPED_TRACE(std::string(k.index) + " case " + std::to_string(&k - cases.data()));
    c->SetIndexName(k.index);
    // Builds a key record from a fresh buffer reset by InternalInitKeyBuffer, then sets ID as
    // table field 0. For a missing bound the reset buffer is returned but never passed on.
    auto key = [&](const std::optional<std::pair<std::string, int>>& v) {
      std::vector<uint8_t> b = c->AllocateKeyRecordBuffer();
      c->InternalInitKeyBuffer(b.data());
      if (!v) return b;
      Variant id, name;
      id.SetAsInteger(v->second);
      c->SetFieldValue(id, 0, true, b.data());
      // BY_ID keys carry an empty name, so NAME stays unset in them.
      if (!v->first.empty()) {
        name.SetAsAnsiString(v->first);
        c->SetFieldValue(name, 1, true, b.data());
      }
      return b;
    };
    std::vector<uint8_t> start = key(k.start), end = key(k.end);
    // The field counts decide how much of each key takes part in the comparison, so the same
    // buffer can act as a partial key or a full key.
    c->ApplyRange(k.start ? start.data() : nullptr, k.end ? end.data() : nullptr, k.start_fields,
                  k.end_fields, k.start_exclusive, k.end_exclusive);
    std::vector<int32_t> ids = CursorFixture::Ids(*c);
    EXPECT_EQ(ids, k.expected);
    // Under a range, the count must match the walk rather than the table's nine records.
    EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(k.expected.size()));
    c->ResetRange();
    // After ResetRange all nine records are back.
    EXPECT_EQ(c->GetRecordCount(), 9);
  }
}

TEST_P(CursorNavigationTest, DistinctShowsEachValueOnce) {
  // With n = 7, "n1" is on IDs 1, 4 and 7, "n2" on 2 and 5, and "n0" on 3 and 6, so distinct on
  // NAME shows three rows.
  auto c = Filled(f, 7);
  c->ApplyDistinct({"NAME"}, {"ASC"}, {"CASE"});
  EXPECT_TRUE(c->IsDistinctApplied());
  EXPECT_EQ(c->GetRecordCount(), 3);
  std::vector<std::string> names;
  // Walks with Next from the first position, and the rows come in ascending NAME order.
  c->InternalFirst();
  while (c->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK)
    names.push_back(CursorFixture::Name(*c));
  EXPECT_THAT(names, ElementsAre("n0", "n1", "n2"));
  // Prior from the last position reads the highest value, "n2".
  c->InternalLast();
  ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Prior), GetRecordResult::OK);
  EXPECT_EQ(CursorFixture::Name(*c), "n2");
  // A new value shows up; a value stays while any record has it.
  EXPECT_EQ(CursorFixture::Insert(*c, {20, "a", 0}), 0);
  EXPECT_EQ(c->GetRecordCount(), 4);
  // A second cursor deletes the records, and c's distinct count follows the table without
  // reapplying the distinct.
  auto other = f.Open();
  ASSERT_TRUE(CursorFixture::GoTo(*other, 3));  // "n0" is also record 6
  other->InternalDelete();
  // ID 6 still has "n0", so the count stays at four. Only after ID 6 is gone as well does "n0"
  // drop out, which gives three.
  EXPECT_EQ(c->GetRecordCount(), 4);
  ASSERT_TRUE(CursorFixture::GoTo(*other, 6));
  other->InternalDelete();
  EXPECT_EQ(c->GetRecordCount(), 3);
}

TEST_P(CursorNavigationTest, SavePositionRestorePosition) {
  auto c = Filled(f, 5, "BY_ID");
  c->SetRecNo(3);
  // The position is taken while the cursor sits on record 3, which is ID 3.
  const CursorPosition saved = c->SavePosition();
  uint8_t stored[8];
  // StorePosition writes the position into 8 bytes and LoadPosition reads it back. The restore
  // below uses that round-tripped copy, so the 8 bytes must hold all a restore needs.
  Cursor::StorePosition(saved, stored);
  // The cursor moves to record 5 and then past the end, so the restore has to bring it back.
  c->SetRecNo(5);
  c->InternalLast();
  c->RestorePosition(Cursor::LoadPosition(stored));
  // Current reads ID 3 and then Next reads ID 4, so the restored position can be stepped from as
  // well as read.
  ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
  EXPECT_EQ(CursorFixture::Id(*c), 3);
  ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_EQ(CursorFixture::Id(*c), 4);
  // The ends are positions too.
  c->InternalLast();
  // This position is saved with the cursor past every record.
  const CursorPosition at_end = c->SavePosition();
  c->SetRecNo(1);
  c->RestorePosition(at_end);
  // Prior from the restored end reads the last record, ID 5, just as it would after InternalLast.
  EXPECT_EQ(c->GetRecordBuffer(GetRecordMode::Prior), GetRecordResult::OK);
  EXPECT_EQ(CursorFixture::Id(*c), 5);
}

// Two cursors stepping in turn through one index: each keeps where it is in its own position
// cache, so neither is moved by the other's steps.
TEST_P(CursorNavigationTest, EachCursorKeepsItsOwnPlaceInTheIndex) {
  // a fills the table and walks BY_NAME, while b is a second cursor on the same table and index.
  auto a = Filled(f, 30, "BY_NAME");
  auto b = f.Open("BY_NAME");
  // The reference order comes from one whole walk of a, and a is then sent back to its first
  // position for the interleaved run.
  const std::vector<int32_t> order = CursorFixture::Ids(*a);
  ASSERT_EQ(order.size(), 30u);
  // The object ID of the index, which each position cache must name.
  const int32_t by_name = a->GetIndexDefs().GetIndexDefByName("BY_NAME")->ObjectID();
  a->InternalFirst();
  b->InternalLast();
  std::vector<int32_t> forward, backward;
  // Each round steps a forward by one and b backward by one, so every step of one cursor falls
  // between two steps of the other.
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(a->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
    ASSERT_EQ(b->GetRecordBuffer(GetRecordMode::Prior), GetRecordResult::OK);
    forward.push_back(*CursorFixture::Id(*a));
    backward.push_back(*CursorFixture::Id(*b));
    // After every step, each cache names BY_NAME and the current record of its own cursor.
    for (LocalCursor* c : {a.get(), b.get()}) {
      ASSERT_NE(c->PositionCache(), nullptr);
      EXPECT_EQ(c->PositionCache()->index_id, by_name);
      EXPECT_EQ(c->PositionCache()->record_id, c->CurrentRecordID());
    }
  }
  // After 30 steps both have run off their ends: Eof for a and Bof for b.
  EXPECT_EQ(a->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::Eof);
  EXPECT_EQ(b->GetRecordBuffer(GetRecordMode::Prior), GetRecordResult::Bof);
  // b's backward walk, reversed, must also equal the reference order.
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, order);
  EXPECT_EQ(backward, order);
}

TEST_P(CursorNavigationTest, CompareRecordsOrderFollowsTheIndexThenTheAddress) {
  // With n = 4 the BY_NAME order is 3 ("n0"), then 1 and 4 ("n1"), then 2 ("n2").
  auto c = Filled(f, 4, "BY_NAME");
  ASSERT_TRUE(CursorFixture::GoTo(*c, 1));
  const PageItemID id1 = c->CurrentRecordID();
  ASSERT_TRUE(CursorFixture::GoTo(*c, 3));
  const PageItemID id3 = c->CurrentRecordID();
  // The result is -1, 0 or 1 by position in the index, and swapping the arguments flips the sign.
  EXPECT_EQ(c->CompareRecordsOrder(id3, id1), -1);  // "n0" before "n1"
  EXPECT_EQ(c->CompareRecordsOrder(id1, id3), 1);
  EXPECT_EQ(c->CompareRecordsOrder(id1, id1), 0);
  // With no index the order falls back to the record address, compared here by page number.
  c->SetIndexName("");
  EXPECT_EQ(c->CompareRecordsOrder(id3, id1), id3.page_no < id1.page_no ? -1 : 1);
  // An ID taken to have no record sorts before every present record, whichever argument it is.
  const PageItemID gone{9999, 0};
  c->SetIndexName("BY_NAME");
  EXPECT_EQ(c->CompareRecordsOrder(gone, id1), -1);
  EXPECT_EQ(c->CompareRecordsOrder(id1, gone), 1);
}

TEST_P(CursorNavigationTest, ProjectionRenamesAndRefuses) {
  auto c = f.Open();
  // Both aliases are "Name", so the second gets "_1" appended to keep the visible names apart.
  c->ApplyProjection({"NAME", "ID"}, {"Name", "Name"});
  ASSERT_EQ(c->VisibleFieldDefs().DefCount(), 2);
  EXPECT_EQ(c->VisibleFieldDefs().Field(0)->Name(), "Name");
  EXPECT_EQ(c->VisibleFieldDefs().Field(1)->Name(), "Name_1");
  // FieldNoReference gives the table field behind visible field 1, which is 0, the ID.
  EXPECT_EQ(c->VisibleFieldDefs().Field(1)->FieldNoReference(), 0);
  struct Case {
    std::vector<std::string> names, aliases;
    int32_t code;
    std::string text;
  };
  // Each bad call raises an engine error with its own code: lists of unequal length (1 against 0),
  // no fields at all, and an unknown field name. The messages are matched as substrings.
  for (const Case& k :
       std::vector<Case>{{{"ID"}, {}, 10321, "Error - different list lengths. L1 = 1, L2 = 0"},
                         {{}, {}, 10322, "No fields were specified while setting projection"},
                         {{"NOPE"}, {""}, 10323, "Cannot find field NOPE"}}) {
    // CatchEngineError runs the call and hands back the error's code and message.
    const Caught caught = CatchEngineError([&] { c->ApplyProjection(k.names, k.aliases); });
    EXPECT_EQ(caught.code, k.code);
    EXPECT_NE(caught.message.find(k.text), std::string::npos) << caught.message;
  }
}

}  // namespace
}  // namespace vov::testing
