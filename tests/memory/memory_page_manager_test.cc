// The memory page manager: numbers handed out and back, the page contract over stored images
// (commit, rollback), and the stream form byte for byte with its error codes.

#include "db/memory/memory_page_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "db/disk/page_manager.h"
#include "db/platform/byte_io.h"
#include "tests/memory/support/faulty_stream.h"
#include "tests/memory/support/memory_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

constexpr int32_t kSession = 0;
constexpr uint16_t kPage = MemoryPageManager::kPageSize;

// Page `page_no` filled with `fill`, its number in the first 4 bytes.
std::vector<uint8_t> Image(int32_t page_no, uint8_t fill) {
  std::vector<uint8_t> image(kPage, fill);
  StoreLE<int32_t>(image.data(), page_no);
  return image;
}

// Adds a page holding Image(number, fill), commits it and returns its number.
int32_t AddCommitted(PageManager& pm, uint8_t fill) {
  PageUse page = PageUse::Add(pm, kSession, kAnyPageType);
  const int32_t page_no = page->PageNo();
  std::memcpy(page->Buffer(), Image(page_no, fill).data(), kPage);
  page.Reset();
  pm.ApplyChanges(kSession);
  return page_no;
}

std::vector<uint8_t> Read(PageManager& pm, int32_t page_no) {
  PageUse page = PageUse::Get(pm, kSession, page_no, kAnyPageType);
  return std::vector<uint8_t>(page->Buffer(), page->Buffer() + kPage);
}

void Remove(PageManager& pm, int32_t page_no) {
  pm.RemovePage(kSession, page_no);
  pm.ApplyChanges(kSession);
}

TEST(MemoryPageManagerTest, FreedNumbersAreHandedOutBeforeHigherOnes) {
  MemoryPageManager pm;
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(AddCommitted(pm, 1), i);
  Remove(pm, 3);
  Remove(pm, 1);
  EXPECT_EQ(pm.GetPageCount(), 3);
  EXPECT_FALSE(pm.IsAllocated(1));
  EXPECT_EQ(AddCommitted(pm, 2), 1);
  EXPECT_EQ(AddCommitted(pm, 2), 3);
  EXPECT_EQ(AddCommitted(pm, 2), 5);
  // The highest number, given back, is the lowest free one.
  Remove(pm, 5);
  EXPECT_EQ(AddCommitted(pm, 3), 5);
  // Past the first 50 buffers the map and the buffers grow.
  for (int32_t i = 6; i < 120; ++i) ASSERT_EQ(AddCommitted(pm, static_cast<uint8_t>(i)), i);
  EXPECT_EQ(pm.GetPageCount(), 120);
  EXPECT_EQ(pm.AllocatedPageCount(), 150);
  EXPECT_EQ(pm.LastAllocatedPageNo(), 119);
  for (int32_t i = 6; i < 120; ++i) ASSERT_EQ(Read(pm, i), Image(i, static_cast<uint8_t>(i)));
  // Given back uncommitted, a page's number is free again at once.
  PageUse added = PageUse::Add(pm, kSession, kAnyPageType);
  EXPECT_EQ(added->PageNo(), 120);
  added.Reset();
  pm.CancelChanges(kSession);
  EXPECT_FALSE(pm.IsAllocated(120));
  EXPECT_EQ(AddCommitted(pm, 4), 120);
}

// A committed page is kept once: a read reads the stored image in place, a change works on a
// copy the other sessions never see, and the commit puts it back so that the page reads the
// stored image again.
TEST(MemoryPageManagerTest, CachedPagesReadTheStoredImageUntilChanged) {
  constexpr int32_t kOther = 1;
  MemoryPageManager pm;
  const int32_t page_no = AddCommitted(pm, 0x11);
  const auto stored = [&] { return pm.StoredImage(page_no); };
  {
    PageUse page = PageUse::Get(pm, kSession, page_no, kAnyPageType);
    EXPECT_TRUE(page->BorrowsImage());
    EXPECT_EQ(std::as_const(*page).Buffer(), stored());
    std::memset(page->Buffer() + 100, 0x22, 50);
    EXPECT_FALSE(page->BorrowsImage());
    page->SetDirty(true);
  }
  EXPECT_EQ(stored()[100], 0x11);
  {
    PageUse other = PageUse::Get(pm, kOther, page_no, kAnyPageType);
    EXPECT_EQ(std::as_const(*other).Buffer()[100], 0x11) << "another session's read";
  }
  // A page held while the commit rewrites the image keeps the image it was read with.
  PageUse theirs = PageUse::Get(pm, kOther, page_no, kAnyPageType);
  EXPECT_TRUE(theirs->BorrowsImage());
  pm.ApplyChanges(kSession);
  EXPECT_EQ(stored()[100], 0x22);
  EXPECT_EQ(std::as_const(*theirs).Buffer()[100], 0x11);
  EXPECT_FALSE(theirs->BorrowsImage());
  theirs.Reset();
  PageUse again = PageUse::Get(pm, kSession, page_no, kAnyPageType);
  EXPECT_TRUE(again->BorrowsImage());
  EXPECT_EQ(std::as_const(*again).Buffer(), stored());
  EXPECT_EQ(std::as_const(*again).Buffer()[149], 0x22);
}

// A page object works on its own copy: the stored image changes only when the change is
// committed, and a rollback leaves the committed image.
TEST(MemoryPageManagerTest, ChangesReachTheStoredImageOnlyWhenCommitted) {
  MemoryPageManager pm;
  const int32_t page_no = AddCommitted(pm, 0x11);
  EXPECT_EQ(std::vector<uint8_t>(pm.StoredImage(page_no), pm.StoredImage(page_no) + kPage),
            Image(page_no, 0x11));
  {
    PageUse page = PageUse::Get(pm, kSession, page_no, kAnyPageType);
    std::memset(page->Buffer() + 100, 0x22, 50);
    page->SetDirty(true);
  }
  EXPECT_EQ(pm.StoredImage(page_no)[100], 0x11);
  pm.CancelChanges(kSession);
  EXPECT_EQ(Read(pm, page_no), Image(page_no, 0x11));
  {
    PageUse page = PageUse::Get(pm, kSession, page_no, kAnyPageType);
    std::memset(page->Buffer() + 100, 0x33, 50);
    page->SetDirty(true);
  }
  pm.ApplyChanges(kSession);
  EXPECT_EQ(pm.StoredImage(page_no)[149], 0x33);
  EXPECT_EQ(pm.StoredImage(page_no)[150], 0x11);
  // Read again from the stored image, not from the cache.
  pm.SetCacheCapacity(0);
  AddCommitted(pm, 0x44);
  EXPECT_EQ(Read(pm, page_no)[120], 0x33);
}

// A commit is refused while its session still holds a cached page, however the page was got and
// whoever else holds pages; once everything is released it goes through, and a page held
// afterwards is caught again (nothing of the case is left counted).
TEST(MemoryPageManagerTest, ACommitIsRefusedWhileTheSessionHoldsACachedPage) {
  constexpr int32_t kOther = 1;
  struct Case {
    const char* name;
    int32_t cache_capacity;
    // Gets and releases pages of committed pages a and b; keeps in `held` what stays held.
    std::function<void(PageManager&, int32_t a, int32_t b, std::vector<PageUse>& held)> act;
    int32_t expected;
  };
  auto get = [](PageManager& pm, int32_t session, int32_t page_no) {
    return PageUse::Get(pm, session, page_no, kAnyPageType);
  };
  const Case cases[] = {
      {"held once", 100,
       [&](auto& pm, int32_t a, int32_t, auto& held) { held.push_back(get(pm, kSession, a)); },
       20152},
      {"held twice, released once", 100,
       [&](auto& pm, int32_t a, int32_t, auto& held) {
         held.push_back(get(pm, kSession, a));
         get(pm, kSession, a).Reset();
       },
       20152},
      {"held twice, released twice", 100,
       [&](auto& pm, int32_t a, int32_t, auto&) {
         PageUse first = get(pm, kSession, a);
         get(pm, kSession, a).Reset();
       },
       0},
      {"held by the other session only", 100,
       [&](auto& pm, int32_t a, int32_t, auto& held) { held.push_back(get(pm, kOther, a)); }, 0},
      {"held by both sessions", 100,
       [&](auto& pm, int32_t a, int32_t b, auto& held) {
         held.push_back(get(pm, kOther, a));
         held.push_back(get(pm, kSession, b));
       },
       20152},
      {"read into the cache while held", 0,
       [&](auto& pm, int32_t a, int32_t, auto& held) {
         get(pm, kSession, a).Reset();  // over capacity: the cache lets both pages go
         held.push_back(get(pm, kSession, a));
       },
       20152},
      {"changed and released", 100,
       [&](auto& pm, int32_t a, int32_t, auto&) {
         PageUse page = get(pm, kSession, a);
         page->Buffer()[10] = 0x77;
         page->SetDirty(true);
       },
       0},
      {"superseded under the other session", 100,
       [&](auto& pm, int32_t a, int32_t b, auto& held) {
         {
           PageUse mine = get(pm, kSession, a);
           mine->Buffer()[10] = 0x77;
           mine->SetDirty(true);
         }
         // The other session reads the committed image while the change waits in the session's
         // own list; the commit then supersedes the image it holds.
         PageUse theirs = get(pm, kOther, a);
         pm.ApplyChanges(kSession);
         theirs.Reset();
         held.push_back(get(pm, kSession, b));
       },
       20152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPageManager pm;
    const int32_t a = AddCommitted(pm, 0x11);
    const int32_t b = AddCommitted(pm, 0x22);
    pm.SetCacheCapacity(c.cache_capacity);
    std::vector<PageUse> held;
    c.act(pm, a, b, held);
    EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(kSession); }), c.expected);
    held.clear();
    EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(kSession); }), 0);
    for (int32_t page_no : {a, b}) {
      PageUse again = get(pm, kSession, page_no);
      EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(kSession); }), 20152) << page_no;
    }
    EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(kSession); }), 0);
  }
}

TEST(MemoryPageManagerTest, PagesNotInUseAreRefused) {
  MemoryPageManager pm;
  AddCommitted(pm, 1);
  Remove(pm, 0);
  for (int32_t page_no : {0, 1, 60, -1}) {
    Page page(&pm);
    page.SetPageNo(page_no);
    page.AllocPageBuffer();
    EXPECT_EQ(CodeOf([&] { pm.InternalReadPage(page); }), 10392) << page_no;
    EXPECT_EQ(CodeOf([&] { pm.InternalWritePage(page); }), 10393) << page_no;
  }
  EXPECT_EQ(CodeOf([&] { pm.GetPage(kSession, 0, kAnyPageType, true); }), 10392);
}

// Three pages, the middle one given back: the form a manager in this state writes.
class MemoryPageStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint8_t fill : {0xA0, 0xA1, 0xA2}) AddCommitted(pm, fill);
    Remove(pm, 1);
  }
  static std::vector<uint8_t> Expected() {
    std::vector<uint8_t> out;
    auto put32 = [&](int32_t v) {
      uint8_t b[4];
      StoreLE<int32_t>(b, v);
      out.insert(out.end(), b, b + 4);
    };
    auto put16 = [&](uint16_t v) {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    };
    put32(50);  // map size
    put32(2);   // last number handed out
    put32(50);  // growth step
    put16(4096);
    put16(0);
    put32(2);   // pages in use
    put32(50);  // the map: its size, its set bits, 50 bits
    put32(2);
    out.push_back(0x05);
    out.insert(out.end(), 6, 0);
    for (int32_t page_no = 0; page_no < 50; ++page_no) {
      // A page given back keeps its last image.
      std::vector<uint8_t> image = page_no < 3
                                       ? Image(page_no, static_cast<uint8_t>(0xA0 + page_no))
                                       : std::vector<uint8_t>(kPage, 0);
      out.insert(out.end(), image.begin(), image.end());
    }
    return out;
  }
  std::vector<uint8_t> Saved() {
    MemoryStream stream;
    pm.SaveToStream(stream);
    return stream.TakeBuffer();
  }

  MemoryPageManager pm;
};

TEST_F(MemoryPageStreamTest, TheStreamFormByteForByte) { EXPECT_EQ(Saved(), Expected()); }

TEST_F(MemoryPageStreamTest, LoadingGivesTheSamePagesAndNumbers) {
  MemoryStream stream(Saved());
  MemoryPageManager loaded;
  loaded.LoadFromStream(stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(loaded.GetPageCount(), 2);
  EXPECT_EQ(Read(loaded, 0), Image(0, 0xA0));
  EXPECT_EQ(Read(loaded, 2), Image(2, 0xA2));
  EXPECT_FALSE(loaded.IsAllocated(1));
  EXPECT_EQ(AddCommitted(loaded, 0xB1), 1);
  EXPECT_EQ(AddCommitted(loaded, 0xB3), 3);
  // Saved again, the loaded manager writes what it read, changed as it was changed.
  MemoryStream again;
  loaded.SaveToStream(again);
  std::vector<uint8_t> expected = Expected();
  expected[4] = 3;      // last number handed out
  expected[16] = 4;     // pages in use
  expected[24] = 4;     // set bits
  expected[28] = 0x0F;  // bits 0 to 3
  const size_t images = 28 + 7;
  std::memcpy(&expected[images + kPage], Image(1, 0xB1).data(), kPage);
  std::memcpy(&expected[images + 3 * kPage], Image(3, 0xB3).data(), kPage);
  EXPECT_EQ(again.TakeBuffer(), expected);
}

// A loaded manager replaces what it held: its cached pages too.
TEST_F(MemoryPageStreamTest, LoadingReplacesPagesAlreadyHeld) {
  MemoryPageManager other;
  for (int i = 0; i < 5; ++i) AddCommitted(other, 0xCC);
  EXPECT_EQ(Read(other, 0), Image(0, 0xCC));
  MemoryStream stream(Saved());
  other.LoadFromStream(stream);
  EXPECT_EQ(other.GetPageCount(), 2);
  EXPECT_EQ(Read(other, 0), Image(0, 0xA0));
  EXPECT_EQ(CodeOf([&] { Read(other, 4); }), 10392);
  // Not while a page is in use.
  PageUse held = PageUse::Get(other, kSession, 0, kAnyPageType);
  MemoryStream again(Saved());
  EXPECT_EQ(CodeOf([&] { other.LoadFromStream(again); }), 20152);
}

// The write of item N fails (torn, short): the item's code.
TEST_F(MemoryPageStreamTest, AShortWriteRaisesTheItemsCode) {
  const struct {
    int64_t write;
    int32_t code;
  } cases[] = {{1, 10362}, {2, 10363},  {3, 10364}, {4, 10365},
               {5, 10366}, {6, 10367},  {7, 10149},  // the map's head
               {8, 10149},                           // the map's bits
               {9, 10368}, {30, 10368}, {58, 10368}};
  for (const auto& k : cases) {
    FaultPlan plan;
    plan.Reset(k.write);
    FaultyStream stream(std::make_unique<MemoryStream>(), plan);
    const Caught caught = CatchEngineError([&] { pm.SaveToStream(stream); });
    EXPECT_EQ(caught.code, k.code) << "write " << k.write;
    EXPECT_NE(caught.message.find("Cannot write to stream. Position = "), std::string::npos)
        << caught.message;
  }
}

// Streams cut short at every item: the item's code, and the manager keeps what it held.
TEST_F(MemoryPageStreamTest, AShortStreamRaisesTheItemsCodeAndChangesNothing) {
  const std::vector<uint8_t> full = Saved();
  const struct {
    size_t length;
    int32_t code;
  } cases[] = {
      {0, 10369},  {3, 10369},  {4, 10370},  {8, 10371},          {12, 10372},
      {13, 10372}, {14, 10373}, {16, 10374}, {19, 10374},         {20, 10148},
      {27, 10148}, {30, 10398}, {35, 10375}, {35 + kPage, 10375}, {full.size() - 1, 10375}};
  MemoryPageManager target;
  for (int i = 0; i < 3; ++i) AddCommitted(target, 0x5A);
  for (const auto& k : cases) {
    MemoryStream stream(std::vector<uint8_t>(full.begin(), full.begin() + k.length));
    const Caught caught = CatchEngineError([&] { target.LoadFromStream(stream); });
    EXPECT_EQ(caught.code, k.code) << "length " << k.length << ": " << caught.message;
    EXPECT_EQ(target.GetPageCount(), 3);
    EXPECT_EQ(Read(target, 2), Image(2, 0x5A));
  }
}

// Numbers no manager could have written are refused before anything is allocated.
TEST_F(MemoryPageStreamTest, AnImpossibleFormIsRefused) {
  const std::vector<uint8_t> full = Saved();
  const struct {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"page size", 12, {0x00, 0x08}, 10376},
      {"header size", 14, {0x28, 0x00}, 10376},
      {"negative map size", 0, {0xFF, 0xFF, 0xFF, 0xFF}, 10376},
      {"growth step 0", 8, {0, 0, 0, 0}, 10376},
      {"last number beyond the map", 4, {50, 0, 0, 0}, 10376},
      {"last number below a page in use", 4, {1, 0, 0, 0}, 10376},
      {"page count not the map's", 16, {3, 0, 0, 0}, 10376},
      {"map size not the map's", 0, {49, 0, 0, 0}, 10376},
  };
  for (const auto& k : cases) {
    std::vector<uint8_t> damaged = full;
    std::copy(k.bytes.begin(), k.bytes.end(), damaged.begin() + static_cast<ptrdiff_t>(k.at));
    MemoryStream stream(damaged);
    MemoryPageManager target;
    const int64_t before = MemoryManager::Instance().TotalMemAllocated();
    const Caught caught = CatchEngineError([&] { target.LoadFromStream(stream); });
    EXPECT_EQ(caught.code, k.code) << k.what << ": " << caught.message;
    EXPECT_EQ(target.GetPageCount(), 0) << k.what;
    EXPECT_EQ(MemoryManager::Instance().TotalMemAllocated(), before) << k.what;
  }
}

}  // namespace
}  // namespace vov::testing
