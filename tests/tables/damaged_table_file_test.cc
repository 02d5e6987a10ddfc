// Damaged table files: a metadata or most-updated file with a damaged size in its header is
// refused before a buffer of the claimed size is allocated, and a record page whose header is
// not one of the table's makes every read that meets it raise the page error naming the page
// and the table, never end the table early.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/engine/constraint_def.h"
#include "db/engine/cursor_session.h"
#include "db/engine/index_def.h"
#include "db/engine/local_cursor.h"
#include "db/engine/variant.h"
#include "db/platform/byte_io.h"
#include "db/tables/disk_database_data.h"
#include "db/tables/disk_record_manager.h"
#include "db/tables/disk_table_data.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/memory/support/memory_fixture.h"
#include "tests/support/exception_code.h"
#include "tests/support/peak_memory.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

using testing::TestCursor;

TEST(DamagedTableFileTest, ClaimedSizesOfTheTablesFilesAreCheckedBeforeAllocating) {
  struct Case {
    const char* name;
    bool metadata;  // else the most-updated file
    int32_t at;     // header field: 1 stored size, 5 content size
    int32_t value;
    int algorithm = -1;  // put into the header's algorithm byte when not -1
  };
  const Case cases[] = {
      {"most-updated content of 1.9 GB", false, 5, 0x73736F6C},
      {"most-updated stored and content size of 1 GB", false, 1, 0x40000000},
      {"metadata content of 1.9 GB", true, 5, 0x73736F6C},
      {"metadata stored size beyond the file", true, 1, 0x00100000},
      // As much as a bzip2 stream of the stored size could give at most (value 0), but not
      // what these bytes give.
      {"metadata said to be bzip2 of the most it could hold", true, 5, 0,
       static_cast<int>(CompressionAlgorithm::BZIP)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.File("damaged.vov");
    FieldDefs fields;
    FieldDef* id = fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(AdvancedFieldType::Integer, 0);
    fields.RecalcFieldOffsets();
    int32_t file_page = -1;
    int64_t page_offset = 0;
    {
      DiskDatabaseData(path, DiskDatabaseSettings()).CreateDatabase();
      DiskDatabaseData db(path, DiskDatabaseSettings());
      const int32_t session = db.ConnectSession(true, false);
      TestCursor creator("LISTA", fields.GetMemoryRecordBufferSize());
      creator.session_id = session;
      static_cast<DiskTableData&>(db.FindOrCreateTableData(creator))
          .CreateTable(&creator, fields, IndexDefs(), ConstraintDefs());
      int32_t table_id, metadata, most_updated, locks;
      db.OpenTable("LISTA", &table_id, &metadata, &most_updated, &locks);
      file_page = c.metadata ? metadata : most_updated;
      page_offset = db.PageManager().GetPageOffset(file_page);
      db.DisconnectSession(session);
    }
    int32_t v = c.value;
    if (v == 0) {
      const std::vector<uint8_t> file = testing::ReadAll(path);
      const int64_t stored = LoadLE<int32_t>(&file[page_offset + kDiskPageHeaderSize + 1]);
      // Each 21 bytes of a bzip2 stream can give up to 900,000 / 5 runs of 259 bytes.
      v = static_cast<int32_t>(std::min<int64_t>((stored + 20) / 21 * 46620000, INT32_MAX));
    }
    std::vector<uint8_t> bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                               static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    testing::PatchBytes(path, page_offset + kDiskPageHeaderSize + c.at, bytes);
    if (c.at == 1) testing::PatchBytes(path, page_offset + kDiskPageHeaderSize + 5, bytes);
    if (c.algorithm != -1) {
      testing::PatchBytes(path, page_offset + kDiskPageHeaderSize + 9,
                          {static_cast<uint8_t>(c.algorithm)});
    }

    DiskDatabaseData db(path, DiskDatabaseSettings());
    const int32_t session = db.ConnectSession(true, false);
    TestCursor cursor("LISTA", fields.GetMemoryRecordBufferSize());
    cursor.session_id = session;
    auto& table = static_cast<DiskTableData&>(db.FindOrCreateTableData(cursor));
    const int64_t before = testing::PeakResidentKiB(true);
    EXPECT_EQ(CodeOf([&] { table.OpenTable(cursor); }), 20189);
    EXPECT_LT(testing::PeakResidentKiB(false) - before, 16 * 1024) << "KiB more at the peak";
    db.DisconnectSession(session);
  }
}

// The engine session of the cursors below: a connection of the database object.
class ConnectionSession : public CursorSession {
 public:
  explicit ConnectionSession(int32_t id) : id_(id) {}
  int32_t SessionID() const override { return id_; }
  bool InTransaction() const override { return false; }
  bool IsMultiUser() const override { return true; }
  void SetSequenceValue(int32_t object_id, int64_t value) override { values_[object_id] = value; }
  bool GetSequenceValue(int32_t object_id, int64_t* value) const override {
    auto it = values_.find(object_id);
    if (it == values_.end()) return false;
    *value = it->second;
    return true;
  }
  void RemoveSequenceValue(int32_t object_id) override { values_.erase(object_id); }

 private:
  int32_t id_;
  std::map<int32_t, int64_t> values_;
};

// Tables LISTA (60 rows over four record pages) and OTHER (20 rows), each ID Integer and NAME
// String(200) with an index BY_ID; the second record page of LISTA is then damaged.
class DamagedRecordPageTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 60;

  void SetUp() override {
    path_ = dir_.File("damaged pages.vov");
    DiskDatabaseSettings settings;
    settings.max_session_count = 4;
    DiskDatabaseData(path_, settings).CreateDatabase();
    FieldDef* id = fields_.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(AdvancedFieldType::Integer, 0);
    FieldDef* name = fields_.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(AdvancedFieldType::String, 200);
    fields_.RecalcFieldOffsets();
    IndexDef* by_id = indexes_.AddCreated();
    by_id->SetName("BY_ID");
    by_id->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
    DiskDatabaseData db(path_, DiskDatabaseSettings());
    ConnectionSession session(db.ConnectSession(true, false));
    for (const char* table : {"LISTA", "OTHER"}) {
      LocalCursor cursor(db, session, table);
      cursor.SetDesignMode(true);
      cursor.OpenTableByFieldDefs(&fields_, &indexes_, nullptr);
      for (int i = 1; i <= (std::string(table) == "LISTA" ? kRows : 20); ++i) {
        cursor.InternalInsert();
        Variant id_value;
        id_value.SetAsInteger(i);
        cursor.SetFieldValue(id_value, 0, true);
        Variant name_value;
        name_value.SetAsAnsiString(std::string(table) + " row " + std::to_string(i));
        cursor.SetFieldValue(name_value, 1, true);
        cursor.InternalPost(true);
        ASSERT_EQ(cursor.ErrorCode(), 0) << cursor.ErrorMessage();
      }
      auto& records = dynamic_cast<DiskRecordManager&>(*cursor.GetTableData()->RecordManager());
      std::vector<int32_t>& pages = record_pages_[table];
      int32_t page_no = -1;
      for (bool ok = records.RecordPageIndex().GetFirstRecordPage(session.SessionID(), &page_no);
           ok; ok = records.RecordPageIndex().GetNextRecordPage(session.SessionID(), page_no,
                                                                &page_no)) {
        pages.push_back(page_no);
      }
      for (int32_t page : pages) page_offsets_[page] = db.PageManager().GetPageOffset(page);
      page_size_ = db.PageManager().PageSize();
      cursor.CloseTable();
    }
    db.DisconnectSession(session.SessionID());
    ASSERT_EQ(record_pages_["LISTA"].size(), 4u);
  }

  testing::TempDir dir_;
  std::string path_;
  FieldDefs fields_;
  IndexDefs indexes_;
  std::map<std::string, std::vector<int32_t>> record_pages_;
  std::map<int32_t, int64_t> page_offsets_;
  int32_t page_size_ = 0;
};

TEST_F(DamagedRecordPageTest, EveryReadThatMeetsThePageRaisesThePageError) {
  // Reads of the whole table answer how many rows they gave before ending without an error.
  using Read = std::function<int64_t(LocalCursor&)>;
  auto forwards = [](LocalCursor& c) {
    int64_t rows = 0;
    c.InternalFirst();
    while (c.GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) ++rows;
    return rows;
  };
  auto backwards = [](LocalCursor& c) {
    int64_t rows = 0;
    c.InternalLast();
    while (c.GetRecordBuffer(GetRecordMode::Prior) == GetRecordResult::OK) ++rows;
    return rows;
  };
  // ID 30 lies on the damaged page, the second of four.
  const std::vector<std::pair<const char*, Read>> reads = {
      {"physical order", forwards},
      {"physical order backwards", backwards},
      {"index order",
       [&](LocalCursor& c) {
         c.SetIndexName("BY_ID");
         return forwards(c);
       }},
      {"index order backwards",
       [&](LocalCursor& c) {
         c.SetIndexName("BY_ID");
         return backwards(c);
       }},
      {"key search",
       [](LocalCursor& c) -> int64_t {
         c.SetIndexName("BY_ID");
         Variant key;
         key.SetAsInteger(30);
         c.InternalInitKeyBuffer(c.KeyBuffer());
         c.SetFieldValue(key, 0, true, c.KeyBuffer());
         c.SetKeyFieldCount(1);
         if (!c.FindKey(SearchCondition::Equal)) return 0;
         return c.GetRecordBuffer(GetRecordMode::Current) == GetRecordResult::OK ? kRows : 0;
       }},
      {"record number",
       [](LocalCursor& c) -> int64_t {
         c.SetRecNo(30);
         return c.GetRecordBuffer(GetRecordMode::Current) == GetRecordResult::OK ? kRows : 0;
       }},
      {"count under a filter",
       [](LocalCursor& c) {
         c.SetFilterRecord([](const uint8_t*) { return true; });
         return c.GetRecordCount();
       }},
  };
  const int32_t damaged = record_pages_["LISTA"][1];
  const std::vector<uint8_t> original = testing::ReadAll(path_);
  const int64_t at = page_offsets_[damaged];
  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  const Damage damages[] = {
      {"page zeroed", [&] { testing::PatchBytes(path_, at, std::vector<uint8_t>(page_size_, 0)); }},
      {"page of another table planted",
       [&] {
         const int64_t from = page_offsets_[record_pages_["OTHER"][0]];
         testing::PatchBytes(
             path_, at,
             std::vector<uint8_t>(original.begin() + from, original.begin() + from + page_size_));
       }},
      {"page type byte changed", [&] { testing::PatchBytes(path_, at + 8, {11}); }},
      // The header is sound, but eight of the page's records are gone from its occupancy bits:
      // the reads that walk pages notice; those that go straight to a record may not.
      {"occupancy bits cleared", [&] { testing::PatchBytes(path_, at + 40, {0}); }},
  };
  for (const Damage& damage : damages) {
    damage.apply();
    for (const auto& [name, read] : reads) {
      const bool walks =
          std::string(name).find("physical") == 0 || std::string(name) == "count under a filter";
      if (std::string(damage.name) == "occupancy bits cleared" && !walks) continue;
      SCOPED_TRACE(std::string(damage.name) + ", " + name);
      DiskDatabaseData db(path_, DiskDatabaseSettings());
      ConnectionSession session(db.ConnectSession(true, false));
      {
        LocalCursor cursor(db, session, "LISTA");
        cursor.OpenTableByFieldDefs();
        try {
          const int64_t rows = read(cursor);
          ADD_FAILURE() << "the read ended without an error after " << rows << " rows";
        } catch (const Exception& e) {
          EXPECT_EQ(e.NativeError(), 20153) << e.what();
          const std::string message = e.what();
          EXPECT_NE(message.find("Page No: " + std::to_string(damaged)), std::string::npos)
              << message;
          EXPECT_NE(message.find("'LISTA'"), std::string::npos) << message;
        }
        cursor.CloseTable();
      }
      db.DisconnectSession(session.SessionID());
    }
    testing::PatchBytes(path_, 0, original);
  }
}

}  // namespace
}  // namespace vov
