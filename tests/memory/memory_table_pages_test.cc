// A memory table's own page manager: a session's page changes are committed with its record
// change, dropped when the change fails, and kept for the commit inside a transaction.

#include <gtest/gtest.h>

#include <cstring>

#include "db/memory/memory_table_data.h"
#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {
namespace {

class MemoryTablePagesTest : public ::testing::Test {
 protected:
  void SetUp() override { IndexFailureInjector::Reset(); }
  void TearDown() override { IndexFailureInjector::Reset(); }

  // A page the cursor's session added (as an index would while changing its tree).
  int32_t AddPendingPage(TestCursor& c, uint8_t fill) {
    PageUse page = PageUse::Add(*f.table().PageManager(), c.SessionID(), kAnyPageType);
    std::memset(page->Buffer(), fill, MemoryPageManager::kPageSize);
    return page->PageNo();
  }

  MemoryTableFixture f{false};
};

TEST_F(MemoryTablePagesTest, PageChangesFollowTheRecordChange) {
  MemoryPageManager& pages = *f.table().PageManager();
  auto c = f.NewCursor();
  f.AddIndex("BY_ID", "ID", false, c.get());

  const int32_t kept = AddPendingPage(*c, 0x11);
  ASSERT_TRUE(f.Insert(*c, {1, "a", 0}));
  EXPECT_FALSE(pages.HasChanges(c->SessionID()));
  EXPECT_EQ(pages.StoredImage(kept)[10], 0x11);

  const int32_t dropped = AddPendingPage(*c, 0x22);
  IndexFailureInjector::Reset(1);
  EXPECT_NE(ErrorCode([&] { f.Insert(*c, {2, "b", 0}); }), 0);
  EXPECT_FALSE(pages.HasChanges(c->SessionID()));
  EXPECT_FALSE(pages.IsAllocated(dropped));
  EXPECT_EQ(pages.GetPageCount(), 1);

  // Inside a transaction the pages wait for the transaction's commit.
  IndexFailureInjector::Reset();
  c->in_transaction = true;
  const int32_t waiting = AddPendingPage(*c, 0x33);
  ASSERT_TRUE(f.Insert(*c, {3, "c", 0}));
  EXPECT_TRUE(pages.HasChanges(c->SessionID()));
  f.table().ApplyChanges(c->SessionID(), false);
  EXPECT_EQ(pages.StoredImage(waiting)[10], 0x33);
  f.table().CloseTable(*c);
}

TEST_F(MemoryTablePagesTest, EmptyingCommitsTheSystemSessionsPages) {
  MemoryPageManager& pages = *f.table().PageManager();
  PageUse page = PageUse::Add(pages, -2, kAnyPageType);
  const int32_t page_no = page->PageNo();
  std::memset(page->Buffer(), 0x44, MemoryPageManager::kPageSize);
  page.Reset();
  f.table().EmptyTable(nullptr);
  EXPECT_FALSE(pages.HasChanges(-2));
  EXPECT_EQ(pages.StoredImage(page_no)[0], 0x44);
}

}  // namespace
}  // namespace vov::testing
