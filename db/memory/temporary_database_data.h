#pragma once
// The process's temporary database "TEMP": scratch tables for query results and sorts, written
// once and read many times, that live until their creator deletes them or the program ends.

#include <cstdint>

#include "db/engine/base_index_manager.h"
#include "db/engine/database_data.h"

namespace vov {

class TemporaryDatabaseData : public DatabaseData {
 public:
  static constexpr int32_t kRecordsPerPage = 10;
  static constexpr int32_t kAllocRecordsBy = 1000;

  // `index_factory` makes the index objects of every temporary table.
  explicit TemporaryDatabaseData(IndexFactory index_factory);
  ~TemporaryDatabaseData() override;

  TableData* CreateTableData(TableCursor& cursor) override;
  // 1, 2, 3, ...: unique across the temporary tables of the process, never reused.
  int32_t GetNewObjectId() override;

 private:
  IndexFactory index_factory_;
  int32_t last_object_id_ = 0;
};

}  // namespace vov
