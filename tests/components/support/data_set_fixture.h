#pragma once
// Datasets over tables of a real database file in a private folder: the table "T" (ID an
// auto-increment Integer, NAME a String(20), indexes BY_ID unique and BY_NAME) that the
// sessions' table peer also works on, and "R" with a column of every kind the tests round-trip.

#include <QVariant>
#include <memory>
#include <string>
#include <vector>

#include "tests/components/support/components_fixture.h"
#include "tests/components/support/table_data_set.h"

namespace vov::testing {

class DataSetTest : public ComponentsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A closed dataset on `table` in the order of `index` ("" = stored order).
  std::unique_ptr<TableDataSet> MakeDataSet(const std::string& table = "T",
                                            const std::string& index = "BY_NAME");
  std::unique_ptr<TableDataSet> OpenDataSet(const std::string& table = "T",
                                            const std::string& index = "BY_NAME");
  // Appends one row to T per name through a dataset.
  void AddNames(const std::vector<std::string>& names);
  // The values of `field` from the first record to the last.
  static std::vector<QVariant> Column(DataSet& data_set, const QString& field);
  static std::vector<std::string> Names(DataSet& data_set);

  std::unique_ptr<Database> database;
  std::vector<std::unique_ptr<TableDataSet>> data_sets;  // closed before the database
};

}  // namespace vov::testing
