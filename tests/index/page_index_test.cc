// Page directories: (page number, amount) trees of record and BLOB pages, and the removal of an
// emptied page between exactly full neighbours.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "db/index/btree_page_index.h"
#include "db/platform/byte_io.h"
#include "tests/index/support/memory_page_manager.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::MemoryPageManager;

// Stores the page number as a 4-byte little-endian key, so negative page numbers keep their sign
// in the stored bytes.
std::vector<uint8_t> Key(int32_t page_no) {
  std::vector<uint8_t> key(4);
  StoreLE<int32_t>(key.data(), page_no);
  return key;
}

// Builds the 2-byte little-endian reference stored beside each key; every tree test here passes 1.
std::vector<uint8_t> Amount(uint16_t amount) {
  std::vector<uint8_t> reference(2);
  StoreLE<uint16_t>(reference.data(), amount);
  return reference;
}

// Leaf pages from left to right.
std::vector<int32_t> Leaves(MemoryPageManager& pm, PageKeyRef& key_ref, BTree& tree) {
  KeyPath path;
  std::vector<int32_t> leaves;
  // An empty tree has no first position, so the result is an empty list.
  if (!tree.GetFirstPosition(0, &path)) return leaves;
  // The last item of the first position's path is the leftmost leaf; the walk follows RightPageNo
  // links until -1 ends the chain.
  for (int32_t page_no = path.Last().page_no; page_no != -1;) {
    leaves.push_back(page_no);
    page_no = BTreePage::GetIndexPage(pm, key_ref, 0, page_no)->RightPageNo();
  }
  return leaves;
}

// Eighteen keys 100 apart give at least three leaves; each leaf is then topped up to exactly
// eleven entries. Emptying the middle leaf must take it out of the chain without disturbing its
// two full neighbours.
TEST(PageDirectoryTreeTest, EmptiedPageBetweenExactlyFullNeighboursLeavesTheTree) {
  // 84 bytes of data: the header and exactly eleven 6-byte leaf entries.
  MemoryPageManager pm(124, 40);
  PageKeyRef key_ref;
  BTree tree(pm, key_ref, NavigationErrorCodes{20099, 20100, 20102});
  tree.CreateRoot(0);
  // Keys 0, 100, ..., 1700: the gaps of 100 leave room for filler keys that sort inside each leaf.
  for (int32_t k = 0; k < 18; ++k) tree.InsertLeafEntry(0, Key(k * 100).data(), Amount(1).data());
  std::vector<int32_t> leaves = Leaves(pm, key_ref, tree);
  ASSERT_GE(leaves.size(), 3u);
  // Fill every leaf exactly: keys just after each leaf's first key stay in that leaf.
  std::map<int32_t, std::vector<int32_t>> keys_of;
  for (int32_t leaf : leaves) {
    BTreePagePtr page = BTreePage::GetIndexPage(pm, key_ref, 0, leaf);
    int32_t first = LoadLE<int32_t>(page->GetPKey(0));
    int32_t count = page->EntryCount();
    // The page pointer is dropped before inserting, so none is held while the tree changes pages.
    page.reset();
    // A leaf holding 6 entries with first key 300 gets 301 to 305. That brings it to 11, and every
    // filler stays below the next leaf's first key.
    for (int32_t i = 1; count + i <= 11; ++i) {
      tree.InsertLeafEntry(0, Key(first + i).data(), Amount(1).data());
    }
  }
  // The fillers must not have split any leaf: the chain is unchanged.
  ASSERT_EQ(Leaves(pm, key_ref, tree), leaves);
  for (int32_t leaf : leaves) {
    BTreePagePtr page = BTreePage::GetIndexPage(pm, key_ref, 0, leaf);
    ASSERT_EQ(page->EntryCount(), 11);
    for (int32_t i = 0; i < 11; ++i) keys_of[leaf].push_back(LoadLE<int32_t>(page->GetPKey(i)));
  }
  tree.CheckIntegrity(0);
  const int32_t pages_before = pm.LivePageCount();
  // Three or more leaves are asserted, so leaves[1] has a full neighbour on each side.
  const int32_t middle = leaves[1];
  for (int32_t key : keys_of[middle]) {
    ASSERT_TRUE(tree.DeleteLeafEntry(0, Key(key).data(), Amount(1).data()));
    // Integrity is checked after every single deletion, so the half-emptied states of the middle
    // leaf are covered too.
    tree.CheckIntegrity(0);
  }
  std::vector<int32_t> after = Leaves(pm, key_ref, tree);
  EXPECT_EQ(std::count(after.begin(), after.end(), middle), 0);
  EXPECT_EQ(after.size(), leaves.size() - 1);
  pm.ApplyChanges(0);
  // The live page count is read after ApplyChanges(0) and must show exactly the one removed leaf.
  EXPECT_EQ(pm.LivePageCount(), pages_before - 1);
  // Every other key is still found.
  for (int32_t leaf : leaves) {
    if (leaf == middle) continue;
    for (int32_t key : keys_of[leaf]) {
      KeyPath path;
      EXPECT_TRUE(tree.FindEntry(0, Key(key).data(), Amount(1).data(), &path)) << key;
    }
  }
}

// Strictly ascending keys must leave six entries in every leaf but the last, while the root keeps
// its page number as the tree grows.
TEST(PageDirectoryTreeTest, AscendingInsertsSplitOnlyTheRightmostLeaf) {
  MemoryPageManager pm(124, 40);
  PageKeyRef key_ref;
  BTree tree(pm, key_ref, NavigationErrorCodes{20099, 20100, 20102});
  const int32_t root = tree.CreateRoot(0);
  for (int32_t k = 0; k < 200; ++k) {
    tree.InsertLeafEntry(0, Key(k).data(), Amount(1).data());
    // The tree grows in height, yet the root page number never changes.
    ASSERT_EQ(tree.RootPageNo(), root);
  }
  tree.CheckIntegrity(0);
  std::vector<int32_t> leaves = Leaves(pm, key_ref, tree);
  // The rightmost leaf is skipped because it may hold fewer than six.
  for (size_t i = 0; i + 1 < leaves.size(); ++i) {
    EXPECT_EQ(BTreePage::GetIndexPage(pm, key_ref, 0, leaves[i])->EntryCount(), 6) << i;
  }
  KeyPath path;
  ASSERT_TRUE(tree.GetFirstPosition(0, &path));
  // At six entries per leaf, 200 keys need about 34 leaves, so the first path has at least three
  // levels.
  EXPECT_GE(path.Count(), 3);
  // Record numbers below the first and beyond the last are refused.
  uint8_t reference[2];
  // Valid record numbers here run from 1 to 200; 0, -1 and 201 are each refused with 20075.
  for (int64_t rec_no : {int64_t{0}, int64_t{-1}, int64_t{201}}) {
    EXPECT_EQ(CodeOf([&] { tree.GetReferenceByRecNo(0, rec_no, reference); }), 20075) << rec_no;
  }
  // Record number 200 is the last entry, whose reference is Amount(1).
  tree.GetReferenceByRecNo(0, 200, reference);
  EXPECT_EQ(LoadLE<uint16_t>(reference), 1);
}

class RecordPageIndexTest : public ::testing::Test {
 protected:
  MemoryPageManager pm_{512, 40};
  // The 4 is the per-page record limit the test relies on: page 30 with 4 records counts as full,
  // and a fifth is refused.
  BTreeRecordPageIndex index_{pm_, 4};
};

TEST_F(RecordPageIndexTest, AddDeleteAndNumbering) {
  index_.CreateIndex(0);
  int32_t page_no = 0;
  EXPECT_FALSE(index_.FindPageForNewRecord(0, &page_no));
  index_.AddRecord(0, 30, 4);
  // -5 is listed first, so ordering is by signed page number.
  index_.AddRecord(0, -5, 2);  // page numbers compare signed
  index_.AddRecord(0, 10, 1);
  // Adding to a page already listed raises its amount, so page 10 ends at 2.
  index_.AddRecord(0, 10, 1);
  ASSERT_TRUE(index_.GetFirstRecordPage(0, &page_no));
  EXPECT_EQ(page_no, -5);
  ASSERT_TRUE(index_.GetLastRecordPage(0, &page_no));
  EXPECT_EQ(page_no, 30);
  ASSERT_TRUE(index_.GetNextRecordPage(0, -5, &page_no));
  EXPECT_EQ(page_no, 10);
  EXPECT_FALSE(index_.GetNextRecordPage(0, 30, &page_no));
  ASSERT_TRUE(index_.GetPriorRecordPage(0, 10, &page_no));
  EXPECT_EQ(page_no, -5);
  EXPECT_FALSE(index_.GetPriorRecordPage(0, -5, &page_no));
  // The last page is full: the search goes on backwards to page 10 (2 of 4).
  ASSERT_TRUE(index_.FindPageForNewRecord(0, &page_no));
  EXPECT_EQ(page_no, 10);
  // Records: -5 holds 0..1, 10 holds 2..3, 30 holds 4..7.
  struct Case {
    int64_t rec_no;
    int32_t page_no;
    int32_t on_page;
  };
  // Counts 2, 2 and 4 put record 2 first on page 10. Record 7 is 7 - 4 = 3 on page 30.
  for (Case c : {Case{0, -5, 0}, Case{1, -5, 1}, Case{2, 10, 0}, Case{7, 30, 3}}) {
    int32_t found_page = 0;
    int32_t on_page = 0;
    index_.GetRecordByRecNo(0, c.rec_no, &found_page, &on_page);
    EXPECT_EQ(found_page, c.page_no) << c.rec_no;
    EXPECT_EQ(on_page, c.on_page) << c.rec_no;
    int64_t rec_no = 0;
    // The reverse lookup must give back the same record number.
    index_.GetRecNoByRecord(0, c.page_no, c.on_page, &rec_no);
    EXPECT_EQ(rec_no, c.rec_no);
  }
  index_.Validate(0, 8);
  // The directory's total is 2 + 2 + 4 = 8, so claiming 9 is refused.
  EXPECT_EQ(CodeOf([&] { index_.Validate(0, 9); }), 20292);
  EXPECT_EQ(CodeOf([&] { index_.AddRecord(0, 30, 1); }), 20106);
  index_.DeleteRecord(0, 30, 3);
  index_.DeleteRecord(0, -5, 0);  // an emptied page leaves the directory
  ASSERT_TRUE(index_.GetFirstRecordPage(0, &page_no));
  EXPECT_EQ(page_no, 10);
  // 5 is 2 on page 10 plus 3 on page 30, with -5 no longer counted.
  index_.Validate(0, 5);
  index_.CheckIntegrity(0);
}

TEST_F(RecordPageIndexTest, Errors) {
  int32_t page_no = 0;
  // Any call before CreateIndex is refused, here with 20108.
  EXPECT_EQ(CodeOf([&] { index_.AddRecord(0, 1, 1); }), 20108);  // no root yet
  index_.CreateIndex(0);
  int32_t on_page = 0;
  int64_t rec_no = 0;
  struct Case {
    const char* name;
    std::function<void()> f;
    int32_t code;
  };
  const Case cases[] = {
      {"delete unlisted", [&] { index_.DeleteRecord(0, 7, 0); }, 20111},
      {"next of unlisted", [&] { index_.GetNextRecordPage(0, 7, &page_no); }, 20104},
      {"prior of unlisted", [&] { index_.GetPriorRecordPage(0, 7, &page_no); }, 20105},
      {"rec no beyond", [&] { index_.GetRecordByRecNo(0, 0, &page_no, &on_page); }, 20113},
      {"rec no of unlisted", [&] { index_.GetRecNoByRecord(0, 7, 0, &rec_no); }, 20114},
  };
  // The case name is streamed so a failure shows which call gave the wrong code.
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.f), c.code) << c.name;
  index_.DropIndex(0);
  EXPECT_EQ(index_.RootPageNo(), -1);
  pm_.ApplyChanges(0);
  // Dropping resets the root to -1, and after ApplyChanges no page of the directory is left.
  EXPECT_EQ(pm_.LivePageCount(), 0);
}

TEST(BlobPageIndexTest, AllocatedSpace) {
  MemoryPageManager pm(512, 40);  // 472 bytes of data: room while amount + added < 470
  BTreeBlobPageIndex index(pm);
  index.CreateIndex(0);
  index.AddBlob(0, 400, 3);
  index.AddBlob(0, 100, 8);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 3), 400);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 5), -1);
  int32_t page_no = 0;
  // Both pages have room for 69, since 469 and 169 are below 470; page 8 is the one returned.
  ASSERT_TRUE(index.FindPageForNewBlob(0, 69, &page_no));
  EXPECT_EQ(page_no, 8);
  ASSERT_TRUE(index.FindPageForNewBlob(0, 300, &page_no));
  EXPECT_EQ(page_no, 8);
  // Page 8 would reach 470, which is not below 470, and page 3 would reach 770, so no page is
  // found.
  EXPECT_FALSE(index.FindPageForNewBlob(0, 370, &page_no));
  // 400 + 70 = 470 is refused with 20106; 69 gives 469, which is accepted.
  EXPECT_EQ(CodeOf([&] { index.AddBlob(0, 70, 3); }), 20106);
  index.AddBlob(0, 69, 3);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 3), 469);
  index.DeleteBlob(0, 469, 3);
  // Removing all 469 empties page 3, so it is no longer listed and reports -1.
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 3), -1);
  EXPECT_EQ(CodeOf([&] { index.DeleteBlob(0, 1, 3); }), 20111);
  // Taking 101 from page 8's 100 is refused, and the amount stays 100.
  EXPECT_EQ(CodeOf([&] { index.DeleteBlob(0, 101, 8); }), 20112);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 8), 100);
  index.EmptyIndex(0);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 8), -1);
  // After EmptyIndex the tree must still pass the integrity check.
  index.CheckIntegrity(0);
}

}  // namespace
}  // namespace vov
