#pragma once
// The record loop that table copy, restructure, import and export share: every record of a
// source dataset is appended to a destination dataset, field by field.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/framework/data_set.h"

namespace vov {

struct RecordCopy {
  // Pairs of (source field, destination field), used as they are unless `match_by_name`.
  std::vector<std::pair<framework::Field*, framework::Field*>> fields;
  bool match_by_name = true;  // pair every destination field with the source's of its name
  int min_progress = 0;
  int max_progress = 100;
  // Called after each record with the percentage; clearing the flag stops the copy.
  std::function<void(int percent_done, bool& go_on)> progress;
  bool ignore_errors = false;
  std::string table_name;  // for the log lines
  // Called after each record is posted.
  std::function<void()> after_record;
};

// Every stored field of `dest` with a field of the same name (ignoring case) in `source`.
std::vector<std::pair<framework::Field*, framework::Field*>> MatchFieldsByName(
    framework::DataSet& source, framework::DataSet& dest);

// Copies from the source's first record to its last. With `ignore_errors` a value that cannot
// be copied is left null and a record that cannot be posted is skipped, each with a line in
// `log`; otherwise the first failure is raised (the unposted record cancelled). Answers false
// when the progress call stopped it (`go_on` then false).
bool CopyRecords(framework::DataSet& source, framework::DataSet& dest, const RecordCopy& copy,
                 bool& go_on, std::string& log);

// The text of the exception in flight, for log lines.
std::string CurrentExceptionText();

}  // namespace vov
