#include "db/framework/data_grid.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QtDebug>

namespace vov::framework {
namespace {

// How many characters a field shows: a text field its size, other kinds their longest usual
// value.
int DisplayWidth(const Field& field) {
  switch (field.DataType()) {
    case FieldKind::String:
    case FieldKind::WideString:
    case FieldKind::Bytes:
    case FieldKind::VarBytes:
      return std::max(1, field.Size());
    case FieldKind::SmallInt:
    case FieldKind::Word:
      return 6;
    case FieldKind::Integer:
    case FieldKind::AutoInc:
      return 11;
    case FieldKind::LargeInt:
      return 20;
    case FieldKind::Boolean:
      return 5;
    case FieldKind::Float:
    case FieldKind::Currency:
      return 15;
    case FieldKind::Date:
    case FieldKind::Time:
      return 10;
    case FieldKind::DateTime:
      return 19;
    case FieldKind::Guid:
      return 38;
    default:
      return 10;
  }
}

}  // namespace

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
  // Titles read from the left, as the values below them do; a centred title of a column wider
  // than the grid would sit out of sight.
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // One line per record: a long value scrolls sideways instead of wrapping, a step of pixels
  // at a time. Scrolled by whole columns, a column wider than the grid could only be shown
  // from its blank end.
  setWordWrap(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  ApplyRowHeight();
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
    setColumnWidth(i, columns[i].width >= 0 ? columns[i].width
                                            : DefaultColumnWidth(columns[i], model_->FieldAt(i)));
  }
}

int DataGrid::DefaultColumnWidth(const GridColumn& column, const Field* field) const {
  if (!field) return horizontalHeader()->defaultSectionSize();
  const QFontMetrics metrics = fontMetrics();
  // The margins the style keeps on either side of a cell's text, and the grid line.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const int grid_line = showGrid() ? 1 : 0;
  const int text = metrics.horizontalAdvance(QString(DisplayWidth(*field), QLatin1Char('0')));
  const int title = horizontalHeader()->fontMetrics().horizontalAdvance(column.title);
  return std::max(text, title) + 2 * margin + grid_line;
}

void DataGrid::ApplyRowHeight() {
  // The text's line and a pixel of air above and below it, plus the grid line.
  const int height = fontMetrics().height() + 2 + (showGrid() ? 1 : 0);
  verticalHeader()->setMinimumSectionSize(height);
  verticalHeader()->setDefaultSectionSize(height);
}

void DataGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    ApplyRowHeight();
    ApplyColumnWidths();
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

// Following the cursor or a click moves the view up and down only: making the focused cell of
// a column wider than the grid "visible" would scroll the other columns and the titles away.
void DataGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  QScrollBar* sideways = horizontalScrollBar();
  const int left = sideways->value();
  QTableView::scrollTo(index, hint);
  sideways->setValue(left);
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
