// A table whose metadata or most-updated file has a damaged size in its header: opening the
// table is refused with the engine's error before a buffer of the claimed size is allocated.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/tables/disk_database_data.h"
#include "db/tables/disk_table_data.h"
#include "db/engine/constraint_def.h"
#include "db/engine/index_def.h"
#include "db/platform/byte_io.h"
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

}  // namespace
}  // namespace vov
