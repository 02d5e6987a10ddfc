#pragma once

#include <QString>

#include "db/framework/data_set.h"

namespace quelmar {

// Where the schedule table `lista` lives, seen as the window's `Table1` and `Query1`. The window
// talks to the table only through the dataset interface, so the store behind it can change
// (memory now, the database file later) without touching the window.
class ScheduleStore {
 public:
  virtual ~ScheduleStore() = default;

  // The database file the store reaches; set before anything else is used.
  virtual void SetDatabaseFileName(const QString& file_name) = 0;
  // `Table1`: the rows of `lista` in `ido` order.
  virtual vov::framework::DataSet& Table() = 0;
  // `Query1`: runs "update lista set vege='N'"; the table sees it after a refresh. A table that
  // can only be read is left as it is.
  virtual void ExecuteReset() = 0;
  virtual void CloseReset() = 0;
};

}  // namespace quelmar
