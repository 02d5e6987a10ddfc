#pragma once
// The smallest dataset over a named table: what the table component will add (choosing the
// index, keys and ranges) is made reachable here for tests.

#include <string>

#include "db/components/data_set.h"

namespace vov::testing {

class TableDataSet : public DataSet {
 public:
  TableDataSet() = default;
  ~TableDataSet() override { CloseForDestruction(); }

  void SetTableName(const std::string& name) { table_name_ = name; }
  // Before Open, or to switch the order of an open dataset.
  void SetIndexName(const std::string& name);

  void SetKey() { SetKeyBuffer(KeyKind::Lookup, true); }
  bool FindKey() { return GotoKeyBuffer(SearchCondition::Equal, false); }
  // The first record at or after the key.
  void FindNearest() { GotoKeyBuffer(SearchCondition::GreaterEqual, true); }
  void SetRangeStart() { SetKeyBuffer(KeyKind::RangeStart, true); }
  void SetRangeEnd() { SetKeyBuffer(KeyKind::RangeEnd, true); }
  void ApplyRange() { ApplyKeyRange(false, false); }
  void CancelRange() { CancelKeyRange(); }
  using DataSet::IndexFieldCount;

 protected:
  std::unique_ptr<LocalCursor> CreateHandle() override;

 private:
  std::string table_name_;
  std::string index_name_;
};

}  // namespace vov::testing
