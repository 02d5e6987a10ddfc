// BLOB values of memory tables: stored as one block in compressed stream form, owned by the
// stored record, released only after the change that drops them succeeded and once no cursor
// buffer points to them.

#include <gtest/gtest.h>

#include <string>

#include "db/platform/memory_manager.h"
#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {
namespace {

class MemoryBlobTest : public ::testing::Test {
 protected:
  void SetUp() override { IndexFailureInjector::Reset(); }

  // Writes `value` as the DATA field of the cursor's buffer, as closing a written stream does.
  void Write(TestCursor& c, const std::string& value) {
    auto s = f.table().InternalCreateBlobStream(c, kData, BLOBOpenMode::Write);
    s->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    if (value.empty()) s->SetSize(0);
    f.table().WriteBLOBFieldToRecordBuffer(c, kData, *s);
  }
  std::string ReadValue(TestCursor& c) {
    auto s = f.table().InternalCreateBlobStream(c, kData, BLOBOpenMode::Read);
    std::string out(static_cast<size_t>(s->Size()), '\0');
    s->ReadBuffer(out.data(), s->Size());
    return out;
  }
  // Reads the stored record `slot` into the cursor.
  void Load(TestCursor& c, int32_t slot) {
    c.At(PageItemID{slot, 0});
    ASSERT_EQ(f.table().GetRecordBuffer(c, GetRecordMode::Current), GetRecordResult::OK);
  }
  bool DataIsNull(TestCursor& c) { return IsFieldNull(kData, c.CurrentRecordBuffer()); }
  int64_t Allocated() { return MemoryManager::Instance().TotalMemAllocated(); }
  uint8_t* Block(TestCursor& c) {
    uint8_t* p = nullptr;
    std::memcpy(&p,
                c.CurrentRecordBuffer() +
                    f.table().FieldManager()->GetFieldDefs().Field(kData)->MemoryOffset(),
                sizeof(p));
    return p;
  }
  // Inserts a record with a BLOB value; returns its slot.
  int32_t InsertWith(TestCursor& c, int32_t id, const std::string& value) {
    f.Fill(c, {id, "n", 0});
    c.inserting = true;
    Write(c, value);
    EXPECT_TRUE(f.table().InsertRecord(c));
    c.inserting = false;
    return c.CurrentRecordID().page_no;
  }

  MemoryTableFixture f{true};
  const std::string big_ = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "bell " + std::to_string(i % 97) + ";";
    return s;
  }();
};

TEST_F(MemoryBlobTest, ValuesRoundTripCompressed) {
  auto c = f.NewCursor();
  const int32_t slot = InsertWith(*c, 1, big_);
  auto reader = f.NewCursor();
  Load(*reader, slot);
  EXPECT_EQ(ReadValue(*reader), big_);
  // Kept in compressed form: the block is far smaller than the value.
  EXPECT_LT(MemoryManager::Instance().GetMemSize(Block(*reader)),
            static_cast<int64_t>(big_.size()) / 4);
  // Direct data: the stored bytes and the descriptor of the header.
  PartialTemporaryBLOBDescriptor d;
  uint8_t* data = nullptr;
  f.table().GetDirectBlobData(*reader, reader->CurrentRecordBuffer(), kData, &d, &data);
  EXPECT_EQ(d.uncompressed_size, static_cast<int64_t>(big_.size()));
  EXPECT_EQ(d.num_blocks, (static_cast<int64_t>(big_.size()) + 4095) / 4096);
  EXPECT_EQ(d.compressed_size, MemoryManager::Instance().GetMemSize(Block(*reader)) -
                                   MemoryTableData::kBlobHeaderSize);
  f.table().FreeDirectBlobData(data);
  EXPECT_EQ(data, nullptr);
}

TEST_F(MemoryBlobTest, EmptyValueIsNullAndNullReadsEmpty) {
  auto c = f.NewCursor();
  const int64_t before = Allocated();
  f.Fill(*c, {1, "n", 0});
  c->inserting = true;
  Write(*c, "abc");
  EXPECT_FALSE(DataIsNull(*c));
  Write(*c, "");  // replaces the value: the first block goes, nothing new is kept
  EXPECT_TRUE(DataIsNull(*c));
  EXPECT_EQ(Block(*c), nullptr);
  EXPECT_EQ(Allocated(), before);
  ASSERT_TRUE(f.table().InsertRecord(*c));
  c->inserting = false;
  EXPECT_EQ(ReadValue(*c), "");
  PartialTemporaryBLOBDescriptor d;
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  f.table().GetDirectBlobData(*c, c->CurrentRecordBuffer(), kData, &d, &data);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(d.uncompressed_size, 0);
  // A stream that was only read stores nothing.
  auto s = f.table().InternalCreateBlobStream(*c, kData, BLOBOpenMode::ReadWrite);
  f.table().WriteBLOBFieldToRecordBuffer(*c, kData, *s);
  EXPECT_TRUE(DataIsNull(*c));
}

TEST_F(MemoryBlobTest, CancelledEditFreesTheNewBlockNotTheStoredOne) {
  auto c = f.NewCursor();
  const int32_t slot = InsertWith(*c, 1, "stored value");
  Load(*c, slot);
  c->BeginEdit();
  const int64_t before = Allocated();
  Write(*c, "first edit");
  Write(*c, "second edit");  // the first edit's block goes at once
  EXPECT_GT(Allocated(), before);
  f.table().CancelBLOBChanges(*c);
  EXPECT_EQ(Allocated(), before);
  EXPECT_EQ(ReadValue(*c), "stored value");
  auto other = f.NewCursor();
  Load(*other, slot);
  EXPECT_EQ(ReadValue(*other), "stored value");
  // A cancelled insertion frees its block and leaves the field null.
  f.Fill(*c, {2, "n", 0});
  c->inserting = true;
  Write(*c, "never stored");
  f.table().CancelBLOBChanges(*c);
  c->inserting = false;
  EXPECT_TRUE(DataIsNull(*c));
  EXPECT_EQ(Allocated(), before);
}

TEST_F(MemoryBlobTest, StoredBlockOutlivesEveryBufferThatPointsToIt) {
  auto writer = f.NewCursor();
  auto reader = f.NewCursor();
  const int32_t slot = InsertWith(*writer, 1, "old value");
  Load(*reader, slot);
  Load(*writer, slot);
  writer->BeginEdit();
  Write(*writer, "new value");
  ASSERT_TRUE(f.table().UpdateRecord(*writer));
  // The reader's buffer still holds the old block: it stays readable.
  EXPECT_GE(f.table().RetiredBlockCount(), 1u);
  EXPECT_EQ(ReadValue(*reader), "old value");
  Load(*reader, slot);
  EXPECT_EQ(ReadValue(*reader), "new value");
  writer->BeginEdit();  // the writer's edit buffer lets go of the old record too
  // Released with the next operation once no buffer points to it.
  auto third = f.NewCursor();
  InsertWith(*third, 2, "x");
  EXPECT_EQ(f.table().RetiredBlockCount(), 0u);
  // Deleting keeps the block while the reader's buffer holds it.
  Load(*writer, slot);
  ASSERT_TRUE(f.table().DeleteRecord(*writer));
  EXPECT_EQ(ReadValue(*reader), "new value");
}

TEST_F(MemoryBlobTest, FailedUpdateKeepsTheStoredValue) {
  auto c = f.NewCursor();
  f.AddIndex("BY_NAME", "NAME", false, c.get());
  const int32_t slot = InsertWith(*c, 1, "kept");
  Load(*c, slot);
  c->BeginEdit();
  f.SetName(*c, "renamed");
  Write(*c, "replacement");
  IndexFailureInjector::Reset(1);
  EXPECT_EQ(ErrorCode([&] { f.table().UpdateRecord(*c); }), 30999);
  IndexFailureInjector::Reset();
  auto reader = f.NewCursor();
  Load(*reader, slot);
  EXPECT_EQ(ReadValue(*reader), "kept");
  // The edit goes on; cancelling it frees the replacement.
  f.table().CancelBLOBChanges(*c);
  EXPECT_EQ(ReadValue(*c), "kept");
}

TEST_F(MemoryBlobTest, CopyingBetweenCursorsCopiesTheValue) {
  auto a = f.NewCursor();
  auto b = f.NewCursor();
  const int32_t slot = InsertWith(*a, 1, big_);
  Load(*a, slot);
  f.Fill(*b, {2, "copy", 0});
  b->inserting = true;
  f.table().CopyBLOBValue(a->CurrentRecordBuffer(), kData, *b, kData);
  EXPECT_NE(Block(*b), Block(*a));
  ASSERT_TRUE(f.table().InsertRecord(*b));
  b->inserting = false;
  // The source goes entirely; the copy stays.
  a->At(PageItemID{slot, 0});
  ASSERT_TRUE(f.table().DeleteRecord(*a));
  f.table().CloseTable(*a);
  Load(*b, b->CurrentRecordID().page_no);
  EXPECT_EQ(ReadValue(*b), big_);
}

// A record buffer copied byte for byte shares the source's block pointers; posting it stores a
// copy of each value, so the two records never share a block.
TEST_F(MemoryBlobTest, PostingACopiedBufferCopiesItsValues) {
  auto a = f.NewCursor();
  auto b = f.NewCursor();
  const int32_t first = InsertWith(*a, 1, "first value");
  const int32_t second = InsertWith(*a, 2, "second value");
  Load(*a, first);
  std::memcpy(b->CurrentRecordBuffer(), a->CurrentRecordBuffer(),
              static_cast<size_t>(f.RecordSize()));
  b->inserting = true;
  ASSERT_TRUE(f.table().InsertRecord(*b));
  b->inserting = false;
  EXPECT_NE(Block(*b), Block(*a));
  // An update that takes another record's value the same way.
  Load(*a, second);
  a->BeginEdit();
  auto c = f.NewCursor();
  Load(*c, first);
  const int32_t data_at = f.table().FieldManager()->GetFieldDefs().Field(kData)->MemoryOffset();
  const size_t pointer_size = sizeof(void*);
  std::memcpy(a->CurrentRecordBuffer() + data_at, c->CurrentRecordBuffer() + data_at, pointer_size);
  ASSERT_TRUE(f.table().UpdateRecord(*a));
  EXPECT_NE(Block(*a), Block(*c));
  // The original goes; both copies stay readable.
  ASSERT_TRUE(f.table().DeleteRecord(*c));
  f.table().CloseTable(*c);
  Load(*b, b->CurrentRecordID().page_no);
  EXPECT_EQ(ReadValue(*b), "first value");
  Load(*a, second);
  EXPECT_EQ(ReadValue(*a), "first value");
}

// Emptying and deleting a table release every block, once no cursor buffer holds one.
TEST(MemoryBlobReleaseTest, EmptyAndDeleteReleaseEveryBlock) {
  const int64_t baseline = MemoryManager::Instance().TotalMemAllocated();
  {
    MemoryTableFixture f(true);
    auto c = f.NewCursor();
    for (int i = 0; i < 5; ++i) {
      f.Fill(*c, {i, "n", 0});
      c->inserting = true;
      auto s = f.table().InternalCreateBlobStream(*c, kData, BLOBOpenMode::Write);
      const std::string v(1000 + i, 'v');
      s->WriteBuffer(v.data(), static_cast<int64_t>(v.size()));
      f.table().WriteBLOBFieldToRecordBuffer(*c, kData, *s);
      ASSERT_TRUE(f.table().InsertRecord(*c));
    }
    c->inserting = false;
    const int64_t full = MemoryManager::Instance().TotalMemAllocated();
    f.table().EmptyTable(c.get());
    // The cursor still holds the last record's block.
    EXPECT_EQ(f.table().RetiredBlockCount(), 1u);
    f.table().CloseTable(*c);
    EXPECT_EQ(f.table().RetiredBlockCount(), 0u);
    EXPECT_LT(MemoryManager::Instance().TotalMemAllocated(), full);
    f.table().OpenTable(*c);
    for (int i = 0; i < 3; ++i) {
      f.Fill(*c, {i, "n", 0});
      c->inserting = true;
      auto s = f.table().InternalCreateBlobStream(*c, kData, BLOBOpenMode::Write);
      s->WriteBuffer("abc", 3);
      f.table().WriteBLOBFieldToRecordBuffer(*c, kData, *s);
      ASSERT_TRUE(f.table().InsertRecord(*c));
    }
    f.table().CloseTable(*c);
    f.table().DeleteTable(nullptr, false);
    EXPECT_TRUE(f.database.GetTablesList().empty());
  }
  EXPECT_EQ(MemoryManager::Instance().TotalMemAllocated(), baseline);
}

TEST_F(MemoryBlobTest, ZeroBlockSizeIsRefused) {
  FieldDefs fields;
  fields.Assign(f.fields);
  fields.Field(kData)->SetBLOBBlockSize(0);
  TestCursor creator("Z", 1);
  TableData& t = f.database.FindOrCreateTableData(creator);
  t.CreateTable(&creator, fields, f.indexes, f.constraints);
  TestCursor c("Z", t.FieldManager()->MemoryRecordSize());
  t.OpenTable(c);
  EXPECT_EQ(ErrorText([&] {
              static_cast<MemoryTableData&>(t).InternalCreateBlobStream(c, kData,
                                                                        BLOBOpenMode::Write);
            }),
            "Stream block size = 0 is not allowed - Native error: 10420");
  t.CloseTable(c);
}

}  // namespace
}  // namespace vov::testing
