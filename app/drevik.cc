/*
 * A one-second clock rings the rows of a schedule table, and the window also holds that table's
 * editing controls and a player choice kept in settings.ini. Construction builds the controls,
 * wires every handler and runs the creation reset. The first show runs the activation (open the
 * file, mark rows already passed, read the settings), and a later activation follows a switch back
 * from another program or a double click on the tray icon. Error boxes that come before the window
 * is on the screen wait in held_boxes_ until ShowHeldBoxes finds it exposed, and error_box_open_
 * is shared with the clock's handler so that boxes never stack.
 */
#include "app/drevik.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <exception>

#include "app/flag_scope.h"
#include "app/time_box.h"
#include "app/window_icon.h"

namespace quelmar {
namespace {

// A schedule file that can only be read: the bells still ring, nothing is stored.
constexpr const char* kReadOnlyNotice =
    "A csengetési rend nem menthető: a(z) '%1' állomány csak olvasható. A csengő a megadott "
    "időpontokban így is megszólal, de sort hozzáadni, módosítani vagy törölni nem lehet, és "
    "hogy melyik sor szólt már ma, azt a program csak addig tartja számon, amíg fut.";

// A pixel size, unlike a point size, does not grow with the screen's resolution, so the text keeps
// to the fixed pixel geometry of the controls.
QFont ArialPixels(int pixels, bool bold = false) {
  QFont f("Arial");
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// Clicking a line edit (a read-only path box) opens a file dialog instead of placing a caret.
class ClickFilter : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> on_click)
      : QObject(parent), on_click_(std::move(on_click)) {}

 protected:
  // The event is passed on (the base filter returns false), so the line edit still receives its
  // release; only an enabled box starts the dialog.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && w->isEnabled()) on_click_();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_click_;
};

}  // namespace

// settings_ is built from app_dir_, which works because app_dir_ is declared before settings_ in
// the class: members are initialised in declaration order, not in the order of this list.
Drevik::Drevik(ScheduleStore& store, DrevikPorts ports, QString app_dir, QWidget* parent)
    : QWidget(parent),
      store_(store),
      ports_(ports),
      app_dir_(std::move(app_dir)),
      settings_(app_dir_ + "settings.ini") {
  BuildControls();
  ConnectHandlers();
  try {
    // A failing reset does not stop construction: the message goes to TellFileFailure, which holds
    // it until the window is on the screen, because window_up_ is still false here.
    FormCreate();
  } catch (const std::exception& e) {
    TellFileFailure(QString::fromUtf8(e.what()));
  }
}

// The store, tray and player outlive the window and hold callbacks into it, so each callback is
// cleared here; the timer stops first so that no tick runs during teardown.
Drevik::~Drevik() {
  Timer1->stop();
  store_.Table().SetAfterPost(nullptr);
  store_.Table().SetAfterDelete(nullptr);
  store_.Table().SetAfterScroll(nullptr);
  ports_.tray.SetOnDoubleClick(nullptr);
  ports_.player.SetOnError(nullptr);
}

void Drevik::BuildControls() {
  setObjectName("drevik");
  setWindowTitle("Quelmar - Tavimor Kft.");
  setWindowIcon(BellIcon());
  // The grid's 584 pixels plus the 34-pixel exit button below it give the height of 618.
  setFixedSize(680, 618);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(ArialPixels(11));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);

  // The fields come first: the grid sizes a column by its field.
  auto& table = store_.Table();
  using vov::framework::FieldKind;
  Table1kod = table.DeclareField(FieldKind::AutoInc, "Table1kod", "kod");
  Table1ido = table.DeclareField(FieldKind::String, "Table1ido", "ido", 20);
  Table1utvonal = table.DeclareField(FieldKind::String, "Table1utvonal", "utvonal", 200);
  // One character: "I" for a row rung or passed today, "N" for a row still to ring.
  Table1vege = table.DeclareField(FieldKind::String, "Table1vege", "vege", 1);

  DataSource1.SetDataSet(&store_.Table());
  DBGrid1 = new vov::framework::DataGrid(this);
  DBGrid1->setObjectName("DBGrid1");
  DBGrid1->setGeometry(0, 0, 337, 584);
  DBGrid1->SetDataSource(&DataSource1);
  DBGrid1->SetColumns({{"ido", "Idő", 70}, {"utvonal", "Útvonal", -1}});
  DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);

  BitBtn1 = new QPushButton("Kilépés", this);
  BitBtn1->setObjectName("BitBtn1");
  // The button starts at y 584, where the grid ends, and spans the full width of 680.
  BitBtn1->setGeometry(0, 584, 680, 34);
  BitBtn1->setFont(ArialPixels(12, true));
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

  Panel1 = new QLabel(this);
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(392, 16, 241, 57);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setFont(ArialPixels(21));

  // The check box is a child of the clock panel and sits at y 40 of the panel's 57 pixels, below
  // the centred time text.
  CheckBox1 = new QCheckBox("Hétvégi kikapcsolás", Panel1);
  CheckBox1->setObjectName("CheckBox1");
  CheckBox1->setGeometry(56, 40, 121, 17);
  CheckBox1->setFont(ArialPixels(11));
  // FormActivate replaces this default only when settings.ini holds "Y" or "N".
  CheckBox1->setChecked(true);

  RadioGroup1 = new QGroupBox("Lejátszó", this);
  RadioGroup1->setObjectName("RadioGroup1");
  RadioGroup1->setGeometry(360, 224, 305, 105);
  RadioGroup1Item0 =
      new QRadioButton("Helyi fájloknál a beépített médialejátszó használata.", RadioGroup1);
  RadioGroup1Item0->setObjectName("RadioGroup1Item0");
  // Items start at the group's inner edge: the second must end before the player path box,
  // 96 pixels into the group, and this platform's indicator and its gap take 20 of them.
  RadioGroup1Item0->setGeometry(4, 18, 297, 24);
  RadioGroup1Item1 = new QRadioButton("Külső lejátszó.", RadioGroup1);
  RadioGroup1Item1->setObjectName("RadioGroup1Item1");
  RadioGroup1Item1->setGeometry(4, 64, 92, 24);
  // The item is checked before ConnectHandlers runs, so no toggled handler fires and nothing is
  // written to settings.ini during construction.
  RadioGroup1Item0->setChecked(true);

  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(456, 291, 185, 22);
  Edit1->setReadOnly(true);
  // Disabled to match the built-in player checked above; after that, RadioGroup1Click keeps the
  // two in step.
  Edit1->setEnabled(false);
  // The box lies inside the group's area (x 456 is 96 pixels past the group's left edge at 360),
  // so it must stand above the group box.
  Edit1->raise();

  Edit2 = new QLineEdit(this);
  Edit2->setObjectName("Edit2");
  Edit2->setGeometry(376, 144, 273, 22);
  Edit2->setToolTip("Médiafájl");
  Edit2->setPlaceholderText("Médiafájl");

  BitBtn2 = new QPushButton("Hozzáad", this);
  BitBtn2->setObjectName("BitBtn2");
  BitBtn2->setGeometry(376, 176, 121, 25);
  BitBtn2->setIcon(PlusIcon());

  DateTimePicker1 = new TimeBox(QTime(8, 0, 0), this);
  DateTimePicker1->setObjectName("DateTimePicker1");
  DateTimePicker1->setGeometry(456, 104, 113, 26);
  DateTimePicker1->setDisplayFormat("HH:mm");
  DateTimePicker1->setFont(ArialPixels(16));

  BitBtn3 = new QPushButton("Módosít", this);
  BitBtn3->setObjectName("BitBtn3");
  BitBtn3->setGeometry(528, 176, 121, 25);
  BitBtn3->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));

  // The player's video surface becomes a child of this window and is shown at the given place
  // inside it.
  WindowsMediaPlayer1 = ports_.player.VideoWidget();
  WindowsMediaPlayer1->setParent(this);
  WindowsMediaPlayer1->setObjectName("WindowsMediaPlayer1");
  WindowsMediaPlayer1->setGeometry(392, 336, 245, 240);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  // One tick a second; a row is due from its own time up to five seconds past its minute, so
  // several ticks fall inside that span.
  Timer1->setInterval(1000);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  Sortrlse1 = PopupMenu1->addAction("Sor törlése");
  Sortrlse1->setObjectName("Sortrlse1");
  Lejtszs1 = PopupMenu1->addAction("Lejátszás");
  Lejtszs1->setObjectName("Lejtszs1");
}

void Drevik::ConnectHandlers() {
  // The tick is not wrapped in Guard: Timer1Timer catches its own failures and keeps its boxes
  // from stacking.
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  // Closing goes through closeEvent and so through FormClose.
  connect(BitBtn1, &QPushButton::clicked, this, &QWidget::close);
  // Guard turns a handler's exception into an error box, so the exception never reaches the event
  // loop.
  connect(BitBtn2, &QPushButton::clicked, this, [this] { Guard([this] { BitBtn2Click(); }); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { Guard([this] { BitBtn3Click(); }); });
  connect(Sortrlse1, &QAction::triggered, this, [this] { Guard([this] { Sortrlse1Click(); }); });
  connect(Lejtszs1, &QAction::triggered, this, [this] { Guard([this] { Lejtszs1Click(); }); });
  connect(DBGrid1, &QTableView::doubleClicked, this,
          [this] { Guard([this] { DBGrid1DblClick(); }); });
  connect(DBGrid1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(DBGrid1->viewport()->mapToGlobal(at)); });
  DBGrid1->SetErrorHandler(
      [this](const std::exception& e) { ShowError(QString::fromUtf8(e.what())); });
  DBGrid1->SetDrawColumnCell(
      [this](vov::framework::DrawCellContext& cell) { DBGrid1DrawColumnCell(cell); });
  // toggled fires both for the item switched off and for the item switched on; the `on` test runs
  // RadioGroup1Click once for each change.
  connect(RadioGroup1Item0, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Guard([this] { RadioGroup1Click(); });
  });
  connect(RadioGroup1Item1, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Guard([this] { RadioGroup1Click(); });
  });
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { Guard([this] { CheckBox1Click(); }); });
  Edit1->installEventFilter(new ClickFilter(this, [this] { Guard([this] { Edit1Click(); }); }));
  Edit2->installEventFilter(new ClickFilter(this, [this] { Guard([this] { Edit2Click(); }); }));

  auto& table = store_.Table();
  // Every post or delete re-runs the search; detektal returns at once while self_edit_ is set, so
  // the window's own marks do not start it again.
  table.SetAfterPost([this](vov::framework::DataSet&) { detektal(); });
  table.SetAfterDelete([this](vov::framework::DataSet&) { detektal(); });
  table.SetAfterScroll([this](vov::framework::DataSet&) { Table1AfterScroll(); });
  ports_.tray.SetOnDoubleClick([this] { Guard([this] { TrayIcon1DblClick(); }); });
  ports_.player.SetOnError(
      [this](const QString& url, const QString& reason) { PlayerFailed(url, reason); });

  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { ApplicationStateChanged(state); });
  Timer1->start();
}

void Drevik::ShowError(const QString& message) {
  ports_.dialogs.ErrorBox(this, kApplicationTitle, message);
}

void Drevik::FormCreate() {
  store_.SetDatabaseFileName(DatabaseFile());
  {
    // The reset's posts would reach detektal through AfterPost; with self_edit_ raised for this
    // block they return at once.
    FlagScope editing(self_edit_);
    store_.ExecuteReset();
    store_.CloseReset();
    rung_today_.clear();
  }
  // An empty hour differs from any clock hour, so the first tick takes its hour without a midnight
  // reset, which needs the previous hour to be "23".
  last_hour_.clear();
}

void Drevik::FormActivate() {
  // The file: a failure ends the activation; the next one tries again.
  try {
    Table1().Open();
  } catch (const std::exception& e) {
    TellFileFailure(QString::fromUtf8(e.what()));
    return;
  }
  // After a success, the same failure shown before is shown again when it comes back.
  last_file_failure_.clear();
  // The read-only notice is given once per run, however many activations follow.
  if (!Table1().CanModify() && !read_only_told_) {
    read_only_told_ = true;
    HoldOrShow(QString(kReadOnlyNotice).arg(DatabaseFile()));
  }
  // Rows whose time has already passed are marked before any tick can ring them late.
  detektal();
  QString player = settings_.ReadString("fobeall", "extplayer", QString());
  Edit1->setText(player);
  QString choice = settings_.ReadString("fobeall", "playersetting", QString());
  // "1" and "2" are the codes RadioGroup1Click writes; any other value, or none, leaves the
  // current choice. A change fires toggled, which runs RadioGroup1Click and writes the same code
  // back.
  if (choice == "1") SetPlayerChoice(0);
  if (choice == "2") SetPlayerChoice(1);
  QString weekend = settings_.ReadString("fobeall", "weekend", QString());
  if (weekend == "Y") CheckBox1->setChecked(true);
  if (weekend == "N") CheckBox1->setChecked(false);
}

void Drevik::FormClose() {
  // The timer stops first, so no tick reads the table after it is closed.
  Timer1->stop();
  Table1().Close();
  ports_.player.Stop();
  ports_.player.Close();
}

// 0 is the built-in player, 1 the external one.
int Drevik::PlayerChoice() const { return RadioGroup1Item1->isChecked() ? 1 : 0; }

void Drevik::SetPlayerChoice(int index) {
  (index == 0 ? RadioGroup1Item0 : RadioGroup1Item1)->setChecked(true);
}

void Drevik::RadioGroup1Click() {
  bool builtin = PlayerChoice() == 0;
  Edit1->setEnabled(!builtin);
  ports_.player.SetEnabled(builtin);
  // The same codes that FormActivate reads: "1" for built-in, "2" for external.
  settings_.WriteString("fobeall", "playersetting", builtin ? "1" : "2");
}

void Drevik::CheckBox1Click() {
  settings_.WriteString("fobeall", "weekend", CheckBox1->isChecked() ? "Y" : "N");
}

void Drevik::Edit1Click() {
  // Programs on this platform carry no extension, so the dialog opens on the entry of all
  // files; "EXE" stays for players that do end in .exe.
  auto chosen =
      ports_.dialogs.OpenFile(this, "EXE (*.exe);;Minden állomány (*)", "Minden állomány (*)");
  if (!chosen) return;
  // A path over kMaxLaunchPath throws before anything is stored, so both the box and settings.ini
  // keep their earlier value and Guard shows the message.
  RefuseLongPath("The player path", *chosen);
  Edit1->setText(*chosen);
  settings_.WriteString("fobeall", "extplayer", *chosen);
}

void Drevik::ApplicationEvents1Minimize() {
  // Without a notification area a hidden window could never be brought back.
  if (!ports_.tray.Available()) return;
  // The window is hidden before the minimized state is set; that state change then reaches
  // changeEvent while the window is hidden, and its isVisible test stops a second run.
  hide();
  setWindowState(Qt::WindowMinimized);
  ports_.tray.Show();
  ports_.tray.ShowBalloon(kApplicationTitle, kTrayBalloon);
}

void Drevik::TrayIcon1DblClick() {
  ports_.tray.Hide();
  show();
  setWindowState(Qt::WindowNoState);
  raise();
  activateWindow();
  // A hidden window gets no activation from ApplicationStateChanged, because it requires
  // isVisible(), so the restore runs the activation itself.
  FormActivate();
}

void Drevik::ApplicationStateChanged(Qt::ApplicationState state) {
  // Only a switch back from another program activates; our own dialogs closing leave the
  // application active throughout, so they cause none. A window hidden in the tray waits for
  // its double click.
  if (state != Qt::ApplicationActive) {
    app_was_inactive_ = true;
  } else if (app_was_inactive_ && shown_once_ && isVisible()) {
    app_was_inactive_ = false;
    Guard([this] { FormActivate(); });
  }
}

void Drevik::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shown_once_) {
    shown_once_ = true;
    try {
      FormActivate();
    } catch (const std::exception& e) {
      // Any failure of the first activation, a failure of the search included, waits with the
      // other boxes for the window.
      HoldOrShow(QString::fromUtf8(e.what()));
    }
    // A zero delay runs the drain after showing returns to the event loop, when the window has
    // begun to reach the screen.
    QTimer::singleShot(0, this, [this] { ShowHeldBoxes(0); });
  }
}

void Drevik::TellFileFailure(const QString& message) {
  // For example, "locked" becomes "<app_dir>adatok.vov: locked", while a message that already
  // names the file is kept as it is.
  const QString named =
      message.contains(DatabaseFile()) ? message : DatabaseFile() + ": " + message;
  // The same failure twice in a row, as repeated activations give it, shows one box.
  if (named == last_file_failure_) return;
  last_file_failure_ = named;
  HoldOrShow(named);
}

void Drevik::HoldOrShow(const QString& message) {
  QWindow* handle = windowHandle();
  // Boxes go straight out once the window is up and either hidden in the tray, where no window can
  // be covered, or exposed.
  if (window_up_ && (!isVisible() || (handle != nullptr && handle->isExposed()))) {
    ShowError(message);
    return;
  }
  held_boxes_.append(message);
  // A window restored from the tray is on the screen a moment after it is shown.
  if (window_up_ && held_boxes_.size() == 1)
    QTimer::singleShot(0, this, [this] { ShowHeldBoxes(0); });
}

void Drevik::ShowHeldBoxes(int waited_ms) {
  // The window system puts a shown window on the screen a moment later; a box that came first
  // would stand on its own. A window that does not get there in two seconds gets its boxes.
  constexpr int kStepMs = 20;
  constexpr int kMostMs = 2000;
  QWindow* handle = windowHandle();
  // The check is repeated every 20 ms for up to 2000 ms, about 100 tries, and after that the boxes
  // are shown anyway.
  if (isVisible() && handle != nullptr && !handle->isExposed() && waited_ms < kMostMs) {
    QTimer::singleShot(kStepMs, this, [this, waited_ms] { ShowHeldBoxes(waited_ms + kStepMs); });
    return;
  }
  // From now on, boxes skip the queue.
  window_up_ = true;
  {
    FlagScope box(error_box_open_);  // the clock's boxes wait meanwhile
    while (!held_boxes_.isEmpty()) ShowError(held_boxes_.takeFirst());
  }
  // Player failures that waited while these boxes were open are shown last.
  ShowPlayerFailures();
}

void Drevik::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // isVisible excludes the state change that ApplicationEvents1Minimize makes itself after hiding
  // the window.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible())
    Guard([this] { ApplicationEvents1Minimize(); });
}

void Drevik::closeEvent(QCloseEvent* event) {
  // The close is accepted even when FormClose fails; Guard only shows the failure.
  Guard([this] { FormClose(); });
  event->accept();
}

void Drevik::RefuseLongPath(const QString& what, const QString& path) const {
  // A path of 301 characters or more throws; the caller's Guard or the tick's handler shows the
  // message, and nothing is launched or stored.
  if (path.size() > kMaxLaunchPath) {
    throw std::runtime_error(QString("%1 is longer than %2 characters and is not used: %3")
                                 .arg(what)
                                 .arg(kMaxLaunchPath)
                                 .arg(path)
                                 .toStdString());
  }
}

}  // namespace quelmar
