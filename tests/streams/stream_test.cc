#include "db/streams/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "db/platform/exception.h"
#include "tests/support/exception_code.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  return v;
}

std::vector<uint8_t> ReadAll(Stream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out.data(), static_cast<int64_t>(out.size())), s.Size());
  return out;
}

class TempDir : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_.File(name); }
  testing::TempDir dir_;
};

TEST(MemoryStreamTest, SizeCapacityAndPositionRules) {
  MemoryStream m;
  m.SetSize(10);
  EXPECT_EQ(m.Size(), 10);
  EXPECT_EQ(m.AllocatedSize(), 10);  // first allocation is exact
  m.SetSize(11);
  EXPECT_EQ(m.AllocatedSize(), 22);  // growth doubles the asked size
  m.SetSize(5);
  EXPECT_EQ(m.AllocatedSize(), 22);
  m.Seek(0, SeekOrigin::End);
  m.SetSize(3);
  EXPECT_EQ(m.Position(), 3);  // cut back to the size
  m.SetSize(0);
  EXPECT_EQ(m.AllocatedSize(), 0);
  EXPECT_EQ(m.Size(), 0);

  MemoryStream preallocated(100);
  EXPECT_EQ(preallocated.Size(), 0);
  EXPECT_EQ(preallocated.AllocatedSize(), 100);
}

TEST(MemoryStreamTest, ReadWriteSeek) {
  MemoryStream m;
  auto data = Pattern(1000);
  EXPECT_EQ(m.Write(data.data(), 1000), 1000);
  EXPECT_EQ(m.Write(data.data(), 0), 0);
  EXPECT_EQ(m.Write(data.data(), -5), 0);
  EXPECT_EQ(ReadAll(m), data);

  uint8_t buf[16];
  EXPECT_EQ(m.Seek(-4, SeekOrigin::End), 996);
  EXPECT_EQ(m.Read(buf, 16), 4);
  EXPECT_EQ(buf[3], data[999]);
  EXPECT_EQ(m.Read(buf, 16), 0);  // at the end
  m.SetPosition(10);
  EXPECT_EQ(m.Read(buf, 0), 0);
  EXPECT_EQ(m.Seek(5, SeekOrigin::Current), 15);

  // A position beyond the end is allowed; reading there gives nothing, writing fills the gap.
  EXPECT_EQ(m.Seek(1010, SeekOrigin::Beginning), 1010);
  EXPECT_EQ(m.Read(buf, 4), 0);
  EXPECT_EQ(m.Write("xy", 2), 2);
  EXPECT_EQ(m.Size(), 1012);
  EXPECT_EQ(m.Memory()[1010], 'x');
}

TEST(MemoryStreamTest, RefusesNegativeAndOverflowingPositions) {
  MemoryStream m(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(m.Size(), 3);
  EXPECT_EQ(CodeOf([&] { m.Seek(-1, SeekOrigin::Beginning); }), 10084);
  EXPECT_EQ(CodeOf([&] { m.Seek(-4, SeekOrigin::End); }), 10084);
  EXPECT_EQ(m.Position(), 0);  // unchanged after a refusal
  m.Seek(INT64_MAX - 1, SeekOrigin::Beginning);
  EXPECT_EQ(CodeOf([&] { m.Seek(10, SeekOrigin::Current); }), 10084);
  EXPECT_EQ(CodeOf([&] { m.Write("abcd", 4); }), 10084);
  EXPECT_EQ(m.Size(), 3);
  // A size no memory can hold is refused before any allocation is tried.
  m.SetPosition(int64_t{1} << 50);
  EXPECT_EQ(CodeOf([&] { m.Write("abcd", 4); }), 30015);
  EXPECT_EQ(CodeOf([&] { m.SetSize(MemoryStream::kMaxMemorySize + 1); }), 30015);
  EXPECT_EQ(m.Size(), 3);
}

TEST(MemoryStreamTest, GapsReadAsZerosEvenOverOldBytes) {
  MemoryStream m;
  auto data = Pattern(100);
  m.Write(data.data(), 100);
  m.SetSize(10);
  m.Seek(50, SeekOrigin::Beginning);
  m.Write("z", 1);  // inside the old capacity: the stale bytes 10..49 must not come back
  EXPECT_EQ(m.Size(), 51);
  EXPECT_TRUE(std::all_of(m.Memory() + 10, m.Memory() + 50, [](uint8_t b) { return b == 0; }));
  m.SetSize(80);
  EXPECT_TRUE(std::all_of(m.Memory() + 51, m.Memory() + 80, [](uint8_t b) { return b == 0; }));
}

TEST(MemoryStreamTest, BuffersComeFromTheEngineMemoryManager) {
  MemoryManager& mm = MemoryManager::Instance();
  const int64_t before = mm.TotalMemAllocated();
  {
    MemoryStream m;
    m.SetSize(1000);
    EXPECT_EQ(mm.TotalMemAllocated(), before + 1000);
    // A block handed over keeps its manager size as size and capacity.
    MemoryStream adopted(AllocateBlock(64));
    EXPECT_EQ(adopted.Size(), 64);
    EXPECT_EQ(adopted.AllocatedSize(), 64);
  }
  EXPECT_EQ(mm.TotalMemAllocated(), before);
  // The manager's limit applies to streams.
  mm.SetMaxMemorySize(before + 4096);
  MemoryStream m;
  EXPECT_EQ(CodeOf([&] { m.SetSize(8192); }), 30004);
  EXPECT_EQ(m.Size(), 0);
  mm.SetMaxMemorySize(0);
}

TEST(MemoryStreamTest, TakeBufferGivesExactContent) {
  MemoryStream m;
  m.Write("hello", 5);
  m.SetSize(4);
  EXPECT_EQ(m.TakeBuffer(), (std::vector<uint8_t>{'h', 'e', 'l', 'l'}));
  EXPECT_EQ(m.Size(), 0);
}

TEST(StreamCopyTest, LoadSaveWithProgressAndPositionsRestored) {
  auto data = Pattern(250000);
  MemoryStream source(data);
  source.SetPosition(7);
  MemoryStream target;
  std::vector<double> progress;
  target.SetOnProgress([&](Stream* sender, double p) {
    EXPECT_EQ(sender, &target);
    progress.push_back(p);
  });
  target.LoadFromStream(source);
  EXPECT_EQ(source.Position(), 7);
  EXPECT_EQ(ReadAll(target), data);
  // 0, one per 102400-byte chunk (three), then 100.
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);

  MemoryStream part;
  part.LoadFromStreamWithPosition(source, 1000, 5);
  EXPECT_EQ(ReadAll(part), std::vector<uint8_t>(data.begin() + 1000, data.begin() + 1005));

  MemoryStream out;
  out.Write("ab", 2);
  target.SetPosition(123);
  target.SaveToStream(out);  // appended at out's position
  EXPECT_EQ(out.Size(), 2 + 250000);
  EXPECT_EQ(out.Position(), 2);
  EXPECT_EQ(target.Position(), 123);
  EXPECT_EQ(out.Memory()[2], data[0]);
}

TEST(StreamCopyTest, Errors) {
  MemoryStream source(Pattern(100));
  MemoryStream target;
  target.SetBlockSize(0);
  EXPECT_EQ(CodeOf([&] { target.LoadFromStream(source); }), 10419);
  EXPECT_EQ(CodeOf([&] { target.SaveToStream(source); }), 10418);
  target.SetBlockSize(64);
  // Asking for more than the source holds is a short read.
  EXPECT_EQ(CodeOf([&] { target.LoadFromStreamWithPosition(source, 50, 100); }), 10148);
  uint8_t buf[8];
  source.SetPosition(98);
  EXPECT_EQ(CodeOf([&] { source.ReadBuffer(buf, 8); }), 10148);
}

// A memory stream that moves at most `limit` bytes per call, as a failing file does.
class ShortStream : public MemoryStream {
 public:
  explicit ShortStream(const std::vector<uint8_t>& bytes) : MemoryStream(bytes) {}
  int64_t read_limit = INT64_MAX;
  int64_t write_limit = INT64_MAX;
  int64_t Read(void* buffer, int64_t count) override {
    return MemoryStream::Read(buffer, std::min(count, read_limit));
  }
  int64_t Write(const void* buffer, int64_t count) override {
    return MemoryStream::Write(buffer, std::min(count, write_limit));
  }
};

// Short transfers in either direction of a copy raise their own codes, with the positions,
// sizes and counts of the chunk that failed.
TEST(StreamCopyTest, ShortReadsAndWrites) {
  struct Case {
    const char* name;
    bool save;            // SaveToStream from `own`, else own.LoadFromStream(other)
    int64_t read_limit;   // on the stream read from
    int64_t write_limit;  // on the stream written to
    int32_t code;
    const char* message;
  } cases[] = {
      {"save, short read", true, 10, INT64_MAX, 10146,
       "Cannot read from stream. Position = 0, Stream size = 100, Block size = 64, Bytes Read = "
       "10"},
      {"save, short write", true, INT64_MAX, 30, 10147,
       "Cannot write to stream. Position = 30, Stream size = 30, Block size = 64, Bytes Write = "
       "30"},
      {"load, short read", false, 10, INT64_MAX, 10148,
       "Cannot read from stream. Position = 0, Stream size = 100, Block size = 64, Bytes Read = "
       "10"},
      {"load, short write", false, INT64_MAX, 30, 10149,
       "Cannot write to stream. Position = 30, Stream size = 30, Block size = 64, Bytes Write = "
       "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShortStream from(Pattern(100));
    ShortStream to({});
    from.read_limit = c.read_limit;
    to.write_limit = c.write_limit;
    to.SetBlockSize(64);
    from.SetBlockSize(64);
    try {
      if (c.save) {
        from.SaveToStream(to);
      } else {
        to.LoadFromStream(from);
      }
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_EQ(e.Text(), c.message);
    }
  }
}

TEST_F(TempDir, FileStreamCreateOpenAndSize) {
  std::string name = Path("a.bin");
  EXPECT_EQ(CodeOf([&] { FileStream f(name, kFileOpenRead, false); }), 10105);
  EXPECT_EQ(CodeOf([&] { FileStream f(Path("no/such/dir"), kFileModeCreate, false); }), 10104);
  auto data = Pattern(5000);
  {
    FileStream f(name, kFileModeCreate, false);
    EXPECT_EQ(f.Write(data.data(), 5000), 5000);
    f.SetPosition(4000);
    f.SetSize(3000);  // old position beyond: moves to the new end
    EXPECT_EQ(f.Position(), 3000);
    f.SetPosition(100);
    f.SetSize(4000);  // keeps a position inside
    EXPECT_EQ(f.Position(), 100);
    EXPECT_EQ(f.Size(), 4000);
  }
  ASSERT_TRUE(fs::exists(name));
  {
    FileStream f(name, kFileOpenRead, false);
    EXPECT_EQ(f.Write(data.data(), 10), 0);  // read-only: the failure is a count of 0
    std::vector<uint8_t> back(5000);
    EXPECT_EQ(f.Read(back.data(), 5000), 4000);  // short at the end of the file
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 3000),
              std::vector<uint8_t>(data.begin(), data.begin() + 3000));
    EXPECT_EQ(back[3500], 0);  // the extension reads as zeros
  }
  {
    // Share modes hold between handles: an exclusive handle keeps every other one out, and
    // loading denies writers while it reads.
    FileStream exclusive(name, kFileOpenReadWrite | kFileShareExclusive, false);
    EXPECT_EQ(CodeOf([&] { FileStream f(name, kFileOpenRead | kFileShareDenyNone, false); }),
              10105);
    MemoryStream blocked;
    EXPECT_EQ(CodeOf([&] { blocked.LoadFromFile(name); }), 10105);
    EXPECT_EQ(CodeOf([&] { FileStream f(name, kFileModeCreate, false); }), 10104);
  }
  {
    FileStream reader(name, kFileOpenRead | kFileShareDenyNone, false);
    EXPECT_EQ(CodeOf([&] { FileStream f(name, kFileOpenRead | kFileShareDenyWrite, false); }), 0);
  }
  MemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(m.Size(), 4000);
  m.SaveToFile(Path("b.bin"));
  EXPECT_EQ(fs::file_size(Path("b.bin")), 4000u);
  {
    FileStream t(Path("t.bin"), kFileModeCreate, true);
    EXPECT_TRUE(fs::exists(Path("t.bin")));
  }
  EXPECT_FALSE(fs::exists(Path("t.bin")));  // temporary files vanish with their stream
}

TEST(TemporaryStreamTest, SpillsToZadFileAndRemovesIt) {
  auto data = Pattern(TemporaryStream::kMemoryLimit + 10);
  std::string name;
  {
    TemporaryStream t;
    EXPECT_EQ(t.Write(data.data(), TemporaryStream::kMemoryLimit), TemporaryStream::kMemoryLimit);
    EXPECT_TRUE(t.InMemory());  // exactly at the limit still fits
    EXPECT_EQ(t.Write(data.data() + TemporaryStream::kMemoryLimit, 10), 10);
    EXPECT_FALSE(t.InMemory());
    name = t.FileName();
    EXPECT_EQ(fs::path(name).filename().string().substr(0, 3), "ZAD");
    EXPECT_TRUE(fs::exists(name));
    EXPECT_EQ(ReadAll(t), data);
  }
  EXPECT_FALSE(fs::exists(name));

  TemporaryStream memory_only(true);
  memory_only.Write(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_TRUE(memory_only.InMemory());
  EXPECT_EQ(ReadAll(memory_only), data);
}

}  // namespace
}  // namespace vov
