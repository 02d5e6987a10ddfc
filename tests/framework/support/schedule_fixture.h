#pragma once
// A small schedule table and an event recorder shared by the framework tests.

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "db/framework/data_source.h"
#include "db/framework/memory_data_set.h"

namespace vov::framework::testing {

// `lista` as the window uses it: kod AutoInc, ido String 20, utvonal String 200, vege String 1
// defaulting to "N", kept in ido order.
void DefineSchedule(MemoryDataSet& table);

// Inserts one row per time with utvonal "<time>.mp3" and posts it; the table must be open.
void AddRows(DataSet& table, const QStringList& times);

// The `ido` values from the first record to the last (moves the cursor).
QStringList TimesInOrder(DataSet& table);

// Records every dataset event by name ("BeforePost", "OnNewRecord") and every data-link
// notification ("link:DataSetChanged").
class EventLog {
 public:
  explicit EventLog(DataSet& table);
  ~EventLog();
  std::vector<std::string> Take();  // the events so far, and forget them

 private:
  class Link;
  std::vector<std::string> events_;
  DataSource source_;
  std::unique_ptr<Link> link_;
};

// A link that asks the dataset to buffer `count` records, as a grid of that height does.
class BufferingLink : public DataLink {
 public:
  BufferingLink(DataSet& table, int count);

 private:
  DataSource source_;
};

}  // namespace vov::framework::testing
