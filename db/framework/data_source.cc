/*
 * Connects controls to a dataset through two levels of registration. Each DataLink sits in its
 * source's links_ vector, and each DataSource registers with its dataset through AttachSource.
 * Adding or removing a link asks the dataset to recompute its buffer count. Dataset events reach
 * links through DataSource::Notify, which maps each event to a virtual handler. UpdateState turns
 * changes of the active and editing flags into ActiveChanged and EditingChanged calls.
 */
#include "db/framework/data_source.h"

#include <algorithm>

namespace vov::framework {

// Unregisters from the source, so the source never keeps a pointer to a destroyed link.
DataLink::~DataLink() { SetDataSource(nullptr); }

void DataLink::SetDataSource(DataSource* source) {
  if (source == source_) return;
  if (source_) source_->RemoveLink(this);
  source_ = source;
  if (source_) source_->AddLink(this);
  UpdateState();
}

DataSet* DataLink::DataSetOf() const { return source_ ? source_->DataSetOf() : nullptr; }

void DataLink::SetBufferCount(int count) {
  // A count of 0 or less becomes 1.
  buffer_count_ = std::max(1, count);
  if (DataSet* ds = DataSetOf()) ds->UpdateBufferCount();
}

// Recomputes the active and editing flags and reports the ones that changed.
void DataLink::UpdateState() {
  const DataSet* ds = DataSetOf();
  const bool active = ds && ds->Active();
  const bool editing =
      ds && (ds->State() == DataSetState::Edit || ds->State() == DataSetState::Insert);
  // Handlers fire only on a real change, so repeated UpdateState calls are harmless.
  if (active != active_) {
    active_ = active;
    ActiveChanged();
  }
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void DataLink::Notify(DataEvent event, Field* field, int distance) {
  switch (event) {
    case DataEvent::UpdateState:
      UpdateState();
      break;
    case DataEvent::FieldChange:
      RecordChanged(field);
      break;
    case DataEvent::RecordChange:
      RecordChanged(nullptr);
      break;
    case DataEvent::DataSetChange:
      DataSetChanged();
      break;
    case DataEvent::DataSetScroll:
      DataSetScrolled(distance);
      break;
    case DataEvent::LayoutChange:
      LayoutChanged();
      break;
    case DataEvent::CheckBrowseMode:
      // A link that is editing writes its pending input before the dataset leaves edit mode.
      if (editing_) UpdateData();
      break;
  }
}

DataSource::DataSource(DataSet* dataset) { SetDataSet(dataset); }

DataSource::~DataSource() {
  SetDataSet(nullptr);
  // Links outlive their source in many owner layouts; leave them pointing nowhere.
  for (DataLink* link : links_) link->source_ = nullptr;
}

void DataSource::SetDataSet(DataSet* dataset) {
  if (dataset == dataset_) return;
  // The old dataset forgets this source before the new one learns of it.
  if (dataset_) dataset_->DetachSource(this);
  dataset_ = dataset;
  if (dataset_) dataset_->AttachSource(this);
  // A copy: a link may react to the change by detaching itself.
  const std::vector<DataLink*> links = links_;
  for (DataLink* link : links) link->UpdateState();
}

void DataSource::AddLink(DataLink* link) {
  links_.push_back(link);
  if (dataset_) dataset_->UpdateBufferCount();
}

void DataSource::RemoveLink(DataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataset_) dataset_->UpdateBufferCount();
}

void DataSource::Notify(DataEvent event, Field* field, int distance) {
  // The loop walks a copy and skips any link removed by an earlier handler, so a detached or
  // destroyed link is never called.
  const std::vector<DataLink*> links = links_;
  for (DataLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) != links_.end())
      link->Notify(event, field, distance);
  }
}

}  // namespace vov::framework
