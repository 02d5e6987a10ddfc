/*
 * Exposes a dataset, reached through a data source, to Qt as a table model. A private link
 * subclass gets the dataset's notifications and turns them into model resets, dataChanged and
 * CursorMoved signals. rows_ and columns_shown_ hold the counts the view was last told, and
 * SetColumns and Reload are the methods that change them, each inside a reset. Cells are read
 * through WithRow, which points the dataset's fields at the drawn record (row + 1, since record
 * numbers start at 1) while a callback runs.
 */
#include "db/framework/data_grid_model.h"

namespace vov::framework {

class DataGridModel::Link : public DataLink {
 public:
  explicit Link(DataGridModel* model) : model_(model) {}
  // Detaches from the source before the link is destroyed.
  ~Link() override { SetDataSource(nullptr); }

 protected:
  void ActiveChanged() override { model_->Reload(); }
  void DataSetChanged() override { model_->Reload(); }
  void LayoutChanged() override { model_->Reload(); }
  // A scroll moves only the cursor, so the grid just reselects the cursor row.
  void DataSetScrolled(int /*distance*/) override { emit model_->CursorMoved(model_->CursorRow()); }
  // A change to the current record refreshes that one row. Nothing is emitted when the cursor row
  // is -1 or outside the counts the view knows, e.g. while rows_ is still 0.
  void RecordChanged(Field* /*field*/) override {
    const int row = model_->CursorRow();
    if (row >= 0 && row < model_->rows_ && model_->columns_shown_ > 0)
      emit model_->dataChanged(model_->index(row, 0),
                               model_->index(row, model_->columns_shown_ - 1));
  }

 private:
  DataGridModel* model_;
};

DataGridModel::DataGridModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<Link>(this)) {}

DataGridModel::~DataGridModel() = default;

void DataGridModel::SetDataSource(DataSource* source) {
  link_->SetDataSource(source);
  Reload();
}

DataSource* DataGridModel::DataSourceOf() const { return link_->DataSourceOf(); }
DataSet* DataGridModel::DataSetOf() const { return link_->DataSetOf(); }

void DataGridModel::SetColumns(const std::vector<GridColumn>& columns) {
  beginResetModel();
  columns_ = columns;
  // Counts Columns(), not columns_: an empty list means one column per field.
  columns_shown_ = static_cast<int>(Columns().size());
  const DataSet* ds = DataSetOf();
  rows_ = ds && ds->Active() ? ds->RecordCount() : 0;
  endResetModel();
  emit ColumnsChanged();
  emit CursorMoved(CursorRow());
}

std::vector<GridColumn> DataGridModel::Columns() const {
  if (!columns_.empty()) return columns_;
  std::vector<GridColumn> all;
  if (const DataSet* ds = DataSetOf()) {
    for (const Field* field : ds->Fields()) all.push_back({field->FieldName(), field->FieldName()});
  }
  return all;
}

Field* DataGridModel::FieldAt(int column) const {
  const DataSet* ds = DataSetOf();
  if (!ds || column < 0) return nullptr;
  // Columns() returns a copy, so it is taken once here.
  const std::vector<GridColumn> columns = Columns();
  if (column >= static_cast<int>(columns.size())) return nullptr;
  return ds->FindField(columns[column].field_name);
}

int DataGridModel::CursorRow() const {
  const DataSet* ds = DataSetOf();
  if (!ds || !ds->Active()) return -1;
  const int rec_no = ds->RecNo();
  // Record numbers start at 1: RecNo 3 is row 2, and 0 or less means no current record.
  return rec_no > 0 ? rec_no - 1 : -1;
}

bool DataGridModel::WithRow(int row, const std::function<void()>& body) const {
  DataSet* ds = DataSetOf();
  // Bounded by rows_, the count the view holds, not by the dataset's live count.
  if (!ds || row < 0 || row >= rows_) return false;
  return ds->WithDisplayRecord(row + 1, body);
}

// Row counts change only here, so the view always hears of them before it asks for data.
void DataGridModel::Reload() {
  const DataSet* ds = DataSetOf();
  const int rows = ds && ds->Active() ? ds->RecordCount() : 0;
  const int columns = static_cast<int>(Columns().size());
  // Changed counts need a reset; with equal counts the values may still differ, so every cell is
  // refreshed.
  if (rows != rows_ || columns != columns_shown_) {
    const bool columns_changed = columns != columns_shown_;
    beginResetModel();
    rows_ = rows;
    columns_shown_ = columns;
    endResetModel();
    if (columns_changed) emit ColumnsChanged();
  } else if (rows_ > 0 && columns_shown_ > 0) {
    emit dataChanged(index(0, 0), index(rows_ - 1, columns_shown_ - 1));
  }
  // Emitted in both branches, so the grid reselects the cursor row after any reload.
  emit CursorMoved(CursorRow());
}

int DataGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int DataGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns_shown_;
}

QVariant DataGridModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  Field* field = FieldAt(index.column());
  if (!field) return {};
  QString text;
  try {
    WithRow(index.row(), [&] { text = field->AsString(); });
  } catch (...) {
    return {};  // a row that cannot be read shows empty rather than breaking the paint
  }
  return text;
}

QVariant DataGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Row headers number from 1.
  if (orientation == Qt::Vertical) return section + 1;
  const std::vector<GridColumn> columns = Columns();
  if (section < 0 || section >= static_cast<int>(columns.size())) return {};
  return columns[section].title;
}

}  // namespace vov::framework
