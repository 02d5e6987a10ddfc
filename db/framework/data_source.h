#pragma once
// Data sources and data links: how controls follow a dataset. A control owns a DataLink, points
// it at a DataSource, and the source forwards the dataset's notifications to every link.

#include <vector>

#include "db/framework/data_set.h"

namespace vov::framework {

class DataSource;

class DataLink {
 public:
  DataLink() = default;
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;
  virtual ~DataLink();

  // `source` must outlive the link or detach it (a DataSource does so when destroyed).
  void SetDataSource(DataSource* source);
  DataSource* DataSourceOf() const { return source_; }
  DataSet* DataSetOf() const;
  // True while the link's dataset is open.
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  // How many records the control shows at once; the dataset keeps at least this many buffered.
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int count);

 protected:
  virtual void ActiveChanged() {}
  virtual void RecordChanged(Field* /*field*/) {}
  virtual void DataSetChanged() {}
  virtual void DataSetScrolled(int /*distance*/) {}
  virtual void EditingChanged() {}
  virtual void LayoutChanged() {}
  // The dataset is about to leave edit mode: a control writes its pending text now.
  virtual void UpdateData() {}

 private:
  friend class DataSource;
  void Notify(DataEvent event, Field* field, int distance);
  void UpdateState();

  DataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  int buffer_count_ = 1;
};

class DataSource {
 public:
  // `dataset` must outlive the source or forget it (a DataSet does so when destroyed).
  explicit DataSource(DataSet* dataset = nullptr);
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;
  ~DataSource();

  void SetDataSet(DataSet* dataset);
  DataSet* DataSetOf() const { return dataset_; }
  const std::vector<DataLink*>& Links() const { return links_; }

 private:
  friend class DataSet;
  friend class DataLink;
  void AddLink(DataLink* link);
  void RemoveLink(DataLink* link);
  void Notify(DataEvent event, Field* field, int distance);
  void DataSetGone() { dataset_ = nullptr; }

  DataSet* dataset_ = nullptr;
  std::vector<DataLink*> links_;
};

}  // namespace vov::framework
