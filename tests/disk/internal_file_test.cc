// Internal files: page chains through the cache (transacted, optionally compressed) and straight
// in the file (direct access, with byte locks).

#include "db/disk/internal_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/free_space_manager.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

// Transacted files in these tests use the metadata page type, and direct-access files use the
// locks page type.
constexpr uint16_t kMetaData = static_cast<uint16_t>(PageType::TableMetaData);
constexpr uint16_t kLocks = static_cast<uint16_t>(PageType::TableLocks);

// Bytes step by 31 from the seed, with an extra shift every 255 positions, so a byte read from the
// wrong offset or written with another seed rarely matches.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31 + i / 255);
  return v;
}

// Each test starts from a new database with 4096-byte pages in its own temporary directory.
class InternalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("files.vov");
    pm_.CreateAndOpenDatabase(path_, {}, 4096, 8);
  }
  // Follows the next links from the start page until -1, getting and putting back each page.
  // Nothing stops a cycle, so a damaged chain must be read with it before the damage is patched
  // in.
  std::vector<int32_t> Chain(int32_t start) {
    std::vector<int32_t> chain;
    for (int32_t no = start; no != -1;) {
      chain.push_back(no);
      Page* p = pm_.GetPage(0, no, kAnyPageType, true);
      no = p->GetNextPageNo();
      pm_.PutPage(p);
    }
    return chain;
  }
  // Adds up the PFS usage of every page up to total_page_count. Comparing two counts shows whether
  // a rewrite left any page allocated outside the chain.
  int UsedPages() {
    int used = 0;
    for (int32_t p = 0; p < pm_.GetDBHeader().total_page_count; ++p) {
      used += pm_.FreeSpaceManager()->GetPageUsageFromPFS(p);
    }
    return used;
  }

  testing::TempDir dir_;
  std::string path_;
  DiskPageManager pm_;
};

// Worked: with 4056 data bytes per page, the first page holds 4046 (10 fewer) and each later page
// holds 4056. 4046 + 4056 = 8102 is the largest size that fits two pages, and 8103 needs a third.
TEST_F(InternalFileTest, PagesNeededAtTheOnePageBoundary) {
  EXPECT_EQ(InternalFilePagesNeeded(0, 4056), 1);
  EXPECT_EQ(InternalFilePagesNeeded(4046, 4056), 1);
  EXPECT_EQ(InternalFilePagesNeeded(4047, 4056), 2);
  EXPECT_EQ(InternalFilePagesNeeded(8102, 4056), 2);
  EXPECT_EQ(InternalFilePagesNeeded(8103, 4056), 3);
}

TEST_F(InternalFileTest, TransactedFileOf4046And4047Bytes) {
  for (size_t size : {size_t{4046}, size_t{4047}}) {
    InternalDBTransactedAccessFile file(&pm_, kMetaData);
    file.CreateFile(0);
    std::vector<uint8_t> data = Pattern(size, 7);
    file.WriteFile(0, data.data(), static_cast<int32_t>(size), CompressionAlgorithm::None, 0);
    pm_.ApplyChanges(0);
    std::vector<int32_t> chain = Chain(file.StartPageNo());
    EXPECT_EQ(chain.size(), size == 4046 ? 1u : 2u);
    std::vector<uint8_t> raw = testing::ReadAll(path_);
    size_t first = static_cast<size_t>(pm_.GetPageOffset(chain[0]));
    // In the raw file the first page has 10 at byte 40, the content size as a little-endian int32
    // at byte 41, and content from byte 50. Later pages carry content from byte 40.
    EXPECT_EQ(raw[first + 40], 10);
    EXPECT_EQ(LoadLE<int32_t>(&raw[first + 41]), static_cast<int32_t>(size));
    EXPECT_EQ(raw[first + 50], data[0]);
    if (size == 4047) {
      size_t second = static_cast<size_t>(pm_.GetPageOffset(chain[1]));
      EXPECT_EQ(raw[second + 40], data[4046]);  // content position 4046
    }
    std::vector<uint8_t> back(size);
    file.ReadFile(0, back.data(), static_cast<int32_t>(size), true);
    EXPECT_EQ(back, data);
    EXPECT_EQ(file.GetSize(0), static_cast<int32_t>(size));
  }
}

// Worked: 10000 bytes take three pages (8102 < 10000 ≤ 12158). Shrinking to 10 bytes keeps all
// three. 12000 bytes still fit in 12158, so they reuse the chain with UsedPages unchanged, and
// 13000 bytes need a fourth page.
TEST_F(InternalFileTest, ShrinkingKeepsTheChainAndRegrowingReusesIt) {
  InternalDBTransactedAccessFile file(&pm_, kMetaData);
  file.CreateFile(0);
  std::vector<uint8_t> big = Pattern(10000, 1);
  file.WriteFile(0, big.data(), 10000, CompressionAlgorithm::None, 0);
  pm_.ApplyChanges(0);
  int used = UsedPages();
  std::vector<uint8_t> small = Pattern(10, 2);
  file.WriteFile(0, small.data(), 10, CompressionAlgorithm::None, 0);
  pm_.ApplyChanges(0);
  EXPECT_EQ(Chain(file.StartPageNo()).size(), 3u);
  std::vector<uint8_t> back(10);
  file.ReadFile(0, back.data(), 10, true);
  EXPECT_EQ(back, small);
  // Asking for 11 bytes of 10-byte content fails, even though the kept chain still holds old bytes
  // past the end.
  EXPECT_EQ(CodeOf([&] { file.ReadFile(0, back.data(), 11, true); }), 30387);
  std::vector<uint8_t> again = Pattern(12000, 3);
  file.WriteFile(0, again.data(), 12000, CompressionAlgorithm::None, 0);
  pm_.ApplyChanges(0);
  EXPECT_EQ(Chain(file.StartPageNo()).size(), 3u);
  EXPECT_EQ(UsedPages(), used);  // no page left outside the chain
  std::vector<uint8_t> more = Pattern(13000, 4);
  file.WriteFile(0, more.data(), 13000, CompressionAlgorithm::None, 0);
  pm_.ApplyChanges(0);
  EXPECT_EQ(Chain(file.StartPageNo()).size(), 4u);
  std::vector<uint8_t> out(13000);
  file.ReadFile(0, out.data(), 13000, true);
  EXPECT_EQ(out, more);
}

// 20000 bytes of mostly 'a' compress into one page; GetFileSize reports both the stored and the
// decompressed size.
TEST_F(InternalFileTest, CompressedFileStoresBothSizes) {
  InternalDBTransactedAccessFile file(&pm_, kMetaData);
  file.CreateFile(0);
  std::vector<uint8_t> text(20000, 'a');
  for (size_t i = 0; i < text.size(); i += 50) text[i] = static_cast<uint8_t>('b' + i % 7);
  file.WriteFile(0, text.data(), 20000, CompressionAlgorithm::ZLIB, 1);
  pm_.ApplyChanges(0);
  int32_t size, decompressed;
  CompressionAlgorithm algorithm;
  bool changed;
  file.GetFileSize(0, &size, &decompressed, &algorithm, &changed, true);
  EXPECT_LT(size, 20000);
  EXPECT_GT(size, 0);
  EXPECT_EQ(decompressed, 20000);
  EXPECT_EQ(algorithm, CompressionAlgorithm::ZLIB);
  EXPECT_EQ(file.GetSize(0), 20000);
  EXPECT_EQ(Chain(file.StartPageNo()).size(), 1u);
  std::vector<uint8_t> back(20000);
  file.ReadFile(0, back.data(), 20000, true);
  EXPECT_EQ(back, text);
  // A damaged compressed byte is a decompression error, not garbage.
  Page* p = pm_.GetPage(0, file.StartPageNo(), kMetaData, true);
  // Two stored bytes are flipped through the cache. The final CancelChanges drops the dirty page,
  // so the damage never reaches the file.
  p->Data()[20] ^= 0x55;
  p->Data()[21] ^= 0x55;
  p->SetDirty(true);
  pm_.PutPage(p);
  EXPECT_EQ(CodeOf([&] { file.ReadFile(0, back.data(), 20000, true); }), 20189);
  pm_.CancelChanges(0);
}

TEST_F(InternalFileTest, TransactedFileFollowsTheSessionTransaction) {
  InternalDBTransactedAccessFile file(&pm_, kMetaData);
  // Before CreateFile, GetSize and InitFileHeader both raise, and a second CreateFile on the same
  // object raises as well.
  EXPECT_EQ(CodeOf([&] { file.GetSize(0); }), 30389);
  EXPECT_EQ(CodeOf([&] { file.InitFileHeader(0); }), 20301);
  file.CreateFile(0);
  EXPECT_EQ(CodeOf([&] { file.CreateFile(0); }), 30383);
  std::vector<uint8_t> data = Pattern(5000, 9);
  file.WriteFile(0, data.data(), 5000, CompressionAlgorithm::None, 0);
  int32_t start = file.StartPageNo();
  // The chain was allocated inside session 0's transaction, so cancelling it leaves the start page
  // unused in the PFS.
  pm_.CancelChanges(0);
  EXPECT_FALSE(pm_.FreeSpaceManager()->GetPageUsageFromPFS(start));
  InternalDBTransactedAccessFile kept(&pm_, kMetaData);
  kept.CreateFile(0);
  kept.WriteFile(0, data.data(), 5000, CompressionAlgorithm::None, 0);
  pm_.ApplyChanges(0);
  std::vector<int32_t> chain = Chain(kept.StartPageNo());
  // DeleteFile clears the start page number at once; the pages are checked as free after the
  // commit.
  kept.DeleteFile(0, -1);
  EXPECT_EQ(kept.StartPageNo(), -1);
  pm_.ApplyChanges(0);
  for (int32_t no : chain) EXPECT_FALSE(pm_.FreeSpaceManager()->GetPageUsageFromPFS(no));
}

// Direct-access files get their size at creation and are committed under kSystemSessionID.
TEST_F(InternalFileTest, DirectFileReadsAndWritesInPlace) {
  InternalDBDirectAccessFile file(&pm_, kLocks);
  EXPECT_EQ(CodeOf([&] { file.GetSize(); }), 20156);
  file.CreateFile(5000);
  EXPECT_EQ(CodeOf([&] { file.CreateFile(10); }), 20157);
  pm_.ApplyChanges(kSystemSessionID);
  InternalDBDirectAccessFile opened(&pm_, kLocks);
  opened.OpenFile(file.StartPageNo());
  // 5000 bytes take two pages (4046 < 5000 ≤ 8102).
  EXPECT_EQ(opened.FileSize(), 5000);
  EXPECT_EQ(opened.FilePages().size(), 2u);
  EXPECT_EQ(opened.GetSize(), 5000);
  std::vector<uint8_t> data = Pattern(200, 5);
  opened.WriteBuffer(data.data(), 200, 4000);  // across the page boundary
  std::vector<uint8_t> back(200);
  opened.ReadBuffer(back.data(), 200, 4000);
  EXPECT_EQ(back, data);
  std::vector<uint8_t> raw = testing::ReadAll(path_);
  size_t second = static_cast<size_t>(pm_.GetPageOffset(opened.FilePages()[1]));
  EXPECT_EQ(raw[second + 40], data[46]);  // content 4046 is byte 40 of the second page
  // Writing 2 bytes at 4999 runs one byte past the 5000-byte end, and reading at 5001 starts past
  // it; each raises its own code.
  EXPECT_EQ(CodeOf([&] { opened.WriteBuffer(data.data(), 2, 4999); }), 20158);
  EXPECT_EQ(CodeOf([&] { opened.ReadBuffer(back.data(), 1, 5001); }), 20159);
  opened.DeleteFile(-1);
  pm_.ApplyChanges(kSystemSessionID);
  EXPECT_FALSE(pm_.FreeSpaceManager()->GetPageUsageFromPFS(file.StartPageNo()));
}

// The opened size is the stored 100, not what the page could hold, so 2 bytes at 99 are refused
// although the page has room. Opening with the wrong page type raises.
TEST_F(InternalFileTest, DirectFileTakesItsSizeFromTheStoredField) {
  InternalDBDirectAccessFile file(&pm_, kLocks);
  file.CreateFile(100);
  pm_.ApplyChanges(kSystemSessionID);
  InternalDBDirectAccessFile opened(&pm_, kLocks);
  opened.OpenFile(file.StartPageNo());
  EXPECT_EQ(opened.FileSize(), 100);
  std::vector<uint8_t> data(2, 1);
  EXPECT_EQ(CodeOf([&] { opened.WriteBuffer(data.data(), 2, 99); }), 20158);
  InternalDBDirectAccessFile wrong(&pm_, kMetaData);
  EXPECT_EQ(CodeOf([&] { wrong.OpenFile(file.StartPageNo()); }), 20155);
}

// Two managers on the same file act as two connections; the fixture's manager is closed first so
// it holds nothing.
TEST_F(InternalFileTest, DirectFileByteLocksConflictBetweenConnections) {
  InternalDBDirectAccessFile file(&pm_, kLocks);
  file.CreateFile(6000);
  pm_.ApplyChanges(kSystemSessionID);
  pm_.CloseDatabase();
  DiskPageManager a, b;
  bool ro = false, repair = false;
  a.OpenDatabase(path_, {}, &ro, &repair, false, true);
  b.OpenDatabase(path_, {}, &ro, &repair, false, true);
  InternalDBDirectAccessFile fa(&a, kLocks), fb(&b, kLocks);
  fa.OpenFile(file.StartPageNo());
  fb.OpenFile(file.StartPageNo());
  EXPECT_TRUE(fa.LockByte(4050));
  EXPECT_FALSE(fa.LockByte(4050));  // locks do not nest, even through the same handle
  EXPECT_TRUE(fb.IsByteLocked(4050));
  // The region 4000..4099 contains 4050, 4000..4049 stops just before it, and a zero-length region
  // covers nothing.
  EXPECT_TRUE(fb.IsRegionLocked(4000, 100));
  EXPECT_FALSE(fb.IsRegionLocked(4000, 50));
  EXPECT_FALSE(fb.IsRegionLocked(4050, 0));
  EXPECT_FALSE(fb.LockByte(4050));
  // The whole-file lock is separate from byte locks: fa gets it while holding byte 4050, and fb is
  // refused.
  EXPECT_TRUE(fa.LockFile());
  EXPECT_FALSE(fb.LockFile());
  EXPECT_TRUE(fa.UnlockByte(4050));
  EXPECT_FALSE(fa.UnlockByte(4050));  // nothing left to unlock
  // Once the byte is unlocked, fa's whole-file lock does not show up as a region lock to fb.
  EXPECT_FALSE(fb.IsRegionLocked(4000, 100));
  EXPECT_TRUE(fa.UnlockFile());
  EXPECT_TRUE(fb.LockFile());
}

// The database is encrypted with Twofish, yet the text lies plain at byte 50 of the start page and
// the size 50 at byte 41.
TEST_F(InternalFileTest, DirectFilePagesStayPlainInAnEncryptedDatabase) {
  pm_.CloseDatabase();
  std::string path = dir_.File("enc.vov");
  DiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {"k", CryptoAlgorithm::Twofish_128}, 4096, 8);
  InternalDBDirectAccessFile file(&pm, kLocks);
  file.CreateFile(50);
  pm.ApplyChanges(kSystemSessionID);
  std::vector<uint8_t> data = {'h', 'e', 'l', 'l', 'o'};
  // WriteBuffer reaches the file with no ApplyChanges; the raw read right after it already sees
  // the bytes.
  file.WriteBuffer(data.data(), 5, 0);
  std::vector<uint8_t> raw = testing::ReadAll(path);
  size_t at = static_cast<size_t>(pm.GetPageOffset(file.StartPageNo()));
  EXPECT_EQ(std::string(raw.begin() + static_cast<long>(at) + 50,
                        raw.begin() + static_cast<long>(at) + 55),
            "hello");
  EXPECT_EQ(LoadLE<int32_t>(&raw[at + 41]), 50);
}

}  // namespace
}  // namespace vov

namespace vov {
namespace {

// Damaged chains: a link back to the start, a page linked to itself, a chain cut short, a link
// to a page beyond the file. Every operation that walks the chain reports the damage and ends; none loops for ever.
TEST_F(InternalFileTest, DamagedChainsAreReportedNotFollowedForEver) {
  // Each case changes where one link points.
  enum class Link { ToStart, ToItself, Cut, BeyondFile };
  // The expected code for each operation on the damaged files.
  struct Case {
    Link link;
    int32_t transacted_read;    // reading the 10000 bytes back
    int32_t transacted_write;   // writing 12000 bytes (walks the whole chain first)
    int32_t transacted_delete;  // deleting the file
    int32_t direct_open;        // opening a direct-access file of three pages
  };
  const Case cases[] = {
      {Link::ToStart, 30388, 20300, 20300, 20300},
      {Link::ToItself, 30388, 20300, 20300, 20300},
      {Link::Cut, 30388, 0, 0, 20300},  // a cut chain is simply extended again
      {Link::BeyondFile, 20299, 20299, 20299, 10474},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.link));
    InternalDBTransactedAccessFile file(&pm_, kMetaData);
    file.CreateFile(0);
    std::vector<uint8_t> data = Pattern(10000, 5);
    file.WriteFile(0, data.data(), 10000, CompressionAlgorithm::None, 0);
    InternalDBDirectAccessFile direct(&pm_, kLocks);
    direct.CreateFile(10000);
    pm_.ApplyChanges(0);
    pm_.ApplyChanges(kSystemSessionID);
    // The chain is read before the damage, since Chain would loop on a cycle. 10000 bytes span
    // three pages (8102 < 10000 ≤ 12158).
    std::vector<int32_t> chain = Chain(file.StartPageNo());
    ASSERT_EQ(chain.size(), 3u);
    const int32_t direct_second = direct.FilePages()[1];
    // Gives the new link for a second page: the chain's start page, the page itself, -1 to end the
    // chain there, or 1000000, a page number far past the end of this file.
    auto target = [&](int32_t start, int32_t itself) {
      switch (c.link) {
        case Link::ToStart:
          return start;
        case Link::ToItself:
          return itself;
        case Link::Cut:
          return -1;
        case Link::BeyondFile:
          break;
      }
      return 1000000;
    };
    // The next-page link is a little-endian int32 at byte 10 of the page, written straight into
    // the file.
    auto patch_next = [&](int32_t page_no, int32_t next) {
      uint8_t bytes[4];
      StoreLE<int32_t>(bytes, next);
      testing::PatchBytes(path_, pm_.GetPageOffset(page_no) + 10,
                          {bytes[0], bytes[1], bytes[2], bytes[3]});
    };
    // Only the second page of each chain is patched, so the walk starts on a sound page and then
    // meets the damage.
    patch_next(chain[1], target(chain[0], chain[1]));
    patch_next(direct_second, target(direct.StartPageNo(), direct_second));
    // Reopen so nothing of the chain is served from the cache.
    pm_.CloseDatabase();
    bool ro = false, repair = false;
    pm_.OpenDatabase(path_, {}, &ro, &repair, false, false);
    InternalDBTransactedAccessFile damaged(&pm_, kMetaData);
    damaged.OpenFile(chain[0]);
    std::vector<uint8_t> back(10000);
    EXPECT_EQ(CodeOf([&] { damaged.ReadFile(0, back.data(), 10000, true); }), c.transacted_read);
    std::vector<uint8_t> more = Pattern(12000, 6);
    EXPECT_EQ(
        CodeOf([&] { damaged.WriteFile(0, more.data(), 12000, CompressionAlgorithm::None, 0); }),
        c.transacted_write);
    // Cancelling after each failed call throws away whatever it left in the cache, so the next
    // operation starts again from the damaged chain on disk.
    pm_.CancelChanges(0);
    EXPECT_EQ(CodeOf([&] { damaged.DeleteFile(0, chain[0]); }), c.transacted_delete);
    pm_.CancelChanges(0);
    InternalDBDirectAccessFile opened(&pm_, kLocks);
    // The direct file of 10000 bytes also spans three pages, so a cut chain is refused here even
    // where the transacted write succeeded.
    EXPECT_EQ(CodeOf([&] { opened.OpenFile(direct.StartPageNo()); }), c.direct_open);
    // The database is closed and created anew at the same path, so the next case starts from an
    // undamaged file.
    pm_.CloseDatabase();
    pm_.CreateAndOpenDatabase(path_, {}, 4096, 8);
  }
}

}  // namespace
}  // namespace vov
