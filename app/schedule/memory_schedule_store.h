#pragma once

#include <QString>
#include <QStringList>

#include "app/schedule/schedule_store.h"
#include "db/framework/memory_data_set.h"

namespace quelmar {

// The schedule kept in memory for the life of the process: `lista` with `kod` auto-increment,
// `ido` String 20, `utvonal` String 200 and `vege` String 1 defaulting to "N", in `ido` order.
class MemoryScheduleStore : public ScheduleStore {
 public:
  MemoryScheduleStore();

  void SetDatabaseFileName(const QString& file_name) override { file_name_ = file_name; }
  vov::framework::DataSet& Table() override { return table_; }
  void ExecuteReset() override;
  void CloseReset() override {}

  const QString& DatabaseFileName() const { return file_name_; }
  // Number of rows the last reset touched.
  int RowsAffected() const { return rows_affected_; }

 private:
  vov::framework::MemoryDataSet table_;
  QString file_name_;
  int rows_affected_ = 0;
};

}  // namespace quelmar
