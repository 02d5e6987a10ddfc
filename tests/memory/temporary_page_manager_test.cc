// The temporary page manager: pages in memory up to the limit, then in the page file at their
// number's offset; numbers reused in memory and never in the file; failed writes and reads.

#include "db/memory/temporary_page_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "db/memory/temporary_files.h"
#include "db/platform/byte_io.h"
#include "db/platform/file.h"
#include "tests/memory/support/faulty_stream.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

constexpr int32_t kSession = 0;
constexpr uint16_t kPage = TemporaryPageManager::kPageSize;

std::vector<uint8_t> Image(int32_t page_no, uint8_t fill) {
  std::vector<uint8_t> image(kPage, fill);
  StoreLE<int32_t>(image.data(), page_no);
  return image;
}

// Adds `count` pages in one commit, page n holding Image(n, fill); returns their numbers.
std::vector<int32_t> AddCommitted(PageManager& pm, int count, uint8_t fill) {
  std::vector<int32_t> numbers;
  for (int i = 0; i < count; ++i) {
    PageUse page = PageUse::Add(pm, kSession, kAnyPageType);
    numbers.push_back(page->PageNo());
    std::memcpy(page->Buffer(), Image(page->PageNo(), fill).data(), kPage);
  }
  pm.ApplyChanges(kSession);
  return numbers;
}

void Rewrite(PageManager& pm, int32_t page_no, uint8_t fill) {
  PageUse page = PageUse::Get(pm, kSession, page_no, kAnyPageType);
  std::memcpy(page->Buffer(), Image(page_no, fill).data(), kPage);
  page->SetDirty(true);
}

std::vector<uint8_t> Read(PageManager& pm, int32_t page_no) {
  PageUse page = PageUse::Get(pm, kSession, page_no, kAnyPageType);
  return std::vector<uint8_t>(page->Buffer(), page->Buffer() + kPage);
}

// The bytes of the page file at `offset` (the file is held alone: read past its markers).
std::vector<uint8_t> FileBytes(const std::string& name, int64_t offset, size_t count) {
  std::ifstream in(name, std::ios::binary);
  in.seekg(offset);
  std::vector<uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(count));
  return bytes;
}

TEST(TemporaryPageManagerTest, PagesPastMemoryGoToThePageFile) {
  FaultPlan plan;
  TemporaryPageManager pm(false, 3 * kPage + 100);
  pm.SetFileFactory(FaultyFiles(plan));
  pm.SetCacheCapacity(1);  // reads come from the store
  ASSERT_EQ(pm.MaxMemoryPageCount(), 3);
  EXPECT_EQ(AddCommitted(pm, 3, 0x30), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_FALSE(pm.HasFile());
  EXPECT_EQ(AddCommitted(pm, 7, 0x31), (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9}));
  ASSERT_TRUE(pm.HasFile());
  ASSERT_EQ(plan.file_names.size(), 1u);
  const std::string& file = plan.file_names[0];
  EXPECT_EQ(pm.GetPageCount(), 10);
  for (int32_t n = 0; n < 10; ++n) {
    EXPECT_EQ(pm.InMemory(n), n < 3);
    EXPECT_EQ(Read(pm, n), Image(n, n < 3 ? 0x30 : 0x31)) << n;
  }
  // A page at its number's offset; the memory pages' space stays empty.
  for (int32_t n = 3; n < 10; ++n)
    EXPECT_EQ(FileBytes(file, int64_t{n} * kPage, kPage), Image(n, 0x31));
  EXPECT_EQ(FileBytes(file, 0, 3 * kPage), std::vector<uint8_t>(3 * kPage, 0));

  // A number given back in memory is handed out again; one in the file never is.
  pm.RemovePage(kSession, 1);
  pm.RemovePage(kSession, 5);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(pm.GetPageCount(), 8);
  EXPECT_EQ(CodeOf([&] { Read(pm, 5); }), 10396);
  EXPECT_EQ(AddCommitted(pm, 3, 0x32), (std::vector<int32_t>{1, 10, 11}));
  EXPECT_EQ(Read(pm, 1), Image(1, 0x32));
  EXPECT_EQ(Read(pm, 11), Image(11, 0x32));
  // The file grows ahead of the pages, by half again: last when page 10 needed 11 pages.
  {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<int64_t>(in.tellg()), int64_t{11} * kPage / 2 * 3);
  }
  // Changed pages of both kinds are written back where they live.
  Rewrite(pm, 2, 0x40);
  Rewrite(pm, 7, 0x41);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(Read(pm, 2), Image(2, 0x40));
  EXPECT_EQ(FileBytes(file, 7 * kPage, kPage), Image(7, 0x41));
}

TEST(TemporaryPageManagerTest, WithTempFilesDisabledEveryPageStaysInMemory) {
  bool asked = false;
  TemporaryPageManager pm(true, 0);
  pm.SetFileFactory([&]() -> std::unique_ptr<Stream> {
    asked = true;
    return nullptr;
  });
  const std::vector<int32_t> numbers = AddCommitted(pm, 120, 0x50);
  EXPECT_EQ(numbers.back(), 119);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(pm.HasFile());
  for (int32_t n : {0, 60, 119}) EXPECT_EQ(Read(pm, n), Image(n, 0x50));
}

TEST(TemporaryPageManagerTest, PagesNotInUseAreRefused) {
  FaultPlan plan;
  TemporaryPageManager pm(false, 2 * kPage);
  pm.SetFileFactory(FaultyFiles(plan));
  AddCommitted(pm, 4, 1);
  pm.RemovePage(kSession, 0);
  pm.RemovePage(kSession, 3);
  pm.ApplyChanges(kSession);
  for (int32_t page_no : {0, 3, 4, 100, -1}) {
    Page page(&pm);
    page.SetPageNo(page_no);
    page.AllocPageBuffer();
    EXPECT_EQ(CodeOf([&] { pm.InternalReadPage(page); }), 10396) << page_no;
    EXPECT_EQ(CodeOf([&] { pm.InternalWritePage(page); }), 10397) << page_no;
  }
}

// The page file fails its N-th write (torn, short) during a commit, for every N the commit
// reaches: the commit raises 10149; pages it did not change read back as they were; and the
// commit, tried again, writes everything. A rollback instead gives back the pages it added.
TEST(TemporaryPageManagerTest, AFailedWriteOfThePageFileKeepsWhatWasCommitted) {
  for (bool retry : {true, false}) {
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << (retry ? "retry" : "rollback") << ", write " << n);
      FaultPlan plan;
      TemporaryPageManager pm(false, 2 * kPage);
      pm.SetFileFactory(FaultyFiles(plan));
      pm.SetCacheCapacity(1);
      AddCommitted(pm, 6, 0x60);  // 0, 1 in memory; 2 to 5 in the file
      plan.Reset(n);
      for (int32_t page_no : {1, 3, 4}) Rewrite(pm, page_no, 0x61);
      std::vector<int32_t> added;
      for (int i = 0; i < 2; ++i) {
        PageUse page = PageUse::Add(pm, kSession, kAnyPageType);
        added.push_back(page->PageNo());
        std::memcpy(page->Buffer(), Image(page->PageNo(), 0x62).data(), kPage);
      }
      const int32_t code = CodeOf([&] { pm.ApplyChanges(kSession); });
      if (code == 0) {
        EXPECT_GT(n, 1);
        break;
      }
      EXPECT_EQ(code, 10149);
      for (int32_t page_no : {0, 2, 5}) EXPECT_EQ(Read(pm, page_no), Image(page_no, 0x60));
      plan.Reset(0);
      if (retry) {
        pm.ApplyChanges(kSession);
        for (int32_t page_no : {1, 3, 4}) EXPECT_EQ(Read(pm, page_no), Image(page_no, 0x61));
        for (int32_t page_no : added) EXPECT_EQ(Read(pm, page_no), Image(page_no, 0x62));
        EXPECT_EQ(pm.GetPageCount(), 8);
      } else {
        pm.CancelChanges(kSession);
        EXPECT_EQ(pm.GetPageCount(), 6);
        for (int32_t page_no : added) EXPECT_EQ(CodeOf([&] { Read(pm, page_no); }), 10396);
        EXPECT_EQ(Read(pm, 0), Image(0, 0x60));
      }
      const std::string file = plan.file_names.at(0);
      EXPECT_TRUE(File::Exists(file));
    }
  }
}

// A short read of the page file raises 10148 and caches nothing: the next read finds the page.
TEST(TemporaryPageManagerTest, AFailedReadOfThePageFileRaisesAndCachesNothing) {
  FaultPlan plan;
  TemporaryPageManager pm(false, 0);
  pm.SetFileFactory(FaultyFiles(plan));
  pm.SetCacheCapacity(1);
  AddCommitted(pm, 3, 0x70);
  AddCommitted(pm, 1, 0x71);  // pushes the others out of the cache
  plan.Reset(0, 1);
  EXPECT_EQ(CodeOf([&] { Read(pm, 1); }), 10148);
  EXPECT_EQ(Read(pm, 1), Image(1, 0x70));
}

TEST(TemporaryPageManagerTest, TheFileGoesWithTheManager) {
  FaultPlan plan;
  {
    TemporaryPageManager pm(false, 0);
    pm.SetFileFactory(FaultyFiles(plan));
    AddCommitted(pm, 2, 1);
    ASSERT_EQ(plan.file_names.size(), 1u);
    EXPECT_TRUE(File::Exists(plan.file_names[0]));
  }
  EXPECT_FALSE(File::Exists(plan.file_names[0]));
}

// The system's free memory sizes every new temporary page manager, and a table opening makes one;
// the figure is read again only when older than its bound.
TEST(TemporaryPageManagerTest, FreeMemoryIsReadAgainOnlyWhenOlderThanItsBound) {
  struct Case {
    int64_t now;
    int64_t expected;
    int reads;  // reads of the system so far
  };
  const Case cases[] = {
      {0, 1000, 1},    // the first asking reads
      {10, 1000, 1},   // young enough
      {99, 1000, 1},   // still within the bound
      {100, 2000, 2},  // as old as the bound: read again
      {150, 2000, 2},
      {300, 3000, 3},
      {250, 4000, 4},  // a clock that went back is not trusted
  };
  int64_t now = 0;
  int reads = 0;
  FreeMemoryCache cache([&] { return ++reads * int64_t{1000}; }, [&] { return now; }, 100);
  for (const Case& c : cases) {
    now = c.now;
    EXPECT_EQ(cache.Get(), c.expected) << "at " << c.now;
    EXPECT_EQ(reads, c.reads) << "at " << c.now;
  }
}

}  // namespace
}  // namespace vov::testing
