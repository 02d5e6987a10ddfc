// The byte layout of B-tree pages and the primitives on one page.

#include "db/index/btree_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "db/index/btree.h"
#include "db/platform/byte_io.h"
#include "tests/index/support/memory_page_manager.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::MemoryPageManager;

// Builds an expected byte string from int literals, each truncated to one byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// A page directory key is a 4-byte little-endian page number.
std::vector<uint8_t> PageKey(int32_t page_no) {
  std::vector<uint8_t> key(4);
  StoreLE<int32_t>(key.data(), page_no);
  return key;
}

// The leaf reference of this fixture is a 2-byte little-endian value.
std::vector<uint8_t> Amount(uint16_t amount) {
  std::vector<uint8_t> reference(2);
  StoreLE<uint16_t>(reference.data(), amount);
  return reference;
}

// The stored data area of a page, `count` bytes.
std::vector<uint8_t> StoredData(MemoryPageManager& pm, int32_t page_no, size_t count) {
  // Reads the committed image, so the page must have gone through ApplyChanges first. The 40-byte
  // page header is skipped.
  const std::vector<uint8_t>& image = pm.Image(page_no);
  return std::vector<uint8_t>(image.begin() + pm.PageHeaderSize(),
                              image.begin() + pm.PageHeaderSize() + static_cast<long>(count));
}

// Page directory keys make a small fixture: 4-byte keys, 2-byte leaf references. A page of 124
// bytes has 84 bytes of data: the header and exactly eleven leaf entries.
class BTreePageLayoutTest : public ::testing::Test {
 protected:
  MemoryPageManager pm_{124, 40};
  PageKeyRef key_ref_;
  // The three numbers are the navigation error codes this tree raises.
  BTree tree_{pm_, key_ref_, NavigationErrorCodes{20099, 20100, 20102}};

  void Insert(int32_t page_no, uint16_t amount) {
    // Goes through the tree, so the insert may split pages, unlike InsertEntry on a single page.
    tree_.InsertLeafEntry(0, PageKey(page_no).data(), Amount(amount).data());
  }
};

TEST_F(BTreePageLayoutTest, RootLeafBytes) {
  // Two keys inserted out of order are committed, then compared byte for byte with the expected
  // image of the root leaf.
  int32_t root = tree_.CreateRoot(0);
  Insert(9, 300);
  Insert(5, 1);
  pm_.ApplyChanges(0);
  EXPECT_EQ(StoredData(pm_, root, 30),
            Bytes({1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 4, 0,    2,
                   0, 0, 0,    5,    0,    0,    0,    1,    0,    9,    0, 0, 0, 0x2C, 1}));
}

TEST_F(BTreePageLayoutTest, ExactlyFullPageDoesNotSplitOneMoreDoes) {
  int32_t root = tree_.CreateRoot(0);
  // Eleven entries exactly fill the data area, so the page is full but not overflowing.
  for (int32_t i = 0; i < 11; ++i) Insert(100 + i, 1);
  {
    // The page pointer is scoped so it is released before the next insert works on the same page.
    BTreePagePtr page = BTreePage::GetIndexPage(pm_, key_ref_, 0, root);
    EXPECT_TRUE(page->IsLeaf());
    EXPECT_EQ(page->EntryCount(), 11);
    EXPECT_FALSE(page->Overflow());
    EXPECT_FALSE(page->HasRoomForEntry());
  }
  // The twelfth entry is what forces the split.
  Insert(111, 1);
  pm_.ApplyChanges(0);
  // The root keeps its number and becomes a node over two new halves: (zero key, left) and
  // (first key of the right half, right).
  EXPECT_EQ(StoredData(pm_, root, 34),
            Bytes({1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 4, 0, 2, 0, 0,
                   0, 0, 0,    0,    0,    1,    0,    0,    0,    106,  0, 0, 0, 2, 0, 0, 0}));
  // Pages 1 and 2 are the two halves created by the split.
  EXPECT_EQ(StoredData(pm_, 1, 24), Bytes({0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 2,   0, 0, 0, 1, 0,
                                           4, 0, 6,    0,    0,    0,    100, 0, 0, 0, 1, 0}));
  EXPECT_EQ(StoredData(pm_, 2, 24), Bytes({0, 1, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0,
                                           4, 0, 6, 0, 0, 0, 106,  0,    0,    0,    1, 0}));
  tree_.CheckIntegrity(0);
}

TEST_F(BTreePageLayoutTest, EntryPrimitivesAndCapacity) {
  tree_.CreateRoot(0);
  BTreePagePtr page = BTreePage::GetIndexPage(pm_, key_ref_, 0, tree_.RootPageNo());
  // Removing from an empty page raises 20025.
  EXPECT_EQ(CodeOf([&] { page->RemoveEntry(0); }), 20025);
  page->InsertEntry(PageKey(7).data(), Amount(70).data(), 0);
  // Inserting at slot 0 shifts the existing key, so 3 ends up before 7.
  page->InsertEntry(PageKey(3).data(), Amount(30).data(), 0);
  page->InsertEntry(nullptr, Amount(99).data(), 2);  // a null key stays zero
  ASSERT_EQ(page->EntryCount(), 3);
  EXPECT_EQ(LoadLE<int32_t>(page->GetPKey(0)), 3);
  EXPECT_EQ(LoadLE<int32_t>(page->GetPKey(1)), 7);
  EXPECT_EQ(LoadLE<int32_t>(page->GetPKey(2)), 0);
  EXPECT_EQ(LoadLE<uint16_t>(page->GetPReference(2)), 99);
  page->RemoveEntry(0);
  EXPECT_EQ(page->EntryCount(), 2);
  EXPECT_EQ(LoadLE<int32_t>(page->GetPKey(0)), 7);
  // 2 entries of 6 bytes: below half of the 66 bytes after the header.
  EXPECT_TRUE(page->Underflow());
  for (int i = 0; i < 4; ++i) page->InsertEntry(PageKey(10 + i).data(), Amount(1).data(), 2);
  EXPECT_FALSE(page->Underflow());  // 36 bytes of 66
  // The entries were written straight into the page, so it is marked dirty for its changes to be
  // kept.
  page->MarkDirty();
}

TEST_F(BTreePageLayoutTest, FindPositionModes) {
  tree_.CreateRoot(0);
  BTreePagePtr page = BTreePage::GetIndexPage(pm_, key_ref_, 0, tree_.RootPageNo());
  int result = 0;
  // An empty page returns position 0 and reports kPageEmpty instead of found or not found.
  EXPECT_EQ(page->Controller().FindPosition(true, 0, FindMode::AnyEqual, &result, 0, nullptr,
                                            PageKey(5).data()),
            0);
  EXPECT_EQ(result, kPageEmpty);
  // Keys 2 5 5 5 8 with references 1 2 3 4 5 (duplicates only for this test).
  const int32_t keys[] = {2, 5, 5, 5, 8};
  for (int i = 0; i < 5; ++i) {
    page->InsertEntry(PageKey(keys[i]).data(), Amount(static_cast<uint16_t>(i + 1)).data(), i);
  }
  struct Case {
    int32_t key;
    FindMode mode;
    int reference;  // 0: none
    int32_t position;
    int result;
  };
  // FirstEqual and LastEqual of 5 give positions 1 and 3. AnyEqual with a reference picks the
  // equal key holding that reference: 3 gives position 2. A missing key gives the insertion point:
  // 1 gives 0, 6 gives 4, and 9 gives 5, past the end.
  const Case cases[] = {
      {5, FindMode::FirstEqual, 0, 1, kPositionFound},
      {5, FindMode::LastEqual, 0, 3, kPositionFound},
      {5, FindMode::AnyEqual, 3, 2, kPositionFound},
      {5, FindMode::AnyEqual, 4, 3, kPositionFound},
      {1, FindMode::FirstEqual, 0, 0, kPositionNotFound},
      {6, FindMode::FirstEqual, 0, 4, kPositionNotFound},
      {9, FindMode::LastEqual, 0, 5, kPositionNotFound},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> reference = Amount(static_cast<uint16_t>(c.reference));
    EXPECT_EQ(page->Controller().FindPosition(true, 0, c.mode, &result, 0,
                                              c.reference ? reference.data() : nullptr,
                                              PageKey(c.key).data()),
              c.position)
        << c.key << " " << c.reference;
    EXPECT_EQ(result, c.result) << c.key;
  }
  page->MarkDirty();
}

// Each case corrupts one header byte in a fresh committed copy. Loading the page and the integrity
// check must both raise 20028, while the untouched tree passes.
TEST(BTreePageTest, DamagedPageIsRefused) {
  MemoryPageManager pm(124, 40);
  PageKeyRef key_ref;
  BTree tree(pm, key_ref, NavigationErrorCodes{20099, 20100, 20102});
  int32_t root = tree.CreateRoot(0);
  pm.ApplyChanges(0);
  struct Case {
    int offset;
    int value;
  };
  // An entry count beyond the page, a key size of another tree, suffixes.
  for (Case c : {Case{14, 200}, Case{12, 9}, Case{11, 1}}) {
    MemoryPageManager copy(124, 40);
    PageKeyRef copy_key_ref;
    BTree copy_tree(copy, copy_key_ref, NavigationErrorCodes{20099, 20100, 20102});
    int32_t copy_root = copy_tree.CreateRoot(0);
    copy.ApplyChanges(0);
    // The page header is 40 bytes, so the offset counts from the start of the data area.
    copy.MutableImage(copy_root)[40 + c.offset] = static_cast<uint8_t>(c.value);
    EXPECT_EQ(CodeOf([&] { BTreePage::GetIndexPage(copy, copy_key_ref, 0, copy_root); }), 20028)
        << c.offset;
    EXPECT_EQ(CodeOf([&] { copy_tree.CheckIntegrity(0); }), 20028);
  }
  EXPECT_EQ(CodeOf([&] { tree.CheckIntegrity(0); }), 0);
  (void)root;
}

TEST(BTreePageTest, CycleThroughTheRootIsReportedNotFollowed) {
  MemoryPageManager pm(124, 40);
  PageKeyRef key_ref;
  BTree tree(pm, key_ref, NavigationErrorCodes{20099, 20100, 20102});
  int32_t root = tree.CreateRoot(0);
  // Twelve keys overflow a 124-byte page, so the root becomes a node over two children.
  for (int32_t k = 0; k < 12; ++k) tree.InsertLeafEntry(0, PageKey(k).data(), Amount(1).data());
  pm.ApplyChanges(0);
  // The root's second child becomes the root itself.
  std::vector<uint8_t>& image = pm.MutableImage(root);
  // After an 18-byte data header come 8-byte node entries (4-byte key, 4-byte page). This
  // overwrites the page number of the second entry with the root's own number.
  StoreLE<int32_t>(image.data() + 40 + 18 + 8 + 4, root);
  KeyPath path;
  struct Case {
    const char* name;
    std::function<void()> f;
    int32_t code;
  };
  // Each operation must raise a code when it meets the loop rather than follow it. The integrity
  // check reports a different code than navigation does.
  const Case cases[] = {
      {"check (the link of the child before it)", [&] { tree.CheckIntegrity(0); }, 20034},
      {"find", [&] { tree.FindEntry(0, PageKey(11).data(), Amount(1).data(), &path); }, 20051},
      {"insert", [&] { tree.InsertLeafEntry(0, PageKey(50).data(), Amount(1).data()); }, 20051},
      {"last", [&] { tree.GetLastPosition(0, &path); }, 20051},
      {"free", [&] { tree.FreeAllPages(0, true); }, 20051},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.f), c.code) << c.name;
  // Drops whatever the failed calls left pending.
  pm.CancelChanges(0);
}

TEST(BTreePageTest, KeysTooLargeForThreeEntriesAreRefused) {
  // 3 x (4 + 4) + 18 = 42 bytes: a 41-byte data area is refused, 42 bytes are enough.
  MemoryPageManager small(81, 40);
  MemoryPageManager enough(82, 40);
  PageKeyRef key_ref;
  BTree refused(small, key_ref, NavigationErrorCodes{20099, 20100, 20102});
  BTree accepted(enough, key_ref, NavigationErrorCodes{20099, 20100, 20102});
  // Code 20302 means the page cannot hold three entries; creating the root checks this up front.
  EXPECT_EQ(CodeOf([&] { refused.CreateRoot(0); }), 20302);
  EXPECT_EQ(CodeOf([&] { accepted.CreateRoot(0); }), 0);
}

}  // namespace
}  // namespace vov
