#include "db/framework/data_grid.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QtDebug>

namespace vov::framework {

// Draws a cell in the colour the grid's hook chose.
class DataGridDelegate : public QStyledItemDelegate {
 public:
  explicit DataGridDelegate(DataGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    DrawCellContext cell{index.row(), index.column(), grid_->Model()->FieldAt(index.column()),
                         grid_->currentIndex() == index, QColor(Qt::black)};
    grid_->PaintHook(cell);
    QStyleOptionViewItem colored = option;
    colored.palette.setColor(QPalette::Text, cell.text_color);
    colored.palette.setColor(QPalette::HighlightedText, cell.text_color);
    QStyledItemDelegate::paint(painter, colored, index);
  }

 private:
  DataGrid* grid_;
};

DataGrid::DataGrid(QWidget* parent)
    : QTableView(parent),
      model_(std::make_unique<DataGridModel>()),
      delegate_(std::make_unique<DataGridDelegate>(this)) {
  setModel(model_.get());
  setItemDelegate(delegate_.get());
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->hide();
  connect(model_.get(), &DataGridModel::CursorMoved, this, [this](int row) { FollowCursor(row); });
  connect(model_.get(), &DataGridModel::ColumnsChanged, this, [this] { ApplyColumnWidths(); });
}

DataGrid::~DataGrid() {
  // The model goes first; the view must not paint or follow through it meanwhile.
  model_->SetDataSource(nullptr);
  setModel(nullptr);
}

void DataGrid::SetDataSource(DataSource* source) { model_->SetDataSource(source); }

DataSource* DataGrid::DataSourceOf() const { return model_->DataSourceOf(); }

void DataGrid::SetColumns(const std::vector<GridColumn>& columns) {
  model_->SetColumns(columns);
  ApplyColumnWidths();
}

void DataGrid::SetDrawColumnCell(std::function<void(DrawCellContext&)> hook) {
  draw_cell_ = std::move(hook);
  viewport()->update();
}

void DataGrid::SetErrorHandler(std::function<void(const std::exception&)> handler) {
  on_error_ = std::move(handler);
}

void DataGrid::ApplyColumnWidths() {
  const std::vector<GridColumn> columns = model_->Columns();
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    setColumnWidth(
        i, columns[i].width >= 0 ? columns[i].width : horizontalHeader()->defaultSectionSize());
  }
}

void DataGrid::PaintHook(DrawCellContext& cell) const {
  if (!draw_cell_) return;
  try {
    model_->WithRow(cell.row, [&] { draw_cell_(cell); });
  } catch (const std::exception& e) {
    qWarning("DataGrid: drawing a cell failed: %s", e.what());
  } catch (...) {
    qWarning("DataGrid: drawing a cell failed");
  }
}

void DataGrid::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  QTableView::mousePressEvent(event);
}

// The user picked a row: the dataset follows.
void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (following_ || !current.isValid() || current.row() == model_->CursorRow()) return;
  DataSet* ds = model_->DataSetOf();
  if (!ds || !ds->Active()) return;
  try {
    ds->SetRecNo(current.row() + 1);
  } catch (const std::exception& e) {
    if (on_error_) {
      on_error_(e);
    } else {
      qWarning("DataGrid: %s", e.what());
    }
    // The click that chose the row is still selecting it; put the selection back after it.
    QMetaObject::invokeMethod(
        this, [this] { FollowCursor(model_->CursorRow()); }, Qt::QueuedConnection);
  }
}

// The dataset moved: select and focus its row, keeping the focused column.
void DataGrid::FollowCursor(int row) {
  if (!selectionModel()) return;
  following_ = true;
  if (row < 0 || row >= model_->rowCount()) {
    // No current row either, so that a click on any row reaches the dataset.
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
  } else {
    const int column = std::max(0, currentIndex().column());
    const QModelIndex index = model_->index(row, std::min(column, model_->columnCount() - 1));
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
  }
  following_ = false;
}

}  // namespace vov::framework
