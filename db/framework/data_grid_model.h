#pragma once
// The table model behind the data-aware grid: one row per record of a data source's dataset,
// one column per grid column, refreshed by the dataset's notifications.

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "db/framework/data_source.h"

namespace vov::framework {

struct GridColumn {
  QString field_name;
  QString title;
  int width = -1;  // pixels; -1 = the grid's default width
};

class DataGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit DataGridModel(QObject* parent = nullptr);
  ~DataGridModel() override;

  // `source` must outlive the model or be destroyed first (it then detaches the model).
  void SetDataSource(DataSource* source);
  DataSource* DataSourceOf() const;
  DataSet* DataSetOf() const;
  // Empty: one column per field of the dataset, titled with the field name.
  void SetColumns(const std::vector<GridColumn>& columns);
  // The columns shown now.
  std::vector<GridColumn> Columns() const;
  Field* FieldAt(int column) const;
  // The dataset's current row (0-based), -1 when there is none.
  int CursorRow() const;
  // Runs `body` while the dataset's fields read row `row`; false when there is no such row.
  bool WithRow(int row, const std::function<void()>& body) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 signals:
  // The dataset's cursor moved to `row` (-1: none); the grid selects it.
  void CursorMoved(int row);
  // The column set or the widths changed.
  void ColumnsChanged();

 private:
  class Link;
  void Reload();

  std::unique_ptr<Link> link_;
  std::vector<GridColumn> columns_;
  int rows_ = 0;  // the row count the view was last told
  int columns_shown_ = 0;
};

}  // namespace vov::framework
