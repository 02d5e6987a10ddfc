#pragma once
// What a database component needs of a dataset that uses it: a way to close it when the
// database closes, and whether it is a query (queries are closed first).

namespace vov {

class AttachedDataSet {
 public:
  virtual ~AttachedDataSet() = default;

  virtual bool IsQueryDataSet() const = 0;
  // Closes the dataset; the database has already taken it off its list.
  virtual void CloseDataSet() = 0;
};

}  // namespace vov
