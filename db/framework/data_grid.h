#pragma once
// The data-aware grid: a table view over a data source whose selected row is the dataset's
// current record, with a hook that colours each cell before it is drawn.

#include <QColor>
#include <QTableView>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "db/framework/data_grid_model.h"
#include "db/framework/data_source.h"

namespace vov::framework {

struct DrawCellContext {
  int row;
  int column;
  Field* field;
  bool focused;  // the grid's current cell
  QColor text_color;
};

class DataGridDelegate;

class DataGrid : public QTableView {
  Q_OBJECT

 public:
  explicit DataGrid(QWidget* parent = nullptr);
  ~DataGrid() override;

  // `source` must outlive the grid or be destroyed first (it then detaches the grid).
  void SetDataSource(DataSource* source);
  DataSource* DataSourceOf() const;
  void SetColumns(const std::vector<GridColumn>& columns);
  // Called for every data cell before it is drawn, text_color preset to black. While it runs,
  // the dataset's fields read the row being drawn (not the cursor row), and no scroll events
  // fire.
  void SetDrawColumnCell(std::function<void(DrawCellContext&)> hook);
  const std::function<void(DrawCellContext&)>& DrawColumnCell() const { return draw_cell_; }
  // Where failures of moving the dataset from the grid go (a refused post of a pending edit);
  // by default they are logged. Qt must never see an exception.
  void SetErrorHandler(std::function<void(const std::exception&)> handler);
  DataGridModel* Model() const { return model_.get(); }

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  // Brings the row into view; sideways the view stays where its scroll bar left it.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  // Rows and default column widths follow the font.
  void changeEvent(QEvent* event) override;
  // Only the left button picks a row: a right click opens the pop-up menu for the row the
  // cursor is on, so the menu's commands act on the row the user chose before.
  void mousePressEvent(QMouseEvent* event) override;

 private:
  friend class DataGridDelegate;
  void FollowCursor(int row);
  void ApplyColumnWidths();
  void ApplyRowHeight();
  // Pixels for a column without a width of its own: its field's display width in digits of
  // the grid's font, never narrower than its title.
  int DefaultColumnWidth(const GridColumn& column, const Field* field) const;
  void PaintHook(DrawCellContext& cell) const;

  std::unique_ptr<DataGridModel> model_;
  std::unique_ptr<DataGridDelegate> delegate_;
  std::function<void(DrawCellContext&)> draw_cell_;
  std::function<void(const std::exception&)> on_error_;
  bool following_ = false;  // the grid is moving its selection to the dataset's cursor
};

}  // namespace vov::framework
