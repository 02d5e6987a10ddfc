// The data-aware grid over a memory table, driven through real widgets offscreen.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <algorithm>

#include "db/framework/data_grid.h"
#include "tests/framework/support/schedule_fixture.h"

namespace vov::framework::testing {
namespace {

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefineSchedule(table_);
    table_.Open();
    AddRows(table_, {"08:00.00", "10:00.00", "12:00.00", "14:00.00"});
    table_.First();
    grid_.SetDataSource(&source_);
    grid_.SetColumns({{"ido", "Idő", 70}, {"utvonal", "Útvonal", -1}});
    grid_.resize(337, 300);
    grid_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid_));
  }

  int Rows() const { return grid_.Model()->rowCount(); }
  QString Cell(int row, int column) const {
    return grid_.Model()->data(grid_.Model()->index(row, column)).toString();
  }
  int SelectedRow() const {
    const QModelIndexList rows = grid_.selectionModel()->selectedRows();
    return rows.size() == 1 ? rows[0].row() : -1;
  }
  int Count(const std::vector<std::string>& events, const std::string& name) const {
    return static_cast<int>(std::count(events.begin(), events.end(), name));
  }
  QPoint CellCenter(int row, int column) const {
    return grid_.visualRect(grid_.Model()->index(row, column)).center();
  }
  // The width a cell needs to show `text` whole on one line: the text and the margins the
  // style keeps on either side.
  int CellWidthFor(const QString& text) const {
    const int margin = grid_.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid_);
    return grid_.fontMetrics().horizontalAdvance(text) + 2 * (margin + 1);
  }

  MemoryDataSet table_;
  DataSource source_{&table_};
  DataGrid grid_;
};

TEST_F(GridTest, ShowsColumnsTitlesAndWidths) {
  ASSERT_EQ(grid_.Model()->columnCount(), 2);
  EXPECT_EQ(grid_.Model()->headerData(0, Qt::Horizontal).toString(), "Idő");
  EXPECT_EQ(grid_.Model()->headerData(1, Qt::Horizontal).toString(), "Útvonal");
  EXPECT_EQ(grid_.columnWidth(0), 70);
  EXPECT_GE(grid_.columnWidth(1), CellWidthFor(QString(200, '0')));  // its field's width
  // Titles start at the left of their column: a column wider than the grid shows its title.
  EXPECT_EQ(grid_.horizontalHeader()->defaultAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_EQ(Cell(2, 0), "12:00.00");
  EXPECT_EQ(Cell(3, 1), "14:00.00.mp3");
  EXPECT_EQ(table_.RecNo(), 1);  // reading cells leaves the cursor alone
  EXPECT_EQ(table_.FieldValues("ido").toString(), "08:00.00");
}

// A column without a width is as wide as its field's display width (its size in characters for
// text), rows are as high as the font needs, and values stay on one line: a long path reads
// whole, with a horizontal scroll bar instead of wrapping and eliding.
TEST_F(GridTest, ColumnsAndRowsAreSizedByTheFieldAndTheFont) {
  const QString long_path = "/srv/iskola/csengetes/" + QString(80, 'w') + ".mp3";
  table_.Edit();
  table_.SetFieldValues("utvonal", long_path);
  table_.Post();
  EXPECT_FALSE(grid_.wordWrap());
  for (int pixels : {11, 24}) {
    QFont font("Arial");
    font.setPixelSize(pixels);
    grid_.setFont(font);
    const QFontMetrics fm(font);
    const int digit = fm.horizontalAdvance('0');
    // Room for all 200 characters of `utvonal`, and not a character's width more.
    EXPECT_GE(grid_.columnWidth(1), CellWidthFor(QString(200, '0'))) << pixels;
    EXPECT_LT(grid_.columnWidth(1), CellWidthFor(QString(200, '0')) + digit + 2) << pixels;
    const QRect path_cell = grid_.visualRect(grid_.Model()->index(table_.RecNo() - 1, 1));
    EXPECT_GE(path_cell.width(), CellWidthFor(long_path)) << pixels;
    EXPECT_GT(grid_.horizontalScrollBar()->maximum(), 0) << pixels;
    // Explicit widths stay as given.
    EXPECT_EQ(grid_.columnWidth(0), 70) << pixels;
    // One line of text and a little air, not the style's tall default row.
    for (int row = 0; row < Rows(); ++row) {
      EXPECT_GE(grid_.rowHeight(row), fm.height() + 2) << pixels << " row " << row;
      EXPECT_LE(grid_.rowHeight(row), fm.height() + 6) << pixels << " row " << row;
    }
  }
  // Rows added later take the same height.
  AddRows(table_, {"16:00.00"});
  EXPECT_EQ(grid_.rowHeight(Rows() - 1), grid_.rowHeight(0));
}

// Narrow fields keep room for their title; fields of other kinds get a width of their own.
TEST(GridColumnWidthTest, NarrowFieldsKeepTheirTitleAndOtherKindsHaveAWidth) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  AddRows(table, {"08:00.00"});
  DataSource source(&table);
  DataGrid grid;
  grid.SetDataSource(&source);
  grid.SetColumns({{"vege", "Rung today", -1}, {"kod", "kod", -1}});
  const QFontMetrics fm(grid.font());
  EXPECT_GE(grid.columnWidth(0), fm.horizontalAdvance("Rung today"));
  EXPECT_GE(grid.columnWidth(1), fm.horizontalAdvance("-2147483648"));
}

TEST_F(GridTest, RowCountFollowsEveryDataSetChange) {
  EXPECT_EQ(Rows(), 4);
  AddRows(table_, {"09:00.00"});
  EXPECT_EQ(Rows(), 5);
  EXPECT_EQ(Cell(1, 0), "09:00.00");
  table_.Delete();
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(Cell(1, 0), "10:00.00");
  table_.SetAllValues("utvonal", "x.mp3");
  table_.Refresh();
  EXPECT_EQ(Cell(0, 1), "x.mp3");
  table_.Close();
  EXPECT_EQ(Rows(), 0);
  table_.Open();
  EXPECT_EQ(Rows(), 4);
}

TEST_F(GridTest, MovingTheCursorSelectsItsRow) {
  EXPECT_EQ(SelectedRow(), 0);
  table_.Next();
  EXPECT_EQ(SelectedRow(), 1);
  EXPECT_EQ(grid_.currentIndex().row(), 1);
  table_.Last();
  EXPECT_EQ(SelectedRow(), 3);
  AddRows(table_, {"09:00.00"});
  EXPECT_EQ(SelectedRow(), 1);  // the posted row at its sorted place
  table_.Delete();
  EXPECT_EQ(SelectedRow(), 1);
  EXPECT_EQ(table_.FieldValues("ido").toString(), "10:00.00");
}

// A click or a key moves the dataset once; the grid's answering selection fires nothing more.
TEST_F(GridTest, SelectingARowMovesTheCursorWithOneScroll) {
  EventLog log(table_);
  log.Take();
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, CellCenter(2, 1));
  EXPECT_EQ(table_.RecNo(), 3);
  EXPECT_EQ(table_.FieldValues("ido").toString(), "12:00.00");
  std::vector<std::string> events = log.Take();
  EXPECT_EQ(Count(events, "AfterScroll"), 1);
  EXPECT_EQ(Count(events, "BeforeScroll"), 1);

  QTest::keyClick(&grid_, Qt::Key_Down);
  EXPECT_EQ(table_.RecNo(), 4);
  events = log.Take();
  EXPECT_EQ(Count(events, "AfterScroll"), 1);

  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, CellCenter(3, 0));  // same row
  EXPECT_EQ(Count(log.Take(), "AfterScroll"), 0);
}

TEST_F(GridTest, RightClickLeavesTheCursorWhereItIs) {
  table_.SetRecNo(2);
  QTest::mouseClick(grid_.viewport(), Qt::RightButton, {}, CellCenter(3, 0));
  EXPECT_EQ(table_.RecNo(), 2);
  EXPECT_EQ(SelectedRow(), 1);
}

TEST_F(GridTest, DoubleClickFindsTheCursorOnTheClickedRow) {
  QSignalSpy spy(&grid_, &QTableView::doubleClicked);
  QString ido_at_signal;
  QObject::connect(&grid_, &QTableView::doubleClicked,
                   [&] { ido_at_signal = table_.FieldValues("ido").toString(); });
  // A double click arrives as a click followed by the double-click press.
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, CellCenter(1, 0));
  QTest::mouseDClick(grid_.viewport(), Qt::LeftButton, {}, CellCenter(1, 0));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(ido_at_signal, "10:00.00");
}

// The hook reads the row being drawn and is told which cell has the focus.
TEST_F(GridTest, DrawHookSeesTheDrawnRowAndTheFocusedCell) {
  table_.SetRecNo(3);
  table_.Edit();
  table_.SetFieldValues("vege", "I");
  table_.Post();
  table_.SetRecNo(2);
  struct Drawn {
    int row, column;
    QString ido, vege;
    bool focused;
  };
  std::vector<Drawn> drawn;
  grid_.SetDrawColumnCell([&](DrawCellContext& cell) {
    EXPECT_EQ(cell.text_color, QColor(Qt::black));
    drawn.push_back({cell.row, cell.column, table_.FieldValues("ido").toString(),
                     table_.FieldByName("vege")->AsString(), cell.focused});
    if (cell.field->FieldName() == "ido" && table_.FieldValues("vege").toString() == "I")
      cell.text_color = QColor(255, 0, 0);
  });
  EventLog log(table_);
  log.Take();
  const QImage image = grid_.grab().toImage();
  EXPECT_TRUE(log.Take().empty());  // no scroll, no change while drawing
  EXPECT_EQ(table_.FieldValues("ido").toString(), "10:00.00");

  ASSERT_EQ(drawn.size(), 8u);
  const QStringList times = {"08:00.00", "10:00.00", "12:00.00", "14:00.00"};
  for (const Drawn& d : drawn) {
    SCOPED_TRACE(::testing::Message() << "row " << d.row << " column " << d.column);
    EXPECT_EQ(d.ido, times[d.row]);
    EXPECT_EQ(d.vege, d.row == 2 ? "I" : "N");
    EXPECT_EQ(d.focused, d.row == 1 && d.column == grid_.currentIndex().column());
  }
  // The chosen colour reaches the pixels of that cell only.
  const auto has_red = [&](int row) {
    const QRect cell = grid_.visualRect(grid_.Model()->index(row, 0))
                           .translated(grid_.viewport()->mapTo(&grid_, QPoint(0, 0)));
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x) {
        const QColor c = image.pixelColor(x * image.width() / grid_.width(),
                                          y * image.height() / grid_.height());
        if (c.red() > 200 && c.green() < 80 && c.blue() < 80) return true;
      }
    return false;
  };
  EXPECT_TRUE(has_red(2));
  EXPECT_FALSE(has_red(0));

  table_.Next();  // the drawing moved the storage cursor; navigation must not notice
  EXPECT_EQ(table_.FieldValues("ido").toString(), "12:00.00");
}

// Drawing moves the storage cursor; changes made around it still reach the right rows.
TEST_F(GridTest, DrawingBetweenEditAndPostChangesTheEditedRow) {
  grid_.SetDrawColumnCell([](DrawCellContext&) {});
  table_.SetRecNo(2);
  table_.Edit();
  table_.SetFieldValues("vege", "I");
  grid_.grab();
  table_.Post();
  table_.SetRecNo(3);
  grid_.grab();
  table_.Delete();
  QStringList rows;
  for (table_.First(); !table_.Eof(); table_.Next())
    rows << table_.FieldValues("ido").toString() + table_.FieldValues("vege").toString();
  EXPECT_EQ(rows, (QStringList{"08:00.00N", "10:00.00I", "14:00.00N"}));
}

// Clicking the row of a record being inserted leaves the insert first, as any move does.
TEST_F(GridTest, ClickDuringInsertPostsAndMoves) {
  table_.SetRecNo(2);
  table_.Insert();
  table_.SetFieldValues("ido", "11:00.00");
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, CellCenter(1, 0));
  EXPECT_EQ(table_.State(), DataSetState::Browse);
  EXPECT_EQ(table_.RecordCount(), 5);
  EXPECT_EQ(table_.FieldValues("ido").toString(), "10:00.00");
  EXPECT_EQ(SelectedRow(), 1);
}

TEST_F(GridTest, RefusedMoveGoesToTheErrorHandler) {
  std::string error;
  grid_.SetErrorHandler([&](const std::exception& e) { error = e.what(); });
  table_.SetBeforeScroll([](DataSet&) { throw DatabaseError("no scrolling now"); });
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, CellCenter(2, 0));
  EXPECT_EQ(error, "no scrolling now");
  EXPECT_EQ(table_.RecNo(), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(SelectedRow(), 0);  // the selection returns to the cursor row
}

TEST_F(GridTest, GridOutlivingItsSourceAndTableIsSafe) {
  auto table = std::make_unique<MemoryDataSet>();
  DefineSchedule(*table);
  table->Open();
  AddRows(*table, {"08:00.00"});
  auto source = std::make_unique<DataSource>(table.get());
  DataGrid grid;
  grid.SetDataSource(source.get());
  EXPECT_EQ(grid.Model()->rowCount(), 1);
  table.reset();
  EXPECT_EQ(source->DataSetOf(), nullptr);
  source.reset();
  EXPECT_EQ(grid.DataSourceOf(), nullptr);
  grid.grab();
}

}  // namespace
}  // namespace vov::framework::testing
