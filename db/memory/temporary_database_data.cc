/*
 * Holds the process's temporary tables. Each one is built with fixed page and allocation sizes and
 * the shared index factory, and gets object ids from a counter that is never reused.
 */
#include "db/memory/temporary_database_data.h"

#include <limits>

#include "db/memory/temporary_table_data.h"
#include "db/platform/exception.h"

namespace vov {

TemporaryDatabaseData::TemporaryDatabaseData(IndexFactory index_factory)
    : DatabaseData("TEMP"), index_factory_(std::move(index_factory)) {}

TemporaryDatabaseData::~TemporaryDatabaseData() {
  // The process is ending: tables go whether or not cursors still have them open.
  while (!Tables().empty()) RemoveTableData(Tables().front().get());
}

TableData* TemporaryDatabaseData::CreateTableData(TableCursor& cursor) {
  auto lock = Lock();
  auto table =
      std::make_unique<TemporaryTableData>(*this, kRecordsPerPage, kAllocRecordsBy, index_factory_);
  table->SetTableName(cursor.TableName());
  return &AddTableData(std::move(table));
}

int32_t TemporaryDatabaseData::GetNewObjectId() {
  auto lock = Lock();
  // At the int32 maximum it throws rather than wrapping, so ids stay unique. The counter starts at
  // 0, so the first id is 1.
  if (last_object_id_ == std::numeric_limits<int32_t>::max())
    throw Exception(30004, "Memory limit exceeded (Limit = %d bytes)",
                    {static_cast<int64_t>(last_object_id_)});
  return ++last_object_id_;
}

}  // namespace vov
