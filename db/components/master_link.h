#pragma once
// The link from a detail table to its master's data source: every move or change of the master
// record re-applies the detail's range; a master that closes lifts it.

#include "db/framework/data_source.h"

namespace vov {

class Table;

class MasterLink : public framework::DataLink {
 public:
  // `detail` must outlive the link.
  explicit MasterLink(Table& detail) : detail_(detail) {}

 protected:
  void ActiveChanged() override;
  void RecordChanged(framework::Field* field) override;
  void DataSetChanged() override { Follow(); }
  void DataSetScrolled(int /*distance*/) override { Follow(); }

 private:
  void Follow();

  Table& detail_;
};

}  // namespace vov
