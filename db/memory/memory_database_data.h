#pragma once
// The process's memory database "MEMORY": tables that live in memory until deleted or until
// the program ends, whether or not a cursor has them open.

#include <cstdint>

#include "db/engine/base_index_manager.h"
#include "db/engine/database_data.h"

namespace vov {

class MemoryDatabaseData : public DatabaseData {
 public:
  static constexpr int32_t kAllocRecordsBy = 1000;

  // `index_factory` makes the index objects of every memory table.
  explicit MemoryDatabaseData(IndexFactory index_factory);
  ~MemoryDatabaseData() override;

  TableData* CreateTableData(TableCursor& cursor) override;
  // 1, 2, 3, ...: unique across the memory tables of the process, never reused.
  int32_t GetNewObjectId() override;

 private:
  IndexFactory index_factory_;
  int32_t last_object_id_ = 0;
};

}  // namespace vov
