// The temporary engine's records: the memory cache, the spill into the record file through the
// write buffer, 48-bit record numbers, navigation, and failures of growth and of the file.

#include "db/memory/temporary_record_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db/platform/byte_io.h"
#include "db/platform/file.h"
#include "tests/memory/support/faulty_stream.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

constexpr int32_t kRecordSize = 24;

// Record i: its number in the first 8 bytes, then a pattern of it.
std::vector<uint8_t> Record(int64_t i) {
  std::vector<uint8_t> r(kRecordSize);
  StoreLE<int64_t>(r.data(), i);
  for (int b = 8; b < kRecordSize; ++b) r[static_cast<size_t>(b)] = static_cast<uint8_t>(i * 7 + b);
  return r;
}

struct Step {
  GetRecordResult result;
  int64_t record_no;  // of the record read; -1 when none
  int64_t value;      // the number stored in the record read
};

Step Go(TemporaryRecordManager& m, GetRecordMode mode, int64_t from, bool first = false,
        bool last = false) {
  std::vector<uint8_t> buffer(kRecordSize, 0xEE);
  NavigationInfo info;
  info.get_record_mode = mode;
  info.record_id = TemporaryRecordManager::RecordIDOf(from);
  info.first_position = first;
  info.last_position = last;
  info.record_buffer = buffer.data();
  m.GetRecordBuffer(0, info);
  if (info.get_record_result != GetRecordResult::OK) return {info.get_record_result, -1, -1};
  EXPECT_EQ(buffer, Record(LoadLE<int64_t>(buffer.data())));
  return {info.get_record_result, TemporaryRecordManager::RecordNoOf(info.record_id),
          LoadLE<int64_t>(buffer.data())};
}

// Every record read both ways, each with the right number.
void ExpectAllInOrder(TemporaryRecordManager& m, int64_t count) {
  int64_t at = -1;
  for (int64_t i = 0; i < count; ++i) {
    const Step s = i == 0 ? Go(m, GetRecordMode::Next, 0, true) : Go(m, GetRecordMode::Next, at);
    ASSERT_EQ(s.result, GetRecordResult::OK) << "forward at " << i;
    ASSERT_EQ(s.record_no, i);
    ASSERT_EQ(s.value, i);
    at = s.record_no;
  }
  EXPECT_EQ(Go(m, GetRecordMode::Next, at).result, GetRecordResult::Eof);
  for (int64_t i = count - 1; i >= 0; --i) {
    const Step s = i == count - 1 ? Go(m, GetRecordMode::Prior, 0, false, true)
                                  : Go(m, GetRecordMode::Prior, at);
    ASSERT_EQ(s.result, GetRecordResult::OK) << "backward at " << i;
    ASSERT_EQ(s.record_no, i);
    ASSERT_EQ(s.value, i);
    at = s.record_no;
  }
  EXPECT_EQ(Go(m, GetRecordMode::Prior, at).result, GetRecordResult::Bof);
}

PageItemID Add(TemporaryRecordManager& m, int64_t i) {
  PageItemID id;
  EXPECT_TRUE(m.AddRecord(0, Record(i).data(), &id));
  return id;
}

TEST(TemporaryRecordManagerTest, RecordsPastTheCacheGoToTheFileAndReadBackInOrder) {
  FaultPlan plan;
  // 25 records fit the cache; the write buffer holds 4; the cache grows 7 at a time.
  TemporaryRecordManager m(kRecordSize, 4, 7, false, 25 * kRecordSize + 5);
  m.SetFileFactory(FaultyFiles(plan));
  ASSERT_EQ(m.MaxCachedRecordCount(), 25);
  constexpr int64_t kCount = 203;
  for (int64_t i = 0; i < kCount; ++i) {
    const PageItemID id = Add(m, i);
    EXPECT_EQ(TemporaryRecordManager::RecordNoOf(id), i);
    EXPECT_EQ(m.HasFile(), i >= 25) << i;
    // Read right after it was added, wherever it waits.
    const Step s = Go(m, GetRecordMode::Current, i);
    ASSERT_EQ(s.result, GetRecordResult::OK) << i;
    ASSERT_EQ(s.value, i);
  }
  EXPECT_EQ(m.RecordCount(), kCount);
  EXPECT_EQ(m.CachedRecordCount(), 25);
  ASSERT_EQ(plan.file_names.size(), 1u);
  ExpectAllInOrder(m, kCount);

  // The file holds record 25 at offset 0 and the later ones after it.
  // The file is held alone: its bytes are read past the share markers.
  std::ifstream raw(plan.file_names[0], std::ios::binary);
  std::vector<uint8_t> bytes(kRecordSize);
  raw.read(reinterpret_cast<char*>(bytes.data()), kRecordSize);
  EXPECT_EQ(bytes, Record(25));
  raw.seekg(100 * kRecordSize);
  raw.read(reinterpret_cast<char*>(bytes.data()), kRecordSize);
  EXPECT_EQ(bytes, Record(125));
  raw.close();

  m.Empty(0);
  EXPECT_FALSE(File::Exists(plan.file_names[0]));
  EXPECT_EQ(m.RecordCount(), 0);
  EXPECT_EQ(Go(m, GetRecordMode::Next, 0, true).result, GetRecordResult::Eof);
  // Filled again from record 0, in memory.
  for (int64_t i = 0; i < 30; ++i) Add(m, i);
  ExpectAllInOrder(m, 30);
}

TEST(TemporaryRecordManagerTest, WithTempFilesDisabledNoFileIsEverMade) {
  bool asked = false;
  TemporaryRecordManager m(kRecordSize, 4, 7, true, 0);
  m.SetFileFactory([&]() -> std::unique_ptr<Stream> {
    asked = true;
    return nullptr;
  });
  for (int64_t i = 0; i < 500; ++i) Add(m, i);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(m.HasFile());
  ExpectAllInOrder(m, 500);
}

TEST(TemporaryRecordManagerTest, ACacheOfNoRecordsPutsRecordZeroAtTheStartOfTheFile) {
  FaultPlan plan;
  TemporaryRecordManager m(kRecordSize, 3, 7, false, kRecordSize - 1);
  m.SetFileFactory(FaultyFiles(plan));
  EXPECT_EQ(m.MaxCachedRecordCount(), 0);
  for (int64_t i = 0; i < 10; ++i) Add(m, i);
  EXPECT_EQ(m.CachedRecordCount(), 0);
  ExpectAllInOrder(m, 10);
}

TEST(TemporaryRecordManagerTest, RecordNumbersAre48BitsWide) {
  const int64_t cases[] = {0,
                           1,
                           (int64_t{1} << 31) - 1,
                           int64_t{1} << 31,
                           (int64_t{1} << 32) - 1,
                           int64_t{1} << 32,
                           (int64_t{1} << 32) + 5,
                           (int64_t{1} << 48) - 1};
  TemporaryRecordManager m(kRecordSize, 1, 1, true, 0);
  for (int64_t n : cases) {
    const PageItemID id = TemporaryRecordManager::RecordIDOf(n);
    EXPECT_EQ(TemporaryRecordManager::RecordNoOf(id), n) << n;
    EXPECT_EQ(static_cast<uint32_t>(id.page_no), static_cast<uint32_t>(n & 0xFFFFFFFF)) << n;
    EXPECT_EQ(id.page_item_no, static_cast<uint16_t>(n >> 32)) << n;
    // Stored in six bytes and read back.
    uint8_t stored[PageItemID::kStoredSize];
    id.Store(stored);
    EXPECT_EQ(TemporaryRecordManager::RecordNoOf(PageItemID::Load(stored)), n);
  }
  // Ordered by the whole number, never by the signed low half.
  for (size_t i = 0; i + 1 < std::size(cases); ++i) {
    const PageItemID a = TemporaryRecordManager::RecordIDOf(cases[i]);
    const PageItemID b = TemporaryRecordManager::RecordIDOf(cases[i + 1]);
    EXPECT_EQ(m.CompareRecordID(a, b), -1) << cases[i];
    EXPECT_EQ(m.CompareRecordID(b, a), 1) << cases[i];
    EXPECT_EQ(m.CompareRecordID(a, a), 0) << cases[i];
  }
}

TEST(TemporaryRecordManagerTest, NavigationAtTheEdges) {
  TemporaryRecordManager m(kRecordSize, 2, 3, false, 2 * kRecordSize);
  FaultPlan plan;
  m.SetFileFactory(FaultyFiles(plan));
  for (GetRecordMode mode : {GetRecordMode::Current, GetRecordMode::Next, GetRecordMode::Prior})
    EXPECT_EQ(Go(m, mode, 0, true).result, GetRecordResult::Eof);
  for (int64_t i = 0; i < 5; ++i) Add(m, i);
  struct Case {
    GetRecordMode mode;
    int64_t from;
    bool first, last;
    GetRecordResult result;
    int64_t record_no;
  } cases[] = {
      {GetRecordMode::Current, 0, true, false, GetRecordResult::Error, -1},
      {GetRecordMode::Current, 0, false, true, GetRecordResult::Error, -1},
      {GetRecordMode::Prior, 0, true, false, GetRecordResult::Bof, -1},
      {GetRecordMode::Next, 0, false, true, GetRecordResult::Eof, -1},
      {GetRecordMode::Next, 0, true, false, GetRecordResult::OK, 0},
      {GetRecordMode::Prior, 0, false, true, GetRecordResult::OK, 4},
      {GetRecordMode::Next, 4, false, false, GetRecordResult::Eof, -1},
      {GetRecordMode::Prior, 0, false, false, GetRecordResult::Bof, -1},
      {GetRecordMode::Current, 5, false, false, GetRecordResult::Error, -1},
      {GetRecordMode::Current, int64_t{1} << 40, false, false, GetRecordResult::Error, -1},
      {GetRecordMode::Prior, 9, false, false, GetRecordResult::OK, 4},
      {GetRecordMode::Current, 3, false, false, GetRecordResult::OK, 3},
  };
  for (const Case& c : cases) {
    const Step s = Go(m, c.mode, c.from, c.first, c.last);
    EXPECT_EQ(s.result, c.result) << static_cast<int>(c.mode) << " from " << c.from;
    EXPECT_EQ(s.record_no, c.record_no) << static_cast<int>(c.mode) << " from " << c.from;
  }
  EXPECT_EQ(m.GetApproximateRecNo(0, TemporaryRecordManager::RecordIDOf(3)), 4);
  EXPECT_EQ(m.GetApproximateRecNo(0, TemporaryRecordManager::RecordIDOf(5)), -1);
  EXPECT_FALSE(m.UpdateRecord(0, Record(1).data(), TemporaryRecordManager::RecordIDOf(1)));
  EXPECT_FALSE(m.DeleteRecord(0, TemporaryRecordManager::RecordIDOf(1)));
  EXPECT_EQ(m.RecordCount(), 5);
}

TEST(TemporaryRecordManagerTest, ARecordSizeOfZeroIsRefused) {
  EXPECT_EQ(CodeOf([] { TemporaryRecordManager m(0, 10, 1000, false, 1000); }), 10124);
}

// The cache cannot grow: that insert raises 30004 and the count stays; the next one, with
// memory again, gets the same number.
TEST(TemporaryRecordManagerTest, CacheGrowthAtTheMemoryLimit) {
  MemoryManager& mm = MemoryManager::Instance();
  const int64_t old_limit = mm.MaxMemorySize();
  TemporaryRecordManager m(kRecordSize, 4, 10, true, 0);
  for (int64_t i = 0; i < 10; ++i) Add(m, i);
  const int64_t state = m.TableState();
  mm.SetMaxMemorySize(mm.TotalMemAllocated() + 16);
  PageItemID id;
  const int32_t code = CodeOf([&] { m.AddRecord(0, Record(10).data(), &id); });
  mm.SetMaxMemorySize(old_limit);
  EXPECT_EQ(code, 30004);
  EXPECT_EQ(m.RecordCount(), 10);
  EXPECT_EQ(m.TableState(), state);
  EXPECT_EQ(Go(m, GetRecordMode::Current, 10).result, GetRecordResult::Error);
  EXPECT_EQ(TemporaryRecordManager::RecordNoOf(Add(m, 10)), 10);
  ExpectAllInOrder(m, 11);
}

// The N-th write of the record file fails (a torn, short write), for every N the run reaches:
// the insert that needed it raises 10125 and stores nothing; every record stored before reads
// back unchanged; once the file works again, the inserts go on and everything reads back.
TEST(TemporaryRecordManagerTest, AFailedWriteOfTheFileKeepsWhatWasStored) {
  constexpr int64_t kCount = 60;
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(::testing::Message() << "write " << n << " fails");
    FaultPlan plan;
    plan.Reset(n);
    plan.keep_failing = true;
    std::string file_name;
    {
      TemporaryRecordManager m(kRecordSize, 4, 3, false, 5 * kRecordSize);
      m.SetFileFactory(FaultyFiles(plan));
      int64_t stored = 0;
      int32_t failure = 0;
      for (; stored < kCount; ++stored) {
        PageItemID id;
        failure = CodeOf([&] { m.AddRecord(0, Record(stored).data(), &id); });
        if (failure != 0) break;
      }
      if (failure == 0) {
        EXPECT_GT(n, 1);
        break;  // no write left to fail
      }
      EXPECT_EQ(failure, 10125);
      EXPECT_EQ(m.RecordCount(), stored);
      ExpectAllInOrder(m, stored);
      plan.Reset(0);
      for (int64_t i = stored; i < kCount; ++i) Add(m, i);
      ExpectAllInOrder(m, kCount);
      file_name = plan.file_names.at(0);
      EXPECT_TRUE(File::Exists(file_name));
    }
    EXPECT_FALSE(File::Exists(file_name));
  }
}

// A failed read of the file raises 10130 and changes nothing: the next read finds the record.
TEST(TemporaryRecordManagerTest, AFailedReadOfTheFileRaisesAndChangesNothing) {
  FaultPlan plan;
  TemporaryRecordManager m(kRecordSize, 4, 3, false, 5 * kRecordSize);
  m.SetFileFactory(FaultyFiles(plan));
  for (int64_t i = 0; i < 40; ++i) Add(m, i);
  plan.Reset(0, 1);
  EXPECT_EQ(CodeOf([&] { Go(m, GetRecordMode::Current, 20); }), 10130);
  EXPECT_EQ(Go(m, GetRecordMode::Current, 20).value, 20);
  ExpectAllInOrder(m, 40);
}

TEST(TemporaryRecordManagerTest, DroppingTheLastRecordFreesItsNumber) {
  FaultPlan plan;
  TemporaryRecordManager m(kRecordSize, 4, 3, false, 5 * kRecordSize);
  m.SetFileFactory(FaultyFiles(plan));
  // In the cache, waiting in the buffer, and right after a buffer was written out.
  for (int64_t last : {2, 6, 9, 13}) {
    m.Empty(0);
    for (int64_t i = 0; i <= last; ++i) Add(m, i);
    m.DropLastRecord();
    EXPECT_EQ(m.RecordCount(), last);
    PageItemID id;
    std::vector<uint8_t> other = Record(last);
    ASSERT_TRUE(m.AddRecord(0, other.data(), &id));
    EXPECT_EQ(TemporaryRecordManager::RecordNoOf(id), last);
    for (int64_t i = last + 1; i < 20; ++i) Add(m, i);
    ExpectAllInOrder(m, 20);
  }
}

}  // namespace
}  // namespace vov::testing
