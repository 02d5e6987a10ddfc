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
#include "db/engine/local_blob_stream.h"
#include "db/engine/local_cursor.h"
#include "db/engine/variant.h"
#include "db/index/btree_index.h"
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

// Each case builds its own one-table database, patches a size field in the header of the table's
// metadata or most-updated page, then reopens the file. Opening the table must raise 20189, and
// the resident peak must grow by less than 16 MiB while it does. A buffer of the claimed size
// would break that bound, so the test shows the size is checked before any allocation.
TEST(DamagedTableFileTest, ClaimedSizesOfTheTablesFilesAreCheckedBeforeAllocating) {
  struct Case {
    const char* name;
    bool metadata;  // else the most-updated file
    int32_t at;     // header field: 1 stored size, 5 content size
    int32_t value;
    // The default lets the four-field cases leave the algorithm out; -1 keeps the algorithm byte
    // untouched.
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
  // A new TempDir per case means each case patches a freshly created file, never the previous
  // case's damage.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.File("damaged.vov");
    FieldDefs fields;
    FieldDef* id = fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(AdvancedFieldType::Integer, 0);
    fields.RecalcFieldOffsets();
    // Both are filled inside the block below, before the database object that found them is
    // closed.
    int32_t file_page = -1;
    int64_t page_offset = 0;
    {
      // Creates the file on a temporary object, then opens it again. The block ends before any
      // patching, so the bytes are changed only after `db` has been destroyed.
      DiskDatabaseData(path, DiskDatabaseSettings()).CreateDatabase();
      DiskDatabaseData db(path, DiskDatabaseSettings());
      const int32_t session = db.ConnectSession(true, false);
      TestCursor creator("LISTA", fields.GetMemoryRecordBufferSize());
      creator.session_id = session;
      // FindOrCreateTableData answers a base reference; this database is a disk one, hence the
      // cast to call CreateTable.
      static_cast<DiskTableData&>(db.FindOrCreateTableData(creator))
          .CreateTable(&creator, fields, IndexDefs(), ConstraintDefs());
      int32_t table_id, metadata, most_updated, locks;
      // Answers the page numbers of the table's files; only the metadata or most-updated page is
      // kept, as the case asks.
      db.OpenTable("LISTA", &table_id, &metadata, &most_updated, &locks);
      file_page = c.metadata ? metadata : most_updated;
      // The page's byte offset in the file; every patch below is relative to it plus
      // kDiskPageHeaderSize.
      page_offset = db.PageManager().GetPageOffset(file_page);
      db.DisconnectSession(session);
    }
    int32_t v = c.value;
    // A value of 0 asks for the largest content a bzip2 stream of the stored size could give. For
    // example, a stored size of 100 gives (100 + 20) / 21 = 5 groups and 5 * 46,620,000 =
    // 233,100,000 bytes, capped at INT32_MAX.
    if (v == 0) {
      const std::vector<uint8_t> file = testing::ReadAll(path);
      // The stored size is read from the file as it was written, before any patch.
      const int64_t stored = LoadLE<int32_t>(&file[page_offset + kDiskPageHeaderSize + 1]);
      // Each 21 bytes of a bzip2 stream can give up to 900,000 / 5 runs of 259 bytes.
      v = static_cast<int32_t>(std::min<int64_t>((stored + 20) / 21 * 46620000, INT32_MAX));
    }
    // The value is encoded low byte first, the same order LoadLE reads.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                               static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    testing::PatchBytes(path, page_offset + kDiskPageHeaderSize + c.at, bytes);
    // When the stored size is patched, the content size gets the same value too, so both fields
    // claim it.
    if (c.at == 1) testing::PatchBytes(path, page_offset + kDiskPageHeaderSize + 5, bytes);
    // Written after the size patches, so the algorithm byte sits beside the sizes it now
    // describes.
    if (c.algorithm != -1) {
      testing::PatchBytes(path, page_offset + kDiskPageHeaderSize + 9,
                          {static_cast<uint8_t>(c.algorithm)});
    }

    // The damaged file is opened by a fresh database object and session; OpenTable on the table is
    // what must refuse.
    DiskDatabaseData db(path, DiskDatabaseSettings());
    const int32_t session = db.ConnectSession(true, false);
    TestCursor cursor("LISTA", fields.GetMemoryRecordBufferSize());
    cursor.session_id = session;
    auto& table = static_cast<DiskTableData&>(db.FindOrCreateTableData(cursor));
    // The peak is reset just before the open, so the difference measures only what opening the
    // table allocated.
    const int64_t before = testing::PeakResidentKiB(true);
    EXPECT_EQ(CodeOf([&] { table.OpenTable(cursor); }), 20189);
    // 16 * 1024 KiB is 16 MiB, far below the 1 GB and more that the damaged headers claim.
    EXPECT_LT(testing::PeakResidentKiB(false) - before, 16 * 1024) << "KiB more at the peak";
    db.DisconnectSession(session);
  }
}

// The engine session of the cursors below: a connection of the database object.
class ConnectionSession : public CursorSession {
 public:
  // The id is the one ConnectSession answered; the cursors report it as their session.
  explicit ConnectionSession(int32_t id) : id_(id) {}
  int32_t SessionID() const override { return id_; }
  // The cursors see a multi-user session that is never inside a transaction.
  bool InTransaction() const override { return false; }
  bool IsMultiUser() const override { return true; }
  // Sequence values are kept per object id; a second set for the same id overwrites the first.
  void SetSequenceValue(int32_t object_id, int64_t value) override { values_[object_id] = value; }
  // Answers false and leaves `*value` untouched when no value was set for the id.
  bool GetSequenceValue(int32_t object_id, int64_t* value) const override {
    auto it = values_.find(object_id);
    if (it == values_.end()) return false;
    *value = it->second;
    return true;
  }
  // Erasing an id that was never set changes nothing.
  void RemoveSequenceValue(int32_t object_id) override { values_.erase(object_id); }

 private:
  int32_t id_;
  std::map<int32_t, int64_t> values_;
};

// Tables LISTA (60 rows over four record pages) and OTHER (20 rows), each ID Integer, NAME
// String(200), NOTE Blob (a small value in every row) and PIC Blob (a large value over three
// pages in row 30 of LISTA and row 1 of OTHER), with an index BY_ID; one page of LISTA is then
// damaged.
class DamagedRecordPageTest : public ::testing::Test {
 protected:
  // LISTA's row count, and what each whole-table read must answer on the sound table.
  static constexpr int kRows = 60;
  // The LISTA row whose PIC holds the large value; row 30 is also the row the key search and
  // record-number reads reach.
  static constexpr int kLargeRow = 30;
  // Field numbers follow the order the fields are added in SetUp: ID 0, NAME 1, NOTE 2, PIC 3.
  static constexpr int32_t kNote = 2;
  static constexpr int32_t kPic = 3;

  // Appends numbered pieces until the value reaches at least 10,000 bytes. The value depends only
  // on the table name, so tests can rebuild it to compare.
  static std::string LargeValue(const std::string& table) {
    std::string value;
    for (int i = 0; value.size() < 10000; ++i) value += table + " picture " + std::to_string(i);
    return value;
  }

  // The first argument asks for the stream of the record being inserted. The stream is closed
  // right after writing, before the record is posted.
  static void WriteBlob(LocalCursor& cursor, int32_t field_no, const std::string& value) {
    cursor.InternalCreateBlobStream(true, false, field_no, BLOBOpenMode::Write)
        ->Write(value.data(), static_cast<int64_t>(value.size()));
    cursor.InternalCloseBLOB(field_no);
  }

  // The field's bytes in the current record buffer hold the BLOB's PageItemID; its page_no is the
  // page the tests damage.
  static PageItemID ReferenceOf(LocalCursor& cursor, int32_t field_no) {
    return PageItemID::Load(cursor.CurrentRecordBuffer() +
                            cursor.GetFieldDefs().Field(field_no)->MemoryOffset());
  }

  // The file is created once and shared by every test in this fixture. Tests restore it from a
  // snapshot after each damage.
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
    for (const char* blob : {"NOTE", "PIC"}) {
      FieldDef* field = fields_.AddCreated();
      field->SetName(blob);
      field->SetFieldDefDataType(AdvancedFieldType::Blob, 0);
    }
    fields_.RecalcFieldOffsets();
    IndexDef* by_id = indexes_.AddCreated();
    by_id->SetName("BY_ID");
    by_id->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
    DiskDatabaseData db(path_, DiskDatabaseSettings());
    // One session serves both tables and is disconnected after both are built.
    ConnectionSession session(db.ConnectSession(true, false));
    for (const char* table : {"LISTA", "OTHER"}) {
      LocalCursor cursor(db, session, table);
      cursor.SetDesignMode(true);
      cursor.OpenTableByFieldDefs(&fields_, &indexes_, nullptr);
      // LISTA gets kRows rows, OTHER gets 20.
      for (int i = 1; i <= (std::string(table) == "LISTA" ? kRows : 20); ++i) {
        cursor.InternalInsert();
        Variant id_value;
        id_value.SetAsInteger(i);
        cursor.SetFieldValue(id_value, 0, true);
        Variant name_value;
        name_value.SetAsAnsiString(std::string(table) + " row " + std::to_string(i));
        cursor.SetFieldValue(name_value, 1, true);
        WriteBlob(cursor, kNote, std::string(table) + " note " + std::to_string(i));
        // The large PIC goes only into row kLargeRow of LISTA and row 1 of OTHER; other rows leave
        // PIC unwritten.
        const bool large = i == (std::string(table) == "LISTA" ? kLargeRow : 1);
        if (large) WriteBlob(cursor, kPic, LargeValue(table));
        // After the post, the current record is read back so the buffer holds the BLOB references
        // that ReferenceOf reads.
        cursor.InternalPost(true);
        ASSERT_EQ(cursor.ErrorCode(), 0) << cursor.ErrorMessage();
        ASSERT_EQ(cursor.GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
        // In LISTA only row 30 is kept. In OTHER every row overwrites the entry, so row 20's NOTE
        // page remains.
        if (i == kLargeRow || std::string(table) == "OTHER") {
          small_blob_pages_[table] = ReferenceOf(cursor, kNote).page_no;
        }
        if (large) large_blob_pages_[table] = ReferenceOf(cursor, kPic).page_no;
      }
      // The record page index lists the table's record pages; the loop below walks it from first
      // to last.
      auto& records = dynamic_cast<DiskRecordManager&>(*cursor.GetTableData()->RecordManager());
      std::vector<int32_t>& pages = record_pages_[table];
      int32_t page_no = -1;
      // Starts with the first record page, then asks for the one after the current `page_no` until
      // none is left.
      for (bool ok = records.RecordPageIndex().GetFirstRecordPage(session.SessionID(), &page_no);
           ok; ok = records.RecordPageIndex().GetNextRecordPage(session.SessionID(), page_no,
                                                                &page_no)) {
        pages.push_back(page_no);
      }
      cursor.SetIndexName("BY_ID");
      // The root of BY_ID's tree, then the root of the record page index.
      index_pages_[table] = {
          dynamic_cast<BTreeIndex&>(
              cursor.GetTableData()->IndexManager()->OpenIndex(cursor.IndexID()))
              .RecordIndex()
              .Tree()
              .RootPageNo(),
          records.RecordPageIndex().RootPageNo()};
      // The two index pages are appended only so the next line records their offsets. The resize
      // afterwards leaves record_pages_ holding record pages alone, so the order of these three
      // lines matters.
      for (int32_t page : index_pages_[table]) pages.push_back(page);
      for (int32_t page : pages) page_offsets_[page] = db.PageManager().GetPageOffset(page);
      pages.resize(pages.size() - 2);
      // BLOB pages are not record pages, so their offsets are added separately.
      for (int32_t page : {small_blob_pages_[table], large_blob_pages_[table]}) {
        page_offsets_[page] = db.PageManager().GetPageOffset(page);
      }
      page_size_ = db.PageManager().PageSize();
      cursor.CloseTable();
    }
    db.DisconnectSession(session.SessionID());
    // The tests damage record_pages_["LISTA"][1], so they need exactly four record pages.
    ASSERT_EQ(record_pages_["LISTA"].size(), 4u);
  }

  // Reads of the whole table, each answering how many rows it gave before ending without an
  // error (kRows when whole). ID 30 lies on the second of LISTA's four record pages.
  using Read = std::function<int64_t(LocalCursor&)>;
  // Single-row lookups answer kRows when they find their row, so every read answers kRows on the
  // sound table.
  static std::vector<std::pair<const char*, Read>> WholeTableReads() {
    auto forwards = [](LocalCursor& c) {
      int64_t rows = 0;
      // InternalFirst positions before the first record; each Next that answers OK counts one row.
      c.InternalFirst();
      while (c.GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) ++rows;
      return rows;
    };
    auto backwards = [](LocalCursor& c) {
      int64_t rows = 0;
      // Mirrors `forwards` from the other end, stepping with Prior.
      c.InternalLast();
      while (c.GetRecordBuffer(GetRecordMode::Prior) == GetRecordResult::OK) ++rows;
      return rows;
    };
    // Switches to BY_ID and writes `id` into field 0 of the freshly initialised key buffer.
    auto set_key = [](LocalCursor& c, int32_t id) {
      c.SetIndexName("BY_ID");
      Variant key;
      key.SetAsInteger(id);
      c.InternalInitKeyBuffer(c.KeyBuffer());
      c.SetFieldValue(key, 0, true, c.KeyBuffer());
    };
    return {
        {"physical order", forwards},
        {"physical order backwards", backwards},
        {"index order",
         [=](LocalCursor& c) {
           // Forwards the same way, but in BY_ID order instead of physical order.
           c.SetIndexName("BY_ID");
           return forwards(c);
         }},
        {"index order backwards",
         [=](LocalCursor& c) {
           c.SetIndexName("BY_ID");
           return backwards(c);
         }},
        {"key search",
         [=](LocalCursor& c) -> int64_t {
           // Goes straight to ID 30 through the index. A miss answers 0, a hit kRows, since only
           // the one row is read.
           set_key(c, 30);
           c.SetKeyFieldCount(1);
           if (!c.FindKey(SearchCondition::Equal)) return 0;
           return c.GetRecordBuffer(GetRecordMode::Current) == GetRecordResult::OK ? kRows : 0;
         }},
        {"record number",
         [](LocalCursor& c) -> int64_t {
           // Positions by record number 30, then reads that record.
           c.SetRecNo(30);
           return c.GetRecordBuffer(GetRecordMode::Current) == GetRecordResult::OK ? kRows : 0;
         }},
        {"count under a filter",
         [](LocalCursor& c) {
           // The filter accepts every record, so the count has to visit each record instead of
           // taking a stored total.
           c.SetFilterRecord([](const uint8_t*) { return true; });
           return c.GetRecordCount();
         }},
        {"count of a key range",
         [=](LocalCursor& c) {
           // Both range bounds are the same key buffer holding ID 1; the count walks that range
           // through BY_ID.
           set_key(c, 1);
           c.ApplyRange(c.KeyBuffer(), c.KeyBuffer(), 1, 0, false, false);
           return c.GetRecordCount();
         }},
    };
  }

  testing::TempDir dir_;
  std::string path_;
  FieldDefs fields_;
  IndexDefs indexes_;
  // Each table's record pages, in the record page index's order.
  std::map<std::string, std::vector<int32_t>> record_pages_;
  // The page of row 30's NOTE in LISTA, of the last NOTE in OTHER; the first page of each PIC.
  std::map<std::string, int32_t> small_blob_pages_;
  // The root page of BY_ID, then that of the record page index (each the tree's only page).
  std::map<std::string, std::vector<int32_t>> index_pages_;
  std::map<std::string, int32_t> large_blob_pages_;
  // Byte offsets of every page recorded in SetUp; the large-value test adds the pages of LISTA's
  // PIC.
  std::map<int32_t, int64_t> page_offsets_;
  int32_t page_size_ = 0;
};

// The damage hits LISTA's second record page, which holds ID 30. Every whole-table read must then
// raise an error naming that page and the table, instead of answering fewer rows.
TEST_F(DamagedRecordPageTest, EveryReadThatMeetsThePageRaisesThePageError) {
  const std::vector<std::pair<const char*, Read>> reads = WholeTableReads();
  {
    DiskDatabaseData db(path_, DiskDatabaseSettings());
    ConnectionSession session(db.ConnectSession(true, false));
    for (const auto& [name, read] : reads) {
      LocalCursor cursor(db, session, "LISTA");
      cursor.OpenTableByFieldDefs();
      // The baseline on the undamaged file: anything other than kRows later comes from the damage.
      EXPECT_EQ(read(cursor), kRows) << name << " of the sound table";
      cursor.CloseTable();
    }
    db.DisconnectSession(session.SessionID());
  }
  const int32_t damaged = record_pages_["LISTA"][1];
  const std::vector<uint8_t> original = testing::ReadAll(path_);
  const int64_t at = page_offsets_[damaged];
  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  // Offset 8 is the page type byte, offset 40 holds occupancy bits; the planted page comes from
  // the snapshot, not from the patched file.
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
      // The header is sound, but eight of the page's records (IDs 19 to 26) are gone from its
      // occupancy bits: the reads that walk pages find fewer records than the table lists there,
      // those in index order meet an entry whose slot is empty. The key search goes straight to
      // ID 30, which is still there.
      {"occupancy bits cleared", [&] { testing::PatchBytes(path_, at + 40, {0}); }},
  };
  // Each damage is applied to the restored sound file, so damages never combine.
  for (const Damage& damage : damages) {
    damage.apply();
    for (const auto& [name, read] : reads) {
      const bool cleared = std::string(damage.name) == "occupancy bits cleared";
      // With the occupancy bits cleared, the key search still finds ID 30 and ends without an
      // error, so it is skipped for that damage.
      if (cleared && std::string(name) == "key search") continue;
      // True for "index order", "index order backwards", "key search" and "count of a key range".
      const bool by_index = std::string(name).find("index") != std::string::npos ||
                            std::string(name).find("key") != std::string::npos;
      SCOPED_TRACE(std::string(damage.name) + ", " + name);
      // Each read opens the patched file anew with its own database object and session.
      DiskDatabaseData db(path_, DiskDatabaseSettings());
      ConnectionSession session(db.ConnectSession(true, false));
      {
        LocalCursor cursor(db, session, "LISTA");
        cursor.OpenTableByFieldDefs();
        try {
          // Any normal return fails the test, whatever row count it gives.
          const int64_t rows = read(cursor);
          ADD_FAILURE() << "the read ended without an error after " << rows << " rows";
        } catch (const Exception& e) {
          // A record missing from its slot is a record error, any other damage a page error.
          EXPECT_EQ(e.NativeError(), cleared && by_index ? 20145 : 20153) << e.what();
          // The message must name both the damaged page number and the table in quotes.
          const std::string message = e.what();
          EXPECT_NE(message.find("Page No: " + std::to_string(damaged)), std::string::npos)
              << message;
          EXPECT_NE(message.find("'LISTA'"), std::string::npos) << message;
        }
        cursor.CloseTable();
      }
      db.DisconnectSession(session.SessionID());
    }
    // Writing the snapshot at offset 0 restores every byte of the file.
    testing::PatchBytes(path_, 0, original);
  }
}

// The same check for the two index pages of LISTA. Each page is the only page of its tree, so
// damaging it damages the whole tree.
TEST_F(DamagedRecordPageTest, EveryReadThatMeetsADamagedIndexPageRaisesThePageError) {
  const std::vector<uint8_t> original = testing::ReadAll(path_);
  struct Target {
    const char* name;
    int32_t page;
    bool by_id;  // else the record page index: the reads that walk the record pages meet it
  };
  const Target targets[] = {
      {"index BY_ID", index_pages_["LISTA"][0], true},
      {"record page index", index_pages_["LISTA"][1], false},
  };
  for (const Target& target : targets) {
    // Offset of the root page recorded in SetUp.
    const int64_t at = page_offsets_[target.page];
    struct Damage {
      const char* name;
      std::function<void()> apply;
    };
    const Damage damages[] = {
        {"page zeroed",
         [&] { testing::PatchBytes(path_, at, std::vector<uint8_t>(page_size_, 0)); }},
        {"page type byte changed", [&] { testing::PatchBytes(path_, at + 8, {10}); }},
        {"record page of another table planted",
         [&] {
           // The bytes come from the snapshot, so this works even after earlier damages.
           const int64_t from = page_offsets_[record_pages_["OTHER"][0]];
           testing::PatchBytes(path_, at,
                               std::vector<uint8_t>(original.begin() + from,
                                                    original.begin() + from + page_size_));
         }},
        // The page header is sound, the B-tree header is not: its key length byte is wrong.
        {"B-tree header damaged",
         [&] { testing::PatchBytes(path_, at + kDiskPageHeaderSize + 12, {0xEE}); }},
    };
    for (const Damage& damage : damages) {
      damage.apply();
      // Each damage gets the same list of reads.
      for (const auto& [name, read] : WholeTableReads()) {
        const std::string read_name = name;
        const bool uses_by_id = read_name.find("index") != std::string::npos ||
                                read_name.find("key") != std::string::npos;
        // Reads whose names start with "physical", the filtered count, and the record-number read
        // walk the record pages.
        const bool walks = read_name.find("physical") == 0 || read_name == "count under a filter" ||
                           read_name == "record number";
        // BY_ID is tested only with reads through that index, and the record page index only with
        // the reads that walk pages; all other reads are skipped.
        if (target.by_id ? !uses_by_id : !walks) continue;
        SCOPED_TRACE(std::string(target.name) + ", " + damage.name + ", " + name);
        DiskDatabaseData db(path_, DiskDatabaseSettings());
        ConnectionSession session(db.ConnectSession(true, false));
        {
          LocalCursor cursor(db, session, "LISTA");
          cursor.OpenTableByFieldDefs();
          try {
            const int64_t rows = read(cursor);
            ADD_FAILURE() << "the read ended without an error after " << rows << " rows";
          } catch (const Exception& e) {
            // Unlike the record-page test, every damage here must raise the page error 20153.
            EXPECT_EQ(e.NativeError(), 20153) << e.what();
            const std::string message = e.what();
            EXPECT_NE(message.find("Page No: " + std::to_string(target.page)), std::string::npos)
                << message;
            EXPECT_NE(message.find("'LISTA'"), std::string::npos) << message;
          }
          cursor.CloseTable();
        }
        db.DisconnectSession(session.SessionID());
      }
      // Restores the sound file before the next damage or target.
      testing::PatchBytes(path_, 0, original);
    }
  }
}

// The pages of a large value from the file: its page list (the data pages in order), then any
// list page that holds no data. `offset_of` gives where a page starts in the file.
std::vector<int32_t> LargeBlobPages(const std::vector<uint8_t>& file, int32_t first_page,
                                    int32_t page_size,
                                    const std::function<int64_t(int32_t)>& offset_of) {
  // The fields after the first page's header give the first list page (offset 22), the start
  // within it (26) and the number of data pages (28).
  const uint8_t* header = &file[offset_of(first_page) + kDiskPageHeaderSize];
  int32_t list_page = LoadLE<int32_t>(header + 22);
  int32_t at = LoadLE<uint16_t>(header + 26);
  const int32_t count = LoadLE<int32_t>(header + 28);
  std::vector<int32_t> pages;
  std::vector<int32_t> list_pages;
  std::vector<uint8_t> entry;
  // Collects `count` page numbers; a count of 0 or less gives an empty list.
  while (static_cast<int32_t>(pages.size()) < count) {
    list_pages.push_back(list_page);
    // Entries start after the list page's header and may carry on into the next list page.
    const uint8_t* page = &file[offset_of(list_page)];
    for (; at < page_size - kDiskPageHeaderSize && static_cast<int32_t>(pages.size()) < count;
         ++at) {
      // Entries are collected byte by byte, so a four-byte entry split across two list pages keeps
      // its first bytes in `entry` across the switch.
      entry.push_back(page[kDiskPageHeaderSize + at]);
      if (entry.size() == 4) {
        pages.push_back(LoadLE<int32_t>(entry.data()));
        entry.clear();
      }
    }
    // The next list page's number sits at offset 10 of the current page's header; reading restarts
    // at its first byte.
    list_page = LoadLE<int32_t>(page + 10);
    at = 0;
  }
  // List pages that hold no data are appended after the data pages, so the result keeps the data
  // pages in order first.
  for (int32_t page : list_pages) {
    if (std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
  }
  return pages;
}

// A damaged NOTE page, or any of the three pages of LISTA's PIC, must make every read or copy of
// row 30's value raise the page error.
TEST_F(DamagedRecordPageTest, EveryReadOfADamagedBlobPageRaisesThePageError) {
  // Pages lie back to back in the file.
  const int32_t known = record_pages_["LISTA"][0];
  auto offset_of = [&](int32_t page) {
    // For example, with page 5 known at offset X, page 8 lies at X + 3 * page_size_.
    return page_offsets_[known] + int64_t{page - known} * page_size_;
  };
  // The pages are read from the sound file before any damage is applied.
  const std::vector<int32_t> large = LargeBlobPages(
      testing::ReadAll(path_), large_blob_pages_["LISTA"], page_size_, offset_of);
  for (const auto& [page, offset] : page_offsets_) ASSERT_EQ(offset_of(page), offset) << page;
  // Records offsets for the large-value pages so the targets below can be patched.
  for (int32_t page : large) page_offsets_[page] = offset_of(page);
  // Data on three pages, the last of them also holding the page list.
  ASSERT_EQ(large.size(), 3u);
  struct Target {
    const char* name;
    int32_t page;
    int32_t field_no;
  };
  const Target targets[] = {
      {"small value's page", small_blob_pages_["LISTA"], kNote},
      {"first page of a large value", large[0], kPic},
      {"data page of a large value", large[1], kPic},
      {"data and list page of a large value", large[2], kPic},
  };
  // The value of a BLOB field of the cursor's record (`inserting`: the one attached to it).
  auto value_of = [](LocalCursor& c, int32_t field_no, bool inserting) {
    // A null stream gives a placeholder string that can never equal a real value.
    LocalBLOBStream* stream =
        c.InternalCreateBlobStream(inserting, false, field_no, BLOBOpenMode::Read);
    if (stream == nullptr) return std::string("(no stream)");
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    // Trimmed to the bytes actually read, so a short read shows up in the comparison.
    bytes.resize(static_cast<size_t>(stream->Read(bytes.data(), stream->Size())));
    c.InternalCloseBLOB(field_no);
    return bytes;
  };
  // Each read of row 30's value through the cursor `c` positioned on the row, answering the
  // value read; `same` is another cursor of LISTA, `other` one of OTHER.
  using Read = std::function<std::string(LocalCursor& c, LocalCursor& same, LocalCursor& other,
                                         int32_t field_no)>;
  const std::vector<std::pair<const char*, Read>> reads = {
      {"reading the field",
       [&](LocalCursor& c, LocalCursor&, LocalCursor&, int32_t field_no) {
         return value_of(c, field_no, false);
       }},
      {"copying within the table",
       [&](LocalCursor& c, LocalCursor& same, LocalCursor&, int32_t field_no) {
         // Starts a new record in `same` to receive the copy; with_cursors cancels it afterwards.
         same.InternalInsert();
         c.CopyFieldValue(field_no, false, field_no, same);
         return value_of(same, field_no, true);
       }},
      {"copying to another table",
       [&](LocalCursor& c, LocalCursor&, LocalCursor& other, int32_t field_no) {
         // The same copy, into a record of OTHER.
         other.InternalInsert();
         c.CopyFieldValue(field_no, false, field_no, other);
         return value_of(other, field_no, true);
       }},
  };
  // Opens the three cursors, puts the first on row 30 and gives them to `use`.
  auto with_cursors = [&](const std::function<void(LocalCursor&, LocalCursor&, LocalCursor&)>&
                              use) {
    // Each call opens the file anew, so reads after a patch see the damaged bytes.
    DiskDatabaseData db(path_, DiskDatabaseSettings());
    ConnectionSession session(db.ConnectSession(true, false));
    {
      LocalCursor cursor(db, session, "LISTA");
      LocalCursor same(db, session, "LISTA");
      LocalCursor other(db, session, "OTHER");
      for (LocalCursor* c : {&cursor, &same, &other}) c->OpenTableByFieldDefs();
      // Positions the first cursor on row kLargeRow by record number; the copies read from this
      // row.
      cursor.SetRecNo(kLargeRow);
      ASSERT_EQ(cursor.GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
      use(cursor, same, other);
      // Cancels the inserts that the copy reads began, so no copied row is ever posted.
      for (LocalCursor* c : {&same, &other}) c->InternalCancel(true);
      for (LocalCursor* c : {&cursor, &same, &other}) c->CloseTable();
    }
    db.DisconnectSession(session.SessionID());
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(std::string(name) + " of the sound table");
    // A structured binding cannot be named in a lambda capture before C++20, hence the
    // init-capture of `read`.
    with_cursors([&, &read = read](LocalCursor& c, LocalCursor& same, LocalCursor& other) {
      // On the sound file all three reads give back the exact values written in SetUp.
      EXPECT_EQ(read(c, same, other, kNote), "LISTA note 30");
      EXPECT_EQ(read(c, same, other, kPic), LargeValue("LISTA"));
    });
  }
  const std::vector<uint8_t> original = testing::ReadAll(path_);
  for (const Target& target : targets) {
    const int64_t at = page_offsets_[target.page];
    // Copies a whole page from the snapshot over the target page.
    auto plant = [&](int32_t from_page) {
      const int64_t from = page_offsets_[from_page];
      testing::PatchBytes(
          path_, at,
          std::vector<uint8_t>(original.begin() + from, original.begin() + from + page_size_));
    };
    struct Damage {
      const char* name;
      std::function<void()> apply;
    };
    // The planted BLOB page matches the target's kind: OTHER's NOTE page for a small value,
    // OTHER's first PIC page for a large one.
    const Damage damages[] = {
        {"page zeroed",
         [&] { testing::PatchBytes(path_, at, std::vector<uint8_t>(page_size_, 0)); }},
        {"page type byte changed", [&] { testing::PatchBytes(path_, at + 8, {10}); }},
        {"record page of another table planted", [&] { plant(record_pages_["OTHER"][0]); }},
        {"BLOB page of another table planted",
         [&] { plant(target.field_no == kNote ? small_blob_pages_["OTHER"]
                                              : large_blob_pages_["OTHER"]); }},
    };
    for (const Damage& damage : damages) {
      damage.apply();
      for (const auto& [name, read] : reads) {
        SCOPED_TRACE(std::string(target.name) + ", " + damage.name + ", " + name);
        with_cursors([&, &read = read](LocalCursor& c, LocalCursor& same, LocalCursor& other) {
          try {
            // Only an exception passes; whatever value a normal return gives is ignored.
            read(c, same, other, target.field_no);
            ADD_FAILURE() << "the value was read without an error";
          } catch (const Exception& e) {
            // Every damage, on every target and through every read, must raise 20153 naming the
            // target page and LISTA.
            EXPECT_EQ(e.NativeError(), 20153) << e.what();
            const std::string message = e.what();
            EXPECT_NE(message.find("Page No: " + std::to_string(target.page)), std::string::npos)
                << message;
            EXPECT_NE(message.find("'LISTA'"), std::string::npos) << message;
          }
        });
      }
      testing::PatchBytes(path_, 0, original);
    }
  }
}

}  // namespace
}  // namespace vov
