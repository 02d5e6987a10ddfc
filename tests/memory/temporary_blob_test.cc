// BLOB values of temporary tables: entries appended to the table's BLOB stream, read back,
// replaced, opened while inserting, copied directly, emptied, damaged, and failed writes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/memory/temporary_table_data.h"
#include "db/platform/byte_io.h"
#include "tests/memory/support/faulty_stream.h"
#include "tests/memory/support/temporary_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

std::string Noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& ch : s) {
    seed = seed * 1664525u + 1013904223u;
    ch = static_cast<char>(seed >> 24);
  }
  return s;
}

class TemporaryBlobTest : public ::testing::Test {
 protected:
  // Inserts a record whose DATA is `value`.
  void InsertWithBlob(TemporaryTableFixture& f, TestCursor& c, int32_t id,
                      const std::string& value) {
    f.Fill(c, {id, "n", 0});
    f.WriteBlob(c, value);
    c.inserting = true;
    ASSERT_TRUE(f.table().InsertRecord(c));
    c.inserting = false;
  }
  // The DATA of every record, in physical order.
  std::vector<std::string> StoredValues(TemporaryTableFixture& f, TestCursor& c) {
    std::vector<std::string> values;
    c.GoFirst();
    while (f.table().GetRecordBuffer(c, GetRecordMode::Next) == GetRecordResult::OK)
      values.push_back(f.ReadBlob(c));
    return values;
  }
  bool DataIsNull(TestCursor& c) { return IsFieldNull(kData, c.CurrentRecordBuffer()); }
};

TEST_F(TemporaryBlobTest, ValuesAreAppendedAndReadBack) {
  for (bool disable_temp_files : {false, true}) {
    SCOPED_TRACE(disable_temp_files ? "in memory" : "memory, then a file");
    TemporaryTableFixture f({}, true, disable_temp_files);
    auto c = f.NewCursor();
    const std::vector<std::string> values = {
        "",
        "x",
        std::string(5000, 'a'),
        Noise(4096, 1),
        Noise(4097, 2),
        Noise(1300000, 3),  // past the memory the stream keeps before a file
        "after the big one"};
    for (size_t i = 0; i < values.size(); ++i) {
      InsertWithBlob(f, *c, static_cast<int32_t>(i), values[i]);
      EXPECT_EQ(DataIsNull(*c), values[i].empty()) << i;
    }
    EXPECT_EQ(StoredValues(f, *c), values);
    if (!disable_temp_files) {
      auto* stream = dynamic_cast<TemporaryStream*>(f.table().BLOBFile());
      ASSERT_NE(stream, nullptr);
      EXPECT_FALSE(stream->InMemory());
    } else {
      EXPECT_NE(dynamic_cast<MemoryStream*>(f.table().BLOBFile()), nullptr);
    }
    f.table().CloseTable(*c);
  }
}

// Replacing a value appends a new entry: the record refers to the last one, the earlier ones
// stay in the stream.
TEST_F(TemporaryBlobTest, AValueReplacedTwiceLeavesThreeEntries) {
  TemporaryTableFixture f;
  auto c = f.NewCursor();
  f.Fill(*c, {1, "n", 0});
  std::vector<int64_t> sizes = {f.table().BLOBFile()->Size()};
  for (const char* value : {"first", "second value", "third and last"}) {
    f.WriteBlob(*c, value);
    sizes.push_back(f.table().BLOBFile()->Size());
  }
  for (size_t i = 1; i < sizes.size(); ++i) EXPECT_GT(sizes[i], sizes[i - 1]);
  // Three entries, each a header and the value's stored form, one after the other.
  Stream& blobs = *f.table().BLOBFile();
  int64_t at = 0;
  int entries = 0;
  while (at < blobs.Size()) {
    uint8_t header[TemporaryTableData::kBlobEntryHeaderSize];
    blobs.SetPosition(at);
    blobs.ReadBuffer(header, sizeof header);
    at += TemporaryTableData::kBlobEntryHeaderSize + LoadLE<int64_t>(header + 12);
    ++entries;
  }
  EXPECT_EQ(at, blobs.Size());
  EXPECT_EQ(entries, 3);
  EXPECT_EQ(f.ReadBlob(*c), "third and last");
  c->inserting = true;
  ASSERT_TRUE(f.table().InsertRecord(*c));
  c->inserting = false;
  EXPECT_EQ(StoredValues(f, *c), std::vector<std::string>{"third and last"});
  f.table().CloseTable(*c);
}

// While inserting, a value is empty or not by the field's null bit, whatever the mode; opened
// for writing it always starts empty.
TEST_F(TemporaryBlobTest, AValueOpenedDuringAnInsertFollowsTheNullBit) {
  TemporaryTableFixture f;
  auto c = f.NewCursor();
  InsertWithBlob(f, *c, 0, "stored before");
  f.Fill(*c, {1, "n", 0});
  c->inserting = true;
  EXPECT_TRUE(DataIsNull(*c));
  EXPECT_EQ(f.ReadBlob(*c, BLOBOpenMode::Read), "");
  EXPECT_EQ(f.ReadBlob(*c, BLOBOpenMode::ReadWrite), "");
  f.WriteBlob(*c, "written while inserting");
  EXPECT_FALSE(DataIsNull(*c));
  EXPECT_EQ(f.ReadBlob(*c, BLOBOpenMode::Read), "written while inserting");
  EXPECT_EQ(f.ReadBlob(*c, BLOBOpenMode::ReadWrite), "written while inserting");
  EXPECT_EQ(f.ReadBlob(*c, BLOBOpenMode::Write), "");
  // A stream that only read stores nothing; an empty written value makes the field null.
  auto reader = f.table().InternalCreateBlobStream(*c, kData, BLOBOpenMode::Read);
  const int64_t size = f.table().BLOBFile()->Size();
  f.table().WriteBLOBFieldToRecordBuffer(*c, kData, *reader);
  EXPECT_EQ(f.table().BLOBFile()->Size(), size);
  EXPECT_FALSE(DataIsNull(*c));
  f.WriteBlob(*c, "");
  EXPECT_TRUE(DataIsNull(*c));
  EXPECT_EQ(f.table().BLOBFile()->Size(), size);
  ASSERT_TRUE(f.table().InsertRecord(*c));
  c->inserting = false;
  EXPECT_EQ(StoredValues(f, *c), (std::vector<std::string>{"stored before", ""}));
  f.table().CloseTable(*c);
}

TEST_F(TemporaryBlobTest, EmptyingLeavesANewEmptyStream) {
  FaultPlan plan;
  TemporaryTableData::Storage storage;
  storage.record_file = FaultyFiles(plan);
  storage.record_memory_budget = 0;
  TemporaryTableFixture f(storage);
  auto c = f.NewCursor();
  for (int i = 0; i < 30; ++i) InsertWithBlob(f, *c, i, Noise(100 + static_cast<size_t>(i), 7));
  ASSERT_GT(f.table().BLOBFile()->Size(), 0);
  f.table().EmptyTable(c.get());
  EXPECT_EQ(f.table().InternalGetRecordCount(), 0);
  ASSERT_NE(f.table().BLOBFile(), nullptr);
  EXPECT_EQ(f.table().BLOBFile()->Size(), 0);
  EXPECT_FALSE(File::Exists(plan.file_names.at(0)));
  c->GoFirst();
  EXPECT_EQ(f.table().GetRecordBuffer(*c, GetRecordMode::Next), GetRecordResult::Eof);
  // The table takes records and values again, from record 0.
  InsertWithBlob(f, *c, 100, "again");
  EXPECT_EQ(TemporaryRecordManager::RecordNoOf(c->CurrentRecordID()), 0);
  InsertWithBlob(f, *c, 101, Noise(3000, 9));
  EXPECT_EQ(StoredValues(f, *c), (std::vector<std::string>{"again", Noise(3000, 9)}));
  f.table().CloseTable(*c);
}

// The BLOB stream fails its N-th write (torn and short), for every N storing one value reaches:
// storing raises 10145, the record buffer and the stream are as they were, every value stored
// before reads back, and storing the value again succeeds.
TEST_F(TemporaryBlobTest, AFailedWriteKeepsEveryStoredValue) {
  const std::vector<std::string> before = {"one", Noise(70000, 1), "three"};
  const std::string value = Noise(150000, 2);  // more than one copy chunk
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(::testing::Message() << "write " << n << " fails");
    FaultPlan plan;
    TemporaryTableData::Storage storage;
    storage.blob_stream = FaultyMemory(plan);
    TemporaryTableFixture f(storage);
    auto c = f.NewCursor();
    for (size_t i = 0; i < before.size(); ++i)
      InsertWithBlob(f, *c, static_cast<int32_t>(i), before[i]);
    const int64_t size = f.table().BLOBFile()->Size();
    f.Fill(*c, {10, "new", 0});
    const std::vector<uint8_t> buffer(c->CurrentRecordBuffer(),
                                      c->CurrentRecordBuffer() + f.RecordSize());
    plan.Reset(n);
    const int32_t code = CodeOf([&] { f.WriteBlob(*c, value); });
    if (code == 0) {
      EXPECT_GT(n, 2);
      f.table().CloseTable(*c);
      break;
    }
    EXPECT_EQ(code, 10145);
    EXPECT_EQ(
        std::vector<uint8_t>(c->CurrentRecordBuffer(), c->CurrentRecordBuffer() + f.RecordSize()),
        buffer);
    EXPECT_EQ(f.table().BLOBFile()->Size(), size);
    plan.Reset(0);
    f.WriteBlob(*c, value);
    c->inserting = true;
    ASSERT_TRUE(f.table().InsertRecord(*c));
    c->inserting = false;
    std::vector<std::string> expected = before;
    expected.push_back(value);
    EXPECT_EQ(StoredValues(f, *c), expected);
    f.table().CloseTable(*c);
  }
}

// A short read of the BLOB stream, at every read opening a value makes: the open raises its
// read error, and the next open reads the whole value.
TEST_F(TemporaryBlobTest, AShortReadRaisesAndTheNextOpenReadsTheValue) {
  FaultPlan plan;
  TemporaryTableData::Storage storage;
  storage.blob_stream = FaultyMemory(plan);
  TemporaryTableFixture f(storage);
  auto c = f.NewCursor();
  const std::string value = Noise(150000, 5);
  InsertWithBlob(f, *c, 0, value);
  for (int64_t n = 1; n <= 4; ++n) {  // the header, then three chunks of the stored bytes
    SCOPED_TRACE(n);
    plan.Reset(0, n);
    EXPECT_EQ(CodeOf([&] { f.ReadBlob(*c); }), 10142);
    plan.Reset(0, n);
    PartialTemporaryBLOBDescriptor descriptor;
    uint8_t* data = nullptr;
    const int32_t direct = CodeOf([&] {
      f.table().GetDirectBlobData(*c, c->CurrentRecordBuffer(), kData, &descriptor, &data);
    });
    EXPECT_EQ(direct, n <= 2 ? 10510 : 0);
    f.table().FreeDirectBlobData(data);
    plan.Reset(0);
    EXPECT_EQ(f.ReadBlob(*c), value);
  }
  f.table().CloseTable(*c);
}

TEST_F(TemporaryBlobTest, DirectDataCopiesStoredBytesBetweenTables) {
  TemporaryTableFixture source({}, true, false, "SOURCE");
  TemporaryTableFixture target({}, true, true, "TARGET");
  auto s = source.NewCursor();
  auto t = target.NewCursor();
  const std::vector<std::string> values = {Noise(20000, 4), "", "short"};
  for (size_t i = 0; i < values.size(); ++i)
    InsertWithBlob(source, *s, static_cast<int32_t>(i), values[i]);
  s->GoFirst();
  while (source.table().GetRecordBuffer(*s, GetRecordMode::Next) == GetRecordResult::OK) {
    PartialTemporaryBLOBDescriptor descriptor;
    uint8_t* data = nullptr;
    const int64_t position = source.table().BLOBFile()->Position();
    source.table().GetDirectBlobData(*s, s->CurrentRecordBuffer(), kData, &descriptor, &data);
    EXPECT_EQ(source.table().BLOBFile()->Position(), position);
    EXPECT_EQ(data == nullptr, descriptor.compressed_size == 0);
    target.Fill(*t, source.Read(s->CurrentRecordBuffer()));
    target.table().SetDirectBlobData(*t, kData, descriptor, data);
    source.table().FreeDirectBlobData(data);
    EXPECT_EQ(data, nullptr);
    t->inserting = true;
    ASSERT_TRUE(target.table().InsertRecord(*t));
    t->inserting = false;
  }
  EXPECT_EQ(StoredValues(target, *t), values);
  source.table().CloseTable(*s);
  target.table().CloseTable(*t);
}

// An entry offset or header that does not fit the stream is refused with the operation's read
// error, before anything is allocated for the claimed size.
TEST_F(TemporaryBlobTest, DamagedEntriesAreRefused) {
  TemporaryTableFixture f;
  auto c = f.NewCursor();
  InsertWithBlob(f, *c, 0, "a stored value");
  const int64_t slot = f.table().FieldManager()->GetFieldDefs().Field(kData)->MemoryOffset();
  // A header claiming more bytes than follow it.
  Stream& blobs = *f.table().BLOBFile();
  const int64_t forged_at = blobs.Size();
  uint8_t header[TemporaryTableData::kBlobEntryHeaderSize] = {};
  StoreLE<int32_t>(header, 1);
  StoreLE<int64_t>(header + 4, 10);
  StoreLE<int64_t>(header + 12, int64_t{1} << 40);
  blobs.SetPosition(forged_at);
  blobs.WriteBuffer(header, sizeof header);
  const int64_t allocated = MemoryManager::Instance().TotalMemAllocated();
  const struct {
    int64_t offset;
    int32_t open_code;
    int32_t direct_code;
  } cases[] = {
      {-8, 10141, 10509},
      {forged_at + 4, 10142, 10510},
      {int64_t{1} << 50, 10142, 10510},
      {forged_at, 10142, 10510},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.offset);
    StoreLE<int64_t>(c->CurrentRecordBuffer() + slot, k.offset);
    EXPECT_EQ(CodeOf([&] { f.ReadBlob(*c); }), k.open_code);
    PartialTemporaryBLOBDescriptor descriptor;
    uint8_t* data = nullptr;
    const uint8_t* record = c->CurrentRecordBuffer();
    EXPECT_EQ(
        CodeOf([&] { f.table().GetDirectBlobData(*c, record, kData, &descriptor, &data); }),
        k.direct_code);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(MemoryManager::Instance().TotalMemAllocated(), allocated);
  }
  f.table().CloseTable(*c);
}

TEST_F(TemporaryBlobTest, ATableWithoutBlobFieldsHasNoStream) {
  TemporaryTableFixture f({}, false);
  auto c = f.NewCursor();
  EXPECT_EQ(f.table().BLOBFile(), nullptr);
  f.table().EmptyTable(c.get());
  EXPECT_EQ(f.table().BLOBFile(), nullptr);
  f.table().CloseTable(*c);
}

}  // namespace
}  // namespace vov::testing
