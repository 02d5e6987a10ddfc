// Records of a disk table in a real database file: slots across many pages, navigation both ways
// and by number, deletion and slot reuse, states that only grow, encrypted files, and commits that
// fail part way.

#include "db/tables/disk_record_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "db/engine/field_manager.h"
#include "db/platform/byte_io.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/disk/support/write_failure.h"
#include "tests/support/exception_code.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

constexpr int32_t kTableID = 4711;
constexpr int32_t kSession = 0;

// Table ROWS: ID Integer, NAME String(n). The file and its page manager can be closed and opened
// again; the record manager is made anew over them each time, from the root of its directory.
class DiskRecordManagerTest : public ::testing::TestWithParam<Password> {
 protected:
  void SetUp() override {
    path_ = dir_.File("records.vov");
    pm_ = std::make_unique<DiskPageManager>();
    pm_->CreateAndOpenDatabase(path_, Pw(), 4096, 8);
    MakeFields(300);
    MakeManager(-1);
    rm_->CreateRecordPageIndex(kSession);
    pm_->ApplyChanges(kSession);
  }
  const Password& Pw() const { return GetParam(); }
  void MakeFields(int32_t name_size) {
    fm_ = std::make_unique<BaseFieldManager>();
    FieldDef* id = fm_->GetFieldDefs().AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(AdvancedFieldType::Integer, 0);
    FieldDef* name = fm_->GetFieldDefs().AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(AdvancedFieldType::String, name_size);
    fm_->RecalcFieldOffsets();
  }
  void MakeManager(int32_t root) {
    rm_ = std::make_unique<DiskRecordManager>(*pm_, *fm_, kTableID,
                                              [this] { return pm_->GetNextTableState(5, 10); });
    rm_->Init(fm_->MemoryRecordSize(), fm_->DiskRecordSize());
    rm_->RecordPageIndex().OpenIndex(root);
  }
  // Closes the file and opens it again; the record count is the one of the last commit.
  void Reopen(int64_t record_count) {
    CloseFile();
    OpenFile(record_count);
  }
  void CloseFile() {
    root_ = rm_->RecordPageIndex().RootPageNo();
    state_ = rm_->TableState();
    rm_.reset();
    pm_->CloseDatabase();
  }
  // Answers whether the open found the file needing repair.
  bool OpenFile(int64_t record_count) {
    pm_ = std::make_unique<DiskPageManager>();
    bool read_only = false, repair = false;
    pm_->OpenDatabase(path_, Pw(), &read_only, &repair, false, false);
    MakeManager(root_);
    uint8_t most_updated[8];
    StoreLE<int32_t>(most_updated, static_cast<int32_t>(state_));
    StoreLE<int32_t>(most_updated + 4, static_cast<int32_t>(record_count));
    int64_t offset = 0;
    rm_->LoadMostUpdated(most_updated, 8, &offset);
    if (!repair) rm_->ValidateRecordPageIndex(kSession);
    return repair;
  }
  std::vector<uint8_t> Row(int32_t id, const std::string& name) {
    std::vector<uint8_t> mem(static_cast<size_t>(fm_->MemoryRecordSize()), 0);
    fm_->InitRecordBuffer(mem.data());
    uint8_t value[4];
    StoreLE<int32_t>(value, id);
    fm_->SetFieldData(0, value, mem.data());
    std::vector<char> text(5000, 0);  // the setter reads a whole field's width
    std::copy(name.begin(), name.end(), text.begin());
    fm_->SetFieldData(1, text.data(), mem.data());
    return mem;
  }
  PageItemID Insert(int32_t id) {
    PageItemID rid;
    EXPECT_TRUE(rm_->AddRecord(kSession, Row(id, Name(id)).data(), &rid));
    return rid;
  }
  static std::string Name(int32_t id) { return "row " + std::to_string(id * 7919); }
  int32_t IdOf(const std::vector<uint8_t>& mem) {
    uint8_t value[4];
    EXPECT_TRUE(fm_->GetFieldData(0, value, mem.data()));
    return LoadLE<int32_t>(value);
  }
  std::string NameOf(const std::vector<uint8_t>& mem) {
    std::vector<char> text(5000, 0);
    if (!fm_->GetFieldData(1, text.data(), mem.data())) return "<null>";
    return std::string(text.data());
  }
  // Every record in physical order, read forward (or backward) from the end.
  std::vector<int32_t> Scan(bool forward) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> mem(static_cast<size_t>(fm_->MemoryRecordSize()));
    NavigationInfo info;
    info.record_buffer = mem.data();
    info.first_position = forward;
    info.last_position = !forward;
    info.get_record_mode = forward ? GetRecordMode::Next : GetRecordMode::Prior;
    while (true) {
      rm_->GetRecordBuffer(kSession, info);
      if (info.get_record_result != GetRecordResult::OK) break;
      ids.push_back(IdOf(mem));
      auto renamed = renamed_.find(ids.back());
      EXPECT_EQ(NameOf(mem), renamed == renamed_.end() ? Name(ids.back()) : renamed->second);
    }
    EXPECT_EQ(info.get_record_result, forward ? GetRecordResult::Eof : GetRecordResult::Bof);
    return ids;
  }
  static std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t i = from; i < to; ++i) v.push_back(i);
    return v;
  }

  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<DiskPageManager> pm_;
  std::unique_ptr<BaseFieldManager> fm_;
  std::unique_ptr<DiskRecordManager> rm_;
  std::map<int32_t, std::string> renamed_;
  int32_t root_ = -1;  // the record directory's root, kept while the file is closed
  int64_t state_ = 0;  // the table state, likewise  // rows whose NAME was changed from Name(id)
};

TEST_P(DiskRecordManagerTest, ThousandsOfRowsAcrossPagesSurviveReopening) {
  const int32_t per_page = rm_->MaxRecordsOnPage();
  ASSERT_GT(per_page, 1);
  ASSERT_LT(per_page, 20);
  const int32_t count = 3000;
  for (int32_t i = 0; i < count; ++i) {
    PageItemID rid = Insert(i);
    EXPECT_EQ(rid.page_item_no, i % per_page) << i;
  }
  pm_->ApplyChanges(kSession);
  EXPECT_EQ(rm_->RecordCount(), count);
  Reopen(count);
  EXPECT_EQ(Scan(true), Range(0, count));
  std::vector<int32_t> backward = Scan(false);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, Range(0, count));
  // Record numbers and record addresses are each other's inverse.
  for (int64_t rec_no : {int64_t{1}, int64_t{per_page}, int64_t{per_page + 1}, int64_t{count}}) {
    PageItemID rid;
    rm_->SetRecNo(kSession, rec_no, &rid);
    int64_t back = 0;
    rm_->GetRecNo(kSession, rid, &back);
    EXPECT_EQ(back, rec_no);
  }
  PageItemID beyond;
  EXPECT_EQ(CodeOf([&] { rm_->SetRecNo(kSession, count + 1, &beyond); }), 20146);
}

TEST_P(DiskRecordManagerTest, FirstRecordGoesToSlotZeroOfAPageOfTheTable) {
  PageItemID rid = Insert(1);
  EXPECT_EQ(rid.page_item_no, 0);
  pm_->ApplyChanges(kSession);
  PageUse page = PageUse::Get(*pm_, kSession, rid.page_no, 10);
  EXPECT_EQ(page->GetObjectID(), kTableID);
  EXPECT_EQ(page->Data()[0], 0x01);
  int32_t stored_id = LoadLE<int32_t>(page->Data() + (rm_->MaxRecordsOnPage() + 7) / 8 +
                                      fm_->GetFieldDefs().Field(0)->DiskOffset());
  EXPECT_EQ(stored_id, 1);
}

TEST_P(DiskRecordManagerTest, DeleteUpdateAndSlotReuse) {
  const int32_t per_page = rm_->MaxRecordsOnPage();
  std::vector<PageItemID> ids;
  for (int32_t i = 0; i < 3 * per_page; ++i) ids.push_back(Insert(i));
  pm_->ApplyChanges(kSession);
  // Empty the middle page and one slot of the first.
  for (int32_t i = per_page; i < 2 * per_page; ++i)
    ASSERT_TRUE(rm_->DeleteRecord(kSession, ids[i]));
  ASSERT_TRUE(rm_->DeleteRecord(kSession, ids[2]));
  EXPECT_FALSE(rm_->DeleteRecord(kSession, ids[2]));
  EXPECT_FALSE(rm_->UpdateRecord(kSession, Row(2, Name(2)).data(), ids[2]));
  ASSERT_TRUE(rm_->UpdateRecord(kSession, Row(1, "changed").data(), ids[1]));
  renamed_[1] = "changed";
  pm_->ApplyChanges(kSession);
  EXPECT_EQ(rm_->RecordCount(), 2 * per_page - 1);

  std::vector<uint8_t> mem(static_cast<size_t>(fm_->MemoryRecordSize()));
  NavigationInfo info;
  info.record_buffer = mem.data();
  info.record_id = ids[1];
  rm_->GetRecordBuffer(kSession, info);
  ASSERT_EQ(info.get_record_result, GetRecordResult::OK);
  EXPECT_EQ(NameOf(mem), "changed");
  // The deleted record is gone; its neighbours skip it, and skip the emptied page.
  info.record_id = ids[2];
  rm_->GetRecordBuffer(kSession, info);
  EXPECT_EQ(info.get_record_result, GetRecordResult::Error);
  info.record_id = ids[per_page - 1];
  info.get_record_mode = GetRecordMode::Next;
  rm_->GetRecordBuffer(kSession, info);
  ASSERT_EQ(info.get_record_result, GetRecordResult::OK);
  EXPECT_EQ(info.record_id, ids[2 * per_page]);
  info.get_record_mode = GetRecordMode::Prior;
  rm_->GetRecordBuffer(kSession, info);
  EXPECT_EQ(info.record_id, ids[per_page - 1]);

  // The freed slot is the first taken again; the emptied page no longer counts for records.
  EXPECT_EQ(Insert(100), ids[2]);
  int32_t listed = 0;
  int32_t page_no = -1;
  for (bool ok = rm_->RecordPageIndex().GetFirstRecordPage(kSession, &page_no); ok;
       ok = rm_->RecordPageIndex().GetNextRecordPage(kSession, page_no, &page_no)) {
    EXPECT_NE(page_no, ids[per_page].page_no);
    ++listed;
  }
  EXPECT_EQ(listed, 2);
  pm_->ApplyChanges(kSession);
  Reopen(2 * per_page);
  EXPECT_EQ(Scan(true).size(), static_cast<size_t>(2 * per_page));
}

TEST_P(DiskRecordManagerTest, NavigationAtTheEnds) {
  std::vector<uint8_t> mem(static_cast<size_t>(fm_->MemoryRecordSize()));
  NavigationInfo info;
  info.record_buffer = mem.data();
  info.first_position = true;
  info.get_record_mode = GetRecordMode::Next;
  rm_->GetRecordBuffer(kSession, info);
  EXPECT_EQ(info.get_record_result, GetRecordResult::Eof);  // no records at all
  Insert(5);
  Insert(6);
  struct Case {
    bool first;
    GetRecordMode mode;
    GetRecordResult result;
    int32_t id;
  } cases[] = {
      {true, GetRecordMode::Next, GetRecordResult::OK, 5},
      {true, GetRecordMode::Prior, GetRecordResult::Bof, 0},
      {true, GetRecordMode::Current, GetRecordResult::Error, 0},
      {false, GetRecordMode::Prior, GetRecordResult::OK, 6},
      {false, GetRecordMode::Next, GetRecordResult::Eof, 0},
      {false, GetRecordMode::Current, GetRecordResult::Error, 0},
  };
  for (const Case& c : cases) {
    NavigationInfo at;
    at.record_buffer = mem.data();
    at.first_position = c.first;
    at.last_position = !c.first;
    at.get_record_mode = c.mode;
    rm_->GetRecordBuffer(kSession, at);
    EXPECT_EQ(at.get_record_result, c.result) << c.first << int(c.mode);
    if (c.result == GetRecordResult::OK) {
      EXPECT_EQ(IdOf(mem), c.id);
      EXPECT_FALSE(at.first_position || at.last_position);
    }
  }
  // A record address on a page that is no record page of this table.
  info = NavigationInfo();
  info.record_buffer = mem.data();
  info.record_id = PageItemID{rm_->RecordPageIndex().RootPageNo(), 0};
  info.get_record_mode = GetRecordMode::Current;
  rm_->GetRecordBuffer(kSession, info);
  EXPECT_EQ(info.get_record_result, GetRecordResult::Error);
  info.get_record_mode = GetRecordMode::Next;
  rm_->GetRecordBuffer(kSession, info);
  EXPECT_EQ(info.get_record_result, GetRecordResult::Eof);
  info.get_record_mode = GetRecordMode::Prior;
  rm_->GetRecordBuffer(kSession, info);
  ASSERT_EQ(info.get_record_result, GetRecordResult::OK);
  EXPECT_EQ(IdOf(mem), 6);
}

// A record address on a page the file no longer holds, because another handle cut the file's
// unused end after this one last read the header: no record there, and no read error either.
TEST_P(DiskRecordManagerTest, AddressBeyondAFileAnotherHandleCutHasNoRecord) {
  CloseFile();
  pm_ = std::make_unique<DiskPageManager>();
  bool read_only = false, repair = false;
  pm_->OpenDatabase(path_, Pw(), &read_only, &repair, false, true);
  MakeManager(root_);
  Insert(1);
  pm_->ApplyChanges(kSession);
  pm_->SetCacheCapacity(0);  // every page is read from the file again
  const int32_t count = pm_->GetPageCount();
  const int32_t unused = count - 1;  // the end of the last extent, which no page uses yet
  ASSERT_GT(unused, pm_->GetDBHeader().last_used_page_no);
  {
    DiskPageManager other;
    other.OpenDatabase(path_, Pw(), &read_only, &repair, false, true);
    other.TruncateDatabase();
    ASSERT_LE(other.GetPageCount(), unused);
    other.CloseDatabase();
  }
  std::vector<uint8_t> mem(static_cast<size_t>(fm_->MemoryRecordSize()));
  for (const auto& [mode, result] : {std::pair{GetRecordMode::Current, GetRecordResult::Error},
                                     std::pair{GetRecordMode::Next, GetRecordResult::Eof}}) {
    NavigationInfo info;
    info.record_buffer = mem.data();
    info.record_id = PageItemID{unused, 0};
    info.get_record_mode = mode;
    EXPECT_EQ(CodeOf([&] { rm_->GetRecordBuffer(kSession, info); }), 0);
    EXPECT_EQ(info.get_record_result, result);
  }
  EXPECT_EQ(Scan(true), std::vector<int32_t>{1});
}

TEST_P(DiskRecordManagerTest, StateOnlyGrowsEvenWhenEmptied) {
  PageItemID rid = Insert(1);
  std::vector<int64_t> states{rm_->TableState()};
  rm_->UpdateRecord(kSession, Row(1, "x").data(), rid);
  states.push_back(rm_->TableState());
  rm_->DeleteRecord(kSession, rid);
  states.push_back(rm_->TableState());
  Insert(2);
  pm_->ApplyChanges(kSession);
  states.push_back(rm_->TableState());
  rm_->Empty(kSession);
  pm_->ApplyChanges(kSession);
  states.push_back(rm_->TableState());
  EXPECT_EQ(rm_->RecordCount(), 0);
  for (size_t i = 1; i < states.size(); ++i) EXPECT_GT(states[i], states[i - 1]) << i;
  // The emptied table starts again with fresh pages.
  EXPECT_EQ(Scan(true), std::vector<int32_t>{});
  PageItemID three = Insert(3);
  EXPECT_EQ(Scan(true), std::vector<int32_t>{3});
  // A refused change takes no state.
  int64_t before = rm_->TableState();
  EXPECT_FALSE(rm_->DeleteRecord(kSession, PageItemID{three.page_no, 1}));
  EXPECT_FALSE(rm_->UpdateRecord(kSession, Row(4, "y").data(), PageItemID{three.page_no, 2}));
  EXPECT_EQ(rm_->TableState(), before);
}

TEST_P(DiskRecordManagerTest, RecordTooLargeForThePage) {
  MakeFields(4100);
  EXPECT_EQ(CodeOf([&] { MakeManager(-1); }), 20174);
}

TEST_P(DiskRecordManagerTest, FailedCommitKeepsWhatWasCommitted) {
  const int32_t committed = 40;
  for (int32_t i = 0; i < committed; ++i) Insert(i);
  pm_->ApplyChanges(kSession);
  CloseFile();
  const std::vector<uint8_t> before = testing::ReadAll(path_);
  const int32_t committed_root = root_;
  const int64_t committed_state = state_;
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 200);
    SCOPED_TRACE(nth);
    testing::WriteAll(path_, before);
    root_ = committed_root;
    state_ = committed_state;
    ASSERT_FALSE(OpenFile(committed));
    for (int32_t i = 0; i < 30; ++i) Insert(1000 + i);
    bool failed = false;
    {
      testing::WriteFailures failures(pm_->GetDatabaseFile());
      failures.FailNth(nth);
      failed = CodeOf([&] { pm_->ApplyChanges(kSession); }) != 0;
    }
    if (!failed) {
      Reopen(committed + 30);
      EXPECT_EQ(Scan(true).size(), static_cast<size_t>(committed + 30));
      break;
    }
    pm_->CancelChanges(kSession);
    CloseFile();
    bool repair = OpenFile(committed);
    if (repair) {
      // Pages of the broken commit reached the file: the open says so, and rebuilding the
      // directory finds every committed row in its slot; new rows only took free slots.
      rm_->RebuildRecordPageIndex(kSession, "ROWS");
      std::vector<int32_t> found = Scan(true);
      std::vector<int32_t> kept;
      for (int32_t id : found) {
        if (id < committed) kept.push_back(id);
      }
      EXPECT_EQ(kept, Range(0, committed)) << "failing write " << nth;
    } else {
      EXPECT_EQ(Scan(true), Range(0, committed)) << "failing write " << nth;
    }
    // Nothing stays locked: the reopened file takes a commit.
    Insert(2000);
    EXPECT_EQ(CodeOf([&] { pm_->ApplyChanges(kSession); }), 0) << "failing write " << nth;
    CloseFile();
  }
}

TEST_P(DiskRecordManagerTest, APageInUseByAnotherSessionIsNeverFreed) {
  PageItemID only = Insert(1);
  pm_->ApplyChanges(kSession);
  const int32_t other = kSession + 1;
  {
    PageUse held = PageUse::Get(*pm_, other, only.page_no, 10);
    const int64_t state = rm_->TableState();
    // Emptying the page would free it under the other session's feet: refused, nothing changed.
    EXPECT_EQ(CodeOf([&] { rm_->DeleteRecord(kSession, only); }), 20090);
    EXPECT_EQ(rm_->RecordCount(), 1);
    EXPECT_EQ(rm_->TableState(), state);
    EXPECT_FALSE(pm_->HasChanges(kSession));
    EXPECT_EQ(held->Data()[0], 0x01);
  }
  // Once released, the page goes with its last record.
  ASSERT_TRUE(rm_->DeleteRecord(kSession, only));
  pm_->ApplyChanges(kSession);
  EXPECT_EQ(rm_->LastRecordPageNo(kSession), -1);
  EXPECT_EQ(Scan(true), std::vector<int32_t>{});
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, DiskRecordManagerTest,
                         ::testing::Values(Password{},
                                           Password{"secret", CryptoAlgorithm::Rijndael_128}),
                         [](const auto& info) {
                           return info.param.password.empty() ? "Plain" : "Encrypted";
                         });

}  // namespace
}  // namespace vov
