// The page cache and commits of one process: sessions, use counts, the commit marker and State
// counters, eviction, encryption of page data, page regions.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/free_space_manager.h"
#include "db/disk/page_table.h"
#include "db/disk/sorted_page_list.h"
#include "db/platform/byte_io.h"
#include "db/platform/crc32.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

// Exercises the page cache and commits of one DiskPageManager. Each fixture creates a fresh
// 4096-byte-page database in a temporary directory, adds and commits pages through AddPage,
// PutPage and ApplyChanges, then checks either the cached Page objects or the raw file bytes.
// Stored and StoredHeader re-read the whole file with ReadAll, so they only see what a commit has
// actually written. CommitLog hooks the file's I/O observer to record the order of marker writes,
// page writes and syncs. The encrypted cases close and reopen with the same password to see what
// is stored plain and what is ciphered, and SortedPageList, page type names and PageTable are also
// tested on their own.
constexpr uint16_t kRecord = 10;

class PageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { Open({}); }
  // Every open creates a new database at the same path, so a subclass that only overrides SetUp
  // gets a file with its own password.
  void Open(const Password& password) {
    path_ = dir_.File("cache.vov");
    pm_.CreateAndOpenDatabase(path_, password, 4096, 8);
  }
  // A committed page of type 10 whose first data byte is `value`.
  int32_t CommittedPage(uint8_t value) {
    // Committing at once puts the page on disk, so later reads of the file and other sessions see
    // it, and session 0 is left with no pending changes.
    Page* p = pm_.AddPage(0, kRecord);
    p->Data()[0] = value;
    int32_t no = p->PageNo();
    pm_.PutPage(p);
    pm_.ApplyChanges(0);
    return no;
  }
  // Copies one 4096-byte page out of the file at its offset. The tests read the page state as a
  // little-endian int32 at byte 4 and the first data byte at byte 40.
  std::vector<uint8_t> Stored(int32_t page_no) {
    std::vector<uint8_t> all = testing::ReadAll(path_);
    size_t at = static_cast<size_t>(pm_.GetPageOffset(page_no));
    return std::vector<uint8_t>(all.begin() + at, all.begin() + at + 4096);
  }
  DBHeader StoredHeader() {
    DBHeader h;
    h.Decode(testing::ReadAll(path_).data());
    return h;
  }

  testing::TempDir dir_;
  std::string path_;
  DiskPageManager pm_;
};

// Once session 0 has taken a page, session 1 is refused with 20090 until every use is released.
// Here that is two gets and two puts, with the use count at 2 in between. A negative session
// raises 20186.
TEST_F(PageCacheTest, UseCountsAndSessions) {
  int32_t no = CommittedPage(1);
  Page* a = pm_.GetPage(0, no, kRecord, true);
  EXPECT_EQ(CodeOf([&] { pm_.GetPage(1, no, kRecord, true); }), 20090);
  Page* again = pm_.GetPage(0, no, kRecord, true);
  EXPECT_EQ(again, a);
  EXPECT_EQ(a->UseCount(), 2);
  pm_.PutPage(a);
  EXPECT_EQ(CodeOf([&] { pm_.GetPage(1, no, kRecord, true); }), 20090);
  pm_.PutPage(a);
  Page* b = pm_.GetPage(1, no, kRecord, true);
  EXPECT_EQ(b, a);  // one object per page number
  pm_.PutPage(b);
  EXPECT_EQ(CodeOf([&] { pm_.GetPage(-1, no, kRecord, true); }), 20186);
}

// With capacity 0 a released page leaves the cache. This shows that a get refused for a wrong type
// (20153) or for a page past the file (20299) leaves nothing cached behind it.
TEST_F(PageCacheTest, WrongTypeOrUnreadablePageIsNotServedAfterwards) {
  int32_t no = CommittedPage(1);
  pm_.SetCacheCapacity(0);
  pm_.PutPage(pm_.GetPage(0, no, kRecord, true));
  ASSERT_EQ(pm_.SharedPages().Find(no), nullptr);
  EXPECT_EQ(CodeOf([&] { pm_.GetPage(0, no, 12, true); }), 20153);
  EXPECT_EQ(pm_.SharedPages().Find(no), nullptr);
  Page* p = pm_.GetPage(0, no, kRecord, true);
  EXPECT_EQ(p->Data()[0], 1);
  pm_.PutPage(p);
  Page* any = pm_.GetPage(0, no, kAnyPageType, true);
  pm_.PutPage(any);
  EXPECT_EQ(CodeOf([&] { pm_.GetPage(0, 5000, kRecord, true); }), 20299);
  EXPECT_EQ(pm_.SharedPages().Find(5000), nullptr);
}

// Example: if the page state was S and the header state H, one commit of the dirty page stores S +
// 1 at byte 4, the new value 2 at byte 40, H + 1 in the header and write_changes_state 2.
TEST_F(PageCacheTest, CommitRaisesEachWrittenPageStateAndTheHeaderCounter) {
  int32_t no = CommittedPage(1);
  int32_t before = LoadLE<int32_t>(&Stored(no)[4]);
  int32_t header_state = StoredHeader().state;
  Page* p = pm_.GetPage(0, no, kRecord, true);
  p->Data()[0] = 2;
  p->SetDirty(true);
  pm_.PutPage(p);
  pm_.ApplyChanges(0);
  EXPECT_EQ(LoadLE<int32_t>(&Stored(no)[4]), before + 1);
  EXPECT_EQ(Stored(no)[40], 2);
  EXPECT_EQ(StoredHeader().state, header_state + 1);
  EXPECT_EQ(StoredHeader().write_changes_state, 2);
  // Nothing to write: no commit, no counter change.
  pm_.ApplyChanges(0);
  EXPECT_EQ(StoredHeader().state, header_state + 1);
}

// What reaches the file during a commit, as "marker N" (the header write carrying the commit
// marker N), "pages" (a run of other writes) and "sync".
std::vector<std::string> CommitLog(DiskPageManager& pm, bool flush) {
  // Back-to-back page writes collapse into one "pages" entry, so the log shows the order of steps
  // but not how many pages were written.
  std::vector<std::string> log;
  // The commit marker is the byte 42 bytes into the header.
  const int64_t marker_at = pm.OffsetToDBHeader() + 42;
  pm.GetDatabaseFile().SetIoObserver([&](File::IoEvent event, const void* data, int64_t position,
                                         size_t count) {
    std::string entry = "sync";
    if (event == File::IoEvent::Write) {
      // A write counts as the marker write when its range covers marker_at. For example, a write
      // at marker_at - 2 with count 4 covers it, and its data[2] is the marker value N.
      const bool marker = position <= marker_at && marker_at < position + int64_t(count);
      entry = marker ? "marker " +
                           std::to_string(static_cast<const uint8_t*>(data)[marker_at - position])
                     : "pages";
    }
    if (entry != "pages" || log.empty() || log.back() != "pages") log.push_back(entry);
  });
  pm.Commit(0, flush);
  // The observer captures the local log by reference, so it must be removed before returning or
  // later file I/O would write through a dangling reference.
  pm.GetDatabaseFile().SetIoObserver(nullptr);
  return log;
}

// Flipping the first byte with 0xFF makes every page dirty again in both rounds. Only the flushing
// commit adds a sync after marker 1, after the pages and after marker 2.
TEST_F(PageCacheTest, FlushingCommitSyncsAfterEachMarkerAndThePages) {
  std::vector<int32_t> pages = {CommittedPage(1), CommittedPage(2), CommittedPage(3)};
  for (bool flush : {true, false}) {
    for (int32_t no : pages) {
      Page* p = pm_.GetPage(0, no, kRecord, true);
      p->Data()[0] ^= 0xFF;
      p->SetDirty(true);
      pm_.PutPage(p);
    }
    const std::vector<std::string> expected =
        flush ? std::vector<std::string>{"marker 1", "sync", "pages", "sync", "marker 2", "sync"}
              : std::vector<std::string>{"marker 1", "pages", "marker 2"};
    EXPECT_EQ(CommitLog(pm_, flush), expected) << "flush " << flush;
  }
}

// Each commit raises the state by one: 0x7FFFFFFB becomes 0x7FFFFFFC, but 0x7FFFFFFC is stored as
// 0.
TEST_F(PageCacheTest, StateWrapsBeforeTheReservedValues) {
  int32_t no = CommittedPage(1);
  for (auto [from, to] : {std::pair{0x7FFFFFFB, 0x7FFFFFFC}, {0x7FFFFFFC, 0}}) {
    Page* p = pm_.GetPage(0, no, kRecord, true);
    p->SetState(from);
    p->SetDirty(true);
    pm_.PutPage(p);
    pm_.ApplyChanges(0);
    EXPECT_EQ(LoadLE<int32_t>(&Stored(no)[4]), to) << from;
  }
}

// Patching file offset 42 to 1 between two commits shows that the second commit leaves the value
// 1, which StoredHeader reads as write_changes_state, instead of writing its own 2 over it.
TEST_F(PageCacheTest, CommitKeepsABrokenMarkerOfAnEarlierCommit) {
  CommittedPage(1);
  testing::PatchBytes(path_, 42, {1});
  CommittedPage(2);
  EXPECT_EQ(StoredHeader().write_changes_state, 1);
}

// The held shared page is reported first (20152), then the added page (20086). A cancel is refused
// with 20088 while the added page is held.
TEST_F(PageCacheTest, UnreleasedPageBlocksCommitAndCancel) {
  int32_t no = CommittedPage(1);
  Page* p = pm_.GetPage(0, no, kRecord, true);
  Page* added = pm_.AddPage(0, kRecord);
  EXPECT_EQ(CodeOf([&] { pm_.ApplyChanges(0); }), 20152);  // the shared page is still in use
  pm_.PutPage(p);
  EXPECT_EQ(CodeOf([&] { pm_.ApplyChanges(0); }), 20086);  // the new page is still in use
  // Both commits were refused before writing a byte: the file is sound and not marked broken
  // (a broken mark stays until a repair).
  EXPECT_EQ(StoredHeader().write_changes_state, 2);
  EXPECT_EQ(CodeOf([&] { pm_.CancelChanges(0); }), 20088);
  pm_.PutPage(added);
  pm_.CancelChanges(0);
  EXPECT_FALSE(pm_.HasChanges(0));
}

// Session 0's uncommitted 9 stays out of session 1's view, which still gets the committed 1.
TEST_F(PageCacheTest, SessionsSeeOnlyTheirOwnUncommittedChanges) {
  int32_t no = CommittedPage(1);
  Page* mine = pm_.GetPage(0, no, kRecord, true);
  mine->Data()[0] = 9;
  mine->SetDirty(true);
  pm_.PutPage(mine);
  Page* theirs = pm_.GetPage(1, no, kRecord, true);
  EXPECT_EQ(theirs->Data()[0], 1);
  pm_.PutPage(theirs);
  pm_.ApplyChanges(0);
  // The commit replaced the other session's stale cached image instead of keeping two.
  Page* after = pm_.GetPage(1, no, kRecord, true);
  EXPECT_EQ(after->Data()[0], 9);
  EXPECT_EQ(pm_.SharedPages().Find(no), after);
  pm_.PutPage(after);
}

// The cache holds 2 pages: the oldest page stays because it is held, and of the released pages 1
// to 4 only the most recently released, pages[4], is kept.
TEST_F(PageCacheTest, EvictionFreesLeastRecentlyReleasedUnusedPages) {
  std::vector<int32_t> pages;
  for (int i = 0; i < 5; ++i) pages.push_back(CommittedPage(static_cast<uint8_t>(i)));
  pm_.SetCacheCapacity(2);
  pm_.CancelChanges(0);
  Page* held = pm_.GetPage(0, pages[0], kRecord, true);  // oldest, but in use
  for (int i = 1; i < 5; ++i)
    pm_.PutPage(pm_.GetPage(0, pages[static_cast<size_t>(i)], kRecord, true));
  EXPECT_EQ(pm_.SharedPages().ItemCount(), 2);
  EXPECT_NE(pm_.SharedPages().Find(pages[0]), nullptr);
  EXPECT_NE(pm_.SharedPages().Find(pages[4]), nullptr);
  pm_.PutPage(held);
}

// Offset 4090 plus 10 bytes ends at 4100, past the 4096-byte page, so it raises. 4086 plus 10 ends
// at exactly 4096 and is allowed. Page 100000 lies past the file and raises 10474.
TEST_F(PageCacheTest, PageRegionsBeyondThePageRaise) {
  int32_t no = CommittedPage(1);
  uint8_t buf[16] = {};
  EXPECT_EQ(CodeOf([&] { pm_.ReadPageRegion(buf, no, 4090, 10); }), 10476);
  EXPECT_EQ(CodeOf([&] { pm_.WritePageRegion(buf, no, 4090, 10); }), 10477);
  pm_.ReadPageRegion(buf, no, 4086, 10);
  EXPECT_EQ(CodeOf([&] { pm_.ReadPageRegion(buf, 100000, 0, 10); }), 10474);
}

// A page with no buffer cannot be enlarged (20038), and a smaller size is refused (20039). Growing
// to 8192 keeps the bytes already there.
TEST_F(PageCacheTest, EnlargePageBufferKeepsTheImage) {
  Page page(&pm_);
  EXPECT_EQ(CodeOf([&] { page.EnlargePageBuffer(8192); }), 20038);
  page.AllocPageBuffer();
  EXPECT_EQ(CodeOf([&] { page.EnlargePageBuffer(100); }), 20039);
  page.Data()[0] = 5;
  page.EnlargePageBuffer(8192);
  EXPECT_EQ(page.BufferSize(), 8192u);
  EXPECT_EQ(page.Data()[0], 5);
}

// Deleting from an empty list raises 20165. The LRU order starts with the first page inserted (5),
// and UpdateLRU moves a page to the end. Deleting a missing number (20166) or touching a page the
// list does not hold (20167) raises, and Delete hands the page back to the caller.
TEST(SortedPageListTest, OrderStampsAndErrors) {
  DiskPageManager pm;
  SortedPageList list;
  EXPECT_EQ(CodeOf([&] { list.Delete(1); }), 20165);
  for (int32_t no : {5, 1, 3}) {
    auto p = std::make_unique<Page>(&pm);
    p->SetPageNo(no);
    list.Insert(std::move(p));
  }
  EXPECT_EQ(list.SortedKeys(), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(list.FirstByLRU()->PageNo(), 5);
  list.UpdateLRU(list.Find(5));
  std::vector<int32_t> order;
  for (Page* p = list.FirstByLRU(); p; p = list.NextByLRU(p)) order.push_back(p->PageNo());
  EXPECT_EQ(order, (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(CodeOf([&] { list.Delete(4); }), 20166);
  Page outsider(&pm);
  EXPECT_EQ(CodeOf([&] { list.UpdateLRU(&outsider); }), 20167);
  std::unique_ptr<Page> taken = list.Delete(3);
  EXPECT_EQ(taken->PageNo(), 3);
  EXPECT_EQ(list.ItemCount(), 2);
}

// CheckPageType(found, expected, code) raises with the code it is given and names both types in
// the message. Equal types pass even with code 1.
TEST(PageTypeTest, NamesAndChecks) {
  EXPECT_EQ(GetPageTypeName(0), "Unknown Page");
  EXPECT_EQ(GetPageTypeName(5), "ActiveSessionList Page");
  EXPECT_EQ(GetPageTypeName(12), "TableIndex Page");
  EXPECT_EQ(CodeOf([] { GetPageTypeName(13); }), 30382);
  try {
    CheckPageType(3, 2, 30423);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.NativeError(), 30423);
    EXPECT_EQ(e.Text(), "Wrong page type. Found 'PFS Page', but expecting: 'EAM Page'");
  }
  CheckPageType(4, 4, 1);
}

// The same fixture, but the file is created with a Rijndael 128 password.
class EncryptedPageTest : public PageCacheTest {
 protected:
  void SetUp() override { Open({"pw", CryptoAlgorithm::Rijndael_128}); }
};

// The 4056 data bytes fill the page after its 40-byte header. The header stays plain, holding the
// tag, the type at byte 8, the cipher at byte 20 and, at byte 14, a CRC of the plain data. Fewer
// than 100 stored bytes still matching the plain pattern shows the data was ciphered.
TEST_F(EncryptedPageTest, DataIsStoredEncryptedWithAPlainHeaderAndReadsBackPlain) {
  Page* p = pm_.AddPage(0, kRecord);
  for (int i = 0; i < 4056; ++i) p->Data()[i] = static_cast<uint8_t>(i % 7);
  uint32_t crc = CRC32(0, p->Data(), 4056);
  int32_t no = p->PageNo();
  pm_.PutPage(p);
  pm_.ApplyChanges(0);
  std::vector<uint8_t> stored = Stored(no);
  EXPECT_EQ(std::string(stored.begin(), stored.begin() + 4), "VOVP");
  EXPECT_EQ(LoadLE<uint16_t>(&stored[8]), kRecord);
  EXPECT_EQ(stored[20], 0);  // Rijndael 128
  EXPECT_EQ(LoadLE<uint32_t>(&stored[14]), crc);
  int same = 0;
  for (int i = 0; i < 4056; ++i) same += stored[40 + static_cast<size_t>(i)] == i % 7;
  EXPECT_LT(same, 100);
  // The cached image stayed plain; a fresh read decrypts.
  pm_.CancelChanges(0);
  DiskPageManager other;
  bool ro = false, repair = false;
  // pm_ is closed before other opens the same file.
  pm_.CloseDatabase();
  other.OpenDatabase(path_, {"pw", CryptoAlgorithm::Rijndael_128}, &ro, &repair, false, true);
  Page* back = other.GetPage(0, no, kRecord, true);
  for (int i = 0; i < 4056; ++i) ASSERT_EQ(back->Data()[i], i % 7) << i;
  other.PutPage(back);
  other.CloseDatabase();
  // One flipped stored byte is caught by the CRC.
  testing::PatchBytes(path_, 380 + int64_t{no} * 4096 + 1000,
                      {static_cast<uint8_t>(stored[1000] ^ 1)});
  other.OpenDatabase(path_, {"pw", CryptoAlgorithm::Rijndael_128}, &ro, &repair, false, true);
  EXPECT_EQ(CodeOf([&] { other.GetPage(0, no, kRecord, true); }), 30446);
}

// A cached page whose re-check finds a newer stored image that does not decrypt: the damage is
// reported, and the half-read image is not served afterwards, with or without a re-check.
TEST_F(EncryptedPageTest, PageDamagedBehindTheCacheIsNotServedAfterTheFailedReload) {
  // The plan is to cache the page, then raise its stored state by one so the next re-check sees a
  // newer image and reloads it, and to flip a data byte so the reload fails with 30446.
  const Password password{"pw", CryptoAlgorithm::Rijndael_128};
  int32_t no = CommittedPage(0x33);
  pm_.CloseDatabase();
  DiskPageManager reader;
  bool ro = false, repair = false;
  reader.OpenDatabase(path_, password, &ro, &repair, false, true);
  reader.PutPage(reader.GetPage(0, no, kRecord, true));  // cached
  std::vector<uint8_t> stored = testing::ReadAll(path_);
  const int64_t at = reader.GetPageOffset(no);
  const int32_t state = LoadLE<int32_t>(&stored[static_cast<size_t>(at) + 4]);
  uint8_t new_state[4];
  StoreLE<int32_t>(new_state, state + 1);  // another writer's commit ...
  testing::PatchBytes(path_, at + 4, {new_state[0], new_state[1], new_state[2], new_state[3]});
  testing::PatchBytes(path_, at + 1000, {static_cast<uint8_t>(stored[at + 1000] ^ 1)});  // damaged
  // The failed reload must not leave a cached image behind: a second get and a get without
  // re-check both raise 30446 too.
  EXPECT_EQ(CodeOf([&] { reader.PutPage(reader.GetPage(0, no, kRecord, true)); }), 30446);
  EXPECT_EQ(CodeOf([&] { reader.PutPage(reader.GetPage(0, no, kRecord, true)); }), 30446);
  EXPECT_EQ(CodeOf([&] { reader.PutPage(reader.GetPage(0, no, kRecord, false)); }), 30446);
}

// Page 0 is stored with byte 20 at 0 and its first data byte at 0b111, read as is.
TEST_F(EncryptedPageTest, MapAndDirectFilePagesAreNeverEncrypted) {
  Page* p = pm_.AddPage(0, kRecord);
  pm_.PutPage(p);
  pm_.ApplyChanges(0);
  std::vector<uint8_t> pfs = Stored(0);
  EXPECT_EQ(pfs[40], 0b111);
  EXPECT_EQ(pfs[20], 0);
  // A session-list page claiming a cipher is still read as plain.
  Page* s = pm_.AddPage(0, 5);
  s->SetEncryptionEnabled(false);
  s->Data()[0] = 0x42;
  int32_t no = s->PageNo();
  pm_.PutPage(s);
  pm_.ApplyChanges(0);
  EXPECT_EQ(Stored(no)[40], 0x42);
  testing::PatchBytes(path_, pm_.GetPageOffset(no) + 20, {3});
  pm_.CancelChanges(0);
  DiskPageManager other;
  bool ro = false, repair = false;
  pm_.CloseDatabase();
  other.OpenDatabase(path_, {"pw", CryptoAlgorithm::Rijndael_128}, &ro, &repair, false, true);
  Page* back = other.GetPage(0, no, 5, true);
  EXPECT_EQ(back->Data()[0], 0x42);
  other.PutPage(back);
}

}  // namespace
}  // namespace vov

namespace vov {
namespace {

// The open-addressing table against a reference map under random inserts and erases, with
// numbers that collide in their home slots.
TEST(PageTableTest, AgreesWithAReferenceMap) {
  // Every third step multiplies the number by 1024, so many keys share home slots and force
  // probing. About two steps in three insert and the rest erase. Insert must refuse a number
  // already present, and Erase must return exactly the page the reference holds, or null.
  DiskPageManager pm;
  PageTable table;
  std::map<int32_t, Page*> reference;
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    int32_t no = static_cast<int32_t>(random() % 600) * (step % 3 == 0 ? 1024 : 1);
    if (random() % 3 != 0) {
      auto page = std::make_unique<Page>(&pm);
      Page* raw = page.get();
      bool inserted = table.Insert(no, page);
      EXPECT_EQ(inserted, reference.count(no) == 0);
      if (inserted) reference[no] = raw;
    } else {
      std::unique_ptr<Page> taken = table.Erase(no);
      auto it = reference.find(no);
      ASSERT_EQ(taken.get(), it == reference.end() ? nullptr : it->second);
      if (it != reference.end()) reference.erase(it);
    }
    // Every 1000 steps, every key still in the reference map must be found with its own page.
    if (step % 1000 == 0) {
      for (auto [key, page] : reference) ASSERT_EQ(table.Find(key), page) << key;
    }
  }
  EXPECT_EQ(table.Size(), reference.size());
  for (auto [key, page] : reference) EXPECT_EQ(table.Find(key), page);
  // No negative number is ever inserted, so -5 must not be found.
  EXPECT_EQ(table.Find(-5), nullptr);
}

}  // namespace
}  // namespace vov
