// Cached pages against changes by another process: a read never accepts an image a commit was
// writing at that moment, a cached page is trusted only under the table and state it was checked
// for, and a reloaded page is checked for its type like a first read.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/platform/clock.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::HelperProcess;

constexpr uint16_t kRecord = 10;
constexpr uint16_t kIndex = 12;

class PageFreshnessTest : public ::testing::Test {
 protected:
  // A file with one committed record page whose data bytes are all `fill`.
  void Create(const Password& password, uint8_t fill = 1) {
    path_ = dir_.File("fresh.vov");
    password_ = password;
    DiskPageManager creator;
    creator.CreateAndOpenDatabase(path_, password, 4096, 8);
    Page* p = creator.AddPage(0, kRecord);
    std::fill(p->Data(), p->Data() + p->DataSize(), fill);
    page_no_ = p->PageNo();
    creator.PutPage(p);
    creator.ApplyChanges(0);
  }
  void Open(DiskPageManager& pm) {
    bool ro = false, repair = false;
    pm.OpenDatabase(path_, password_, &ro, &repair, false, true);
  }
  uint8_t FirstByte(DiskPageManager& pm) {
    Page* p = pm.GetPage(0, page_no_, kRecord, true);
    uint8_t b = p->Data()[0];
    pm.PutPage(p);
    return b;
  }
  // The page's data as a manager with an empty cache reads it.
  std::vector<uint8_t> FreshData() {
    DiskPageManager pm;
    Open(pm);
    Page* p = pm.GetPage(0, page_no_, kRecord, true);
    std::vector<uint8_t> data(p->Data(), p->Data() + p->DataSize());
    pm.PutPage(p);
    return data;
  }
  void Retype(uint16_t type) {
    ASSERT_EQ(testing::RunHelper("page_peer",
                                 {"retype", path_, std::to_string(page_no_), std::to_string(type)}),
              0);
  }

  testing::TempDir dir_;
  std::string path_;
  Password password_;
  int32_t page_no_ = -1;
};

bool Uniform(const Page* p) {
  const uint8_t* d = p->Data();
  return std::all_of(d, d + p->DataSize(), [&](uint8_t b) { return b == d[0]; });
}

// Another process fills the page with one value per commit as fast as it can; every image this
// process accepts, and the one it keeps afterwards, must be one that process committed.
TEST_F(PageFreshnessTest, ReadDuringACommitNeverAcceptsATornImage) {
  const struct {
    const char* name;
    Password password;
  } kCases[] = {{"plain", {}}, {"encrypted", {"torn pages", CryptoAlgorithm::Rijndael_128}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Create(c.password, 0);
    DiskPageManager pm;
    Open(pm);
    HelperProcess writer(
        "page_peer",
        {"fill-loop", path_, c.password.password.empty() ? std::string("-") : c.password.password,
         "1500", std::to_string(page_no_)});
    ASSERT_NE(writer.WaitReady(20000), "");
    int reads = 0, torn = 0, refused = 0;
    const int64_t end = TickCountMilliseconds() + 1300;
    while (TickCountMilliseconds() < end) {
      try {
        Page* p = pm.GetPage(0, page_no_, kRecord, true);
        ++reads;
        if (!Uniform(p)) ++torn;
        pm.PutPage(p);
      } catch (const Exception& e) {
        if (e.NativeError() != 30446) throw;
        ++refused;
      }
    }
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_GT(reads, 100);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(refused, 0) << "of " << reads << " reads";
    // The image kept in the cache is the last one committed, so a change made on it changes
    // exactly the byte changed.
    std::vector<uint8_t> committed = FreshData();
    Page* p = pm.GetPage(0, page_no_, kRecord, true);
    EXPECT_TRUE(std::equal(committed.begin(), committed.end(), p->Data()));
    p->Data()[100] ^= 0xFF;
    p->SetDirty(true);
    pm.PutPage(p);
    pm.ApplyChanges(0);
    std::vector<uint8_t> after = FreshData();
    int differing = 0;
    for (size_t i = 0; i < after.size(); ++i) differing += after[i] != committed[i];
    EXPECT_EQ(differing, 1);
    pm.CloseDatabase();
  }
}

// Two tables both at state 0: a page checked while working on one is not vouched for by the
// other's lock.
TEST_F(PageFreshnessTest, PageCheckedUnderOneTableIsReCheckedUnderAnother) {
  Create({});
  DiskPageManager pm;
  Open(pm);
  DiskTablePagesCacheManager& tables = pm.TablePagesCacheManager();
  constexpr int32_t kTableA = 40, kTableC = 42;
  tables.TableIsSLocked(0, kTableA);
  tables.SetIsMostUpdatedLoaded(0, kTableA, 0);
  tables.BeginWorkWithTable(0, kTableA);
  EXPECT_EQ(FirstByte(pm), 1);
  tables.EndWorkWithTable(0);
  tables.TableIsSUnlocked(0, kTableA);
  ASSERT_EQ(testing::RunHelper("disk_peer", {"write", path_, std::to_string(page_no_), "9"}), 0);
  tables.TableIsSLocked(0, kTableC);
  tables.SetIsMostUpdatedLoaded(0, kTableC, 0);
  tables.BeginWorkWithTable(0, kTableC);
  EXPECT_EQ(FirstByte(pm), 9);
  tables.EndWorkWithTable(0);
  tables.TableIsSUnlocked(0, kTableC);
}

// A file whose commit marker was left set by a writer that died: a commit cannot be told from it
// by the marker, so reads go under the header lock. They wait while another process holds it,
// and leave it free afterwards.
TEST_F(PageFreshnessTest, ReadsOfAFileLeftMidCommitGoUnderTheHeaderLock) {
  Create({});
  testing::PatchBytes(path_, 42, {1});
  DiskPageManager pm;
  Open(pm);
  HelperProcess holder("disk_peer", {"hold-header", path_, "600"});
  ASSERT_NE(holder.WaitReady(10000), "");
  const int64_t start = TickCountMilliseconds();
  EXPECT_EQ(FirstByte(pm), 1);
  EXPECT_GE(TickCountMilliseconds() - start, 300);
  EXPECT_EQ(holder.Wait(), 0);
  // A page beyond the end of the file fails to read under the lock as well.
  EXPECT_EQ(CodeOf([&] { pm.PutPage(pm.GetPage(0, page_no_ + 1000, kRecord, true)); }), 20299);
  // Nothing stays locked: another process takes the lock at once.
  HelperProcess next("disk_peer", {"hold-header", path_, "1"});
  EXPECT_NE(next.WaitReady(2000), "");
  EXPECT_EQ(next.Wait(), 0);
}

// The same file, read for a session that holds its table under a shared lock: no commit can
// touch that table's pages, so the read neither waits for the header lock nor takes it.
TEST_F(PageFreshnessTest, ReadsOfATableHeldFromCommitsNeedNoHeaderLock) {
  Create({});
  testing::PatchBytes(path_, 42, {1});
  DiskPageManager pm;
  Open(pm);
  DiskTablePagesCacheManager& tables = pm.TablePagesCacheManager();
  constexpr int32_t kTable = 40;
  HelperProcess holder("disk_peer", {"hold-header", path_, "600"});
  ASSERT_NE(holder.WaitReady(10000), "");
  const int64_t start = TickCountMilliseconds();
  tables.TableIsSLocked(0, kTable);
  tables.BeginWorkWithTable(0, kTable);
  EXPECT_EQ(FirstByte(pm), 1);
  tables.EndWorkWithTable(0);
  tables.TableIsSUnlocked(0, kTable);
  EXPECT_LT(TickCountMilliseconds() - start, 300);
  EXPECT_EQ(holder.Wait(), 0);
}

// States handed out here and identifiers taken by another process at the same time come from
// one sequence of the file: none is handed out twice, and later states are larger.
TEST_F(PageFreshnessTest, TableStatesNeverRepeatInAFile) {
  Create({});
  DiskPageManager pm;
  Open(pm);
  std::vector<int32_t> states;
  std::string ids = dir_.File("ids.txt");
  {
    HelperProcess peer("disk_peer", {"object-ids", path_, "200", ids});
    for (int i = 0; i < 200; ++i) states.push_back(pm.GetNextTableState(5, 100));
    EXPECT_EQ(peer.Wait(), 0);
  }
  EXPECT_TRUE(std::is_sorted(states.begin(), states.end()));
  std::vector<uint8_t> bytes = testing::ReadAll(ids);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::set<int32_t> seen(states.begin(), states.end());
  int taken = 0;
  for (int32_t id; in >> id; ++taken) seen.insert(id);
  EXPECT_EQ(taken, 200);
  EXPECT_EQ(seen.size(), 400u);
  EXPECT_EQ(seen.count(0), 0u);  // never the state a table starts at
}

// States are taken from the file's sequence in runs: a run costs one change of the stored counter,
// later states of the run leave the file alone, and what anybody takes from the file afterwards
// (another process, or this one after reopening) lies beyond every state of the run.
TEST_F(PageFreshnessTest, TableStatesComeInRunsReservedInTheFile) {
  Create({});
  DiskPageManager pm;
  Open(pm);
  const int32_t before = pm.PeekLastObjectID();
  std::vector<int32_t> states{pm.GetNextTableState(5, 100)};
  const int32_t reserved = pm.PeekLastObjectID();
  EXPECT_GT(reserved, before + 1);
  for (int i = 0; i < 20; ++i) states.push_back(pm.GetNextTableState(5, 100));
  EXPECT_EQ(pm.PeekLastObjectID(), reserved);
  EXPECT_TRUE(std::is_sorted(states.begin(), states.end()));
  EXPECT_EQ(std::set<int32_t>(states.begin(), states.end()).size(), states.size());
  EXPECT_GT(states.front(), before);
  EXPECT_LE(states.back(), reserved);

  std::string ids = dir_.File("after.txt");
  {
    HelperProcess peer("disk_peer", {"object-ids", path_, "1", ids});
    EXPECT_EQ(peer.Wait(), 0);
  }
  std::vector<uint8_t> bytes = testing::ReadAll(ids);
  EXPECT_EQ(std::stoi(std::string(bytes.begin(), bytes.end())), reserved + 1);

  // A reopened file gives a new run, past what the peer took.
  pm.CloseDatabase();
  Open(pm);
  EXPECT_EQ(pm.GetNextTableState(5, 100), reserved + 2);
  // An object identifier is taken beyond the new run.
  const int32_t id = pm.GetNextObjectID(5, 100);
  EXPECT_EQ(id, pm.PeekLastObjectID());
  EXPECT_GT(id, reserved + 3);
}

// Another process turns the cached record page into an index page: asking for a record page
// raises as it does in a process that never cached it, and the index page is served.
TEST_F(PageFreshnessTest, ReloadedPageOfAnotherTypeIsRefused) {
  Create({});
  DiskPageManager pm;
  Open(pm);
  EXPECT_EQ(FirstByte(pm), 1);
  Retype(kIndex);
  EXPECT_EQ(CodeOf([&] { pm.PutPage(pm.GetPage(0, page_no_, kRecord, true)); }), 20153);
  EXPECT_EQ(CodeOf([&] { pm.PutPage(pm.GetPage(0, page_no_, kRecord, true)); }), 20153);
  {
    DiskPageManager fresh;
    Open(fresh);
    EXPECT_EQ(CodeOf([&] { fresh.PutPage(fresh.GetPage(0, page_no_, kRecord, true)); }), 20153);
  }
  Page* p = pm.GetPage(0, page_no_, kIndex, true);
  EXPECT_EQ(p->GetPageType(), kIndex);
  EXPECT_EQ(p->Data()[0], 1);
  pm.PutPage(p);
  // The cached image, not reloaded, is checked too.
  EXPECT_EQ(CodeOf([&] { pm.PutPage(pm.GetPage(0, page_no_, kRecord, false)); }), 20153);
  EXPECT_EQ(CodeOf([&] { pm.PutPage(pm.GetPage(0, page_no_, kAnyPageType, false)); }), 0);
}

}  // namespace
}  // namespace vov
