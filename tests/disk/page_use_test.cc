// Holding pages: a page one session holds is never changed under it by another session's
// commit, and the PageUse guard ends each use exactly once.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

constexpr uint16_t kRecord = 10;

class PageUseTest : public ::testing::Test {
 protected:
  void SetUp() override { pm_.CreateAndOpenDatabase(dir_.File("use.vov"), {}, 4096, 8); }
  int32_t CommittedPage(uint8_t value) {
    Page* p = pm_.AddPage(0, kRecord);
    p->Data()[0] = value;
    int32_t no = p->PageNo();
    pm_.PutPage(p);
    pm_.ApplyChanges(0);
    return no;
  }

  testing::TempDir dir_;
  DiskPageManager pm_;
};

// Session 0 changes a page and commits while session 1 holds its own copy of it: session 1's
// image, changes and dirty flag stay as they were; once released, a clean copy is not served
// again in place of what session 0 committed.
TEST_F(PageUseTest, CommitNeverOverwritesAPageAnotherSessionHolds) {
  for (bool holder_changes : {true, false}) {
    SCOPED_TRACE(holder_changes ? "holder changes the page" : "holder only reads");
    int32_t no = CommittedPage(1);
    Page* mine = pm_.GetPage(0, no, kRecord, true);
    mine->Data()[0] = 2;
    mine->SetDirty(true);
    pm_.PutPage(mine);
    Page* held = pm_.GetPage(1, no, kRecord, true);
    ASSERT_EQ(held->Data()[0], 1);
    if (holder_changes) {
      held->Data()[1] = 0x77;
      held->SetDirty(true);
    }
    pm_.ApplyChanges(0);
    EXPECT_EQ(held->Data()[0], 1);
    EXPECT_EQ(held->Data()[1], holder_changes ? 0x77 : 0);
    EXPECT_EQ(held->IsDirty(), holder_changes);
    pm_.PutPage(held);
    if (holder_changes) {
      pm_.ApplyChanges(1);  // the holder's image wins: table locks keep such writers apart
      Page* p = pm_.GetPage(2, no, kRecord, true);
      EXPECT_EQ(p->Data()[1], 0x77);
      pm_.PutPage(p);
    } else {
      Page* p = pm_.GetPage(2, no, kRecord, true);
      EXPECT_EQ(p->Data()[0], 2);
      pm_.PutPage(p);
    }
  }
}

// A holder that retypes a cached page may get it again as the new type while it holds it; once
// it lets go of the page unchanged in the store, the stored type counts again.
TEST_F(PageUseTest, HolderMayGetARetypedPageAgain) {
  int32_t no = CommittedPage(1);
  PageUse use = PageUse::Get(pm_, 0, no, kRecord);
  use->SetPageType(12);
  EXPECT_EQ(CodeOf([&] { PageUse::Get(pm_, 0, no, 12); }), 0);
  EXPECT_EQ(CodeOf([&] { PageUse::Get(pm_, 0, no, kRecord); }), 20153);
  use->SetPageType(kRecord);
  use.Reset();
  EXPECT_EQ(CodeOf([&] { PageUse::Get(pm_, 0, no, kRecord); }), 0);
}

// Each guard ends exactly one use, whether it goes out of scope, is reset, is moved into another
// guard or a container, or hands its use back to the caller.
TEST_F(PageUseTest, GuardEndsEachUseOnce) {
  int32_t no = CommittedPage(1);
  Page* page = nullptr;
  {
    PageUse use = PageUse::Get(pm_, 0, no, kRecord);
    page = use.get();
    EXPECT_EQ(page->UseCount(), 1);
    PageUse second = PageUse::Get(pm_, 0, no, kRecord);
    EXPECT_EQ(page->UseCount(), 2);
    std::vector<PageUse> held;
    held.push_back(std::move(second));
    held.push_back(PageUse::Get(pm_, 0, no, kRecord));
    EXPECT_FALSE(second);  // moved from: owns nothing
    EXPECT_EQ(page->UseCount(), 3);
    held.clear();
    EXPECT_EQ(page->UseCount(), 1);
    PageUse other = PageUse::Get(pm_, 0, no, kRecord);
    other = std::move(use);  // ends other's use, takes over use's
    EXPECT_EQ(page->UseCount(), 1);
    other.Reset();
    EXPECT_EQ(page->UseCount(), 0);
    other.Reset();  // nothing left to end
    EXPECT_EQ(page->UseCount(), 0);
  }
  EXPECT_EQ(page->UseCount(), 0);
  Page* released = PageUse::Get(pm_, 0, no, kRecord).Release();
  EXPECT_EQ(released->UseCount(), 1);
  pm_.PutPage(released);
  // A failure while pages are held leaves none of them in use, so the commit goes through.
  EXPECT_EQ(CodeOf([&] {
              PageUse changed = PageUse::Add(pm_, 0, kRecord);
              changed->Data()[0] = 5;
              PageUse held = PageUse::Get(pm_, 0, no, kRecord);
              PageUse::Get(pm_, 0, no, 12);  // the wrong type
            }),
            20153);
  EXPECT_EQ(CodeOf([&] { pm_.ApplyChanges(0); }), 0);
  EXPECT_EQ(pm_.SharedPages().Find(no)->UseCount(), 0);
}

}  // namespace
}  // namespace vov
