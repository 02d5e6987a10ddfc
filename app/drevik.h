#pragma once
// The main window: the schedule grid, the clock, the editing controls and the player choice.
// Handlers keep their design names so the behaviour can be traced control by control.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTimeEdit>
#include <QTimer>
#include <exception>

#include "app/ports/clock.h"
#include "app/ports/dialogs.h"
#include "app/ports/launcher.h"
#include "app/ports/player.h"
#include "app/ports/tray.h"
#include "app/schedule/schedule_store.h"
#include "app/settings/ini_file.h"
#include "db/framework/data_grid.h"
#include "db/framework/data_source.h"

namespace quelmar {

inline constexpr const char* kApplicationTitle = "Időzítő és quelmar";
inline constexpr const char* kEdit2Prompt = "Kattintson ide a fájl kiválasztásához";
inline constexpr const char* kTrayBalloon = "Dupla kattintással megnyithatja a programot.";
// Longest path handed to a player or to the desktop; longer ones are refused, never cut.
inline constexpr int kMaxLaunchPath = 300;

// What the window reaches outside itself. Every reference must outlive the window.
struct DrevikPorts {
  Clock& clock;
  Player& player;
  Launcher& launcher;
  Dialogs& dialogs;
  Tray& tray;
};

class Drevik : public QWidget {
  Q_OBJECT

 public:
  // `app_dir` is the executable's folder with a trailing separator: the database file and
  // settings.ini lie there. Runs the creation steps (FormCreate) before returning.
  Drevik(ScheduleStore& store, DrevikPorts ports, QString app_dir, QWidget* parent = nullptr);
  ~Drevik() override;

  // Lifecycle.
  void FormCreate();
  void FormActivate();
  void FormClose();
  // Settings and player choice.
  void RadioGroup1Click();
  void CheckBox1Click();
  void Edit1Click();
  void ApplicationEvents1Minimize();
  void TrayIcon1DblClick();
  // Runs the activation when the application comes back from the background.
  void ApplicationStateChanged(Qt::ApplicationState state);
  // Ringing.
  void Timer1Timer();
  void detektal();
  void lejatszo();
  // Editing.
  void BitBtn2Click();
  void BitBtn3Click();
  void Sortrlse1Click();
  void Lejtszs1Click();
  void DBGrid1DblClick();
  void Edit2Click();
  void Table1AfterScroll();
  void DBGrid1DrawColumnCell(vov::framework::DrawCellContext& cell);

  // The built-in player failed at `url` after it was started: the ring playing it gets one
  // error box naming its file.
  void PlayerFailed(const QString& url, const QString& reason);

  // The clock text "hh:nn.ss" of a time of day.
  static QString ClockText(const QTime& time);

  bool SelfEdit() const { return self_edit_; }
  const QString& LastHour() const { return last_hour_; }
  QString SettingsPath() const { return settings_.Path(); }
  int PlayerChoice() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void ConnectHandlers();
  void SetPlayerChoice(int index);
  // The schedule file could not be used (the creation's reset, the activation's open): the box
  // names the file, and is shown only when the failure differs from the last one shown.
  void TellFileFailure(const QString& message);
  // A box that comes before the window is on the screen waits for it (HoldOrShow), so that it
  // stands over the window; ShowHeldBoxes shows them once the window is exposed.
  void HoldOrShow(const QString& message);
  void ShowHeldBoxes(int waited_ms);
  QString DatabaseFile() const { return app_dir_ + "adatok.vov"; }
  // The cursor row's `vege`. A file that can only be read keeps the day's marks in memory:
  // "I" for a row rung or passed since the last reset, "N" for every other row.
  QVariant RowVege();
  // Runs a handler; a failure ends it and is shown in the standard error box.
  template <typename F>
  void Guard(F&& handler) {
    try {
      handler();
    } catch (const std::exception& e) {
      ShowError(QString::fromUtf8(e.what()));
    }
  }
  void ShowError(const QString& message);
  // Shows the player failures waiting for an open box to close, one box after another.
  void ShowPlayerFailures();
  void RefuseLongPath(const QString& what, const QString& path) const;
  // Whether the row under the cursor is to ring at the clock text `clock`.
  bool CurrentRowDue(const QString& clock);
  // Marks the row under the cursor rung ("I"). A refused mark is cancelled. When
  // `tolerate_other_copy`, a row another copy changed or removed since it was read is read
  // again (ReadAgain), and a row another copy holds is left to it (HeldElsewhere), instead of
  // raising.
  enum class MarkResult { Marked, ReadAgain, HeldElsewhere };
  MarkResult MarkCurrentRowRung(bool tolerate_other_copy);
  vov::framework::DataSet& Table1() { return store_.Table(); }

  ScheduleStore& store_;
  DrevikPorts ports_;
  QString app_dir_;
  IniFile settings_;

  bool self_edit_ = false;
  QString last_hour_;
  bool shown_once_ = false;
  bool error_box_open_ = false;    // one box at a time from the clock
  bool app_was_inactive_ = false;  // activation follows a switch back from another program
  bool window_up_ = false;         // the window is on the screen: boxes no longer wait
  QStringList held_boxes_;         // boxes waiting for the window
  QString last_file_failure_;      // the failure of the file shown last; empty after a success
  bool read_only_told_ = false;
  QSet<qlonglong> rung_today_;  // `kod` of the rows marked today when the file is read-only
  // The last ring of the built-in player: what it plays, and whether its failure was told.
  QString ring_path_;
  QString ring_url_;
  bool ring_failure_told_ = false;
  QStringList player_failures_;  // messages waiting for an open box to close

 public:
  // Controls, named as the window's design names them.
  vov::framework::DataGrid* DBGrid1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QLabel* Panel1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QGroupBox* RadioGroup1 = nullptr;
  QRadioButton* RadioGroup1Item0 = nullptr;
  QRadioButton* RadioGroup1Item1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QTimeEdit* DateTimePicker1 = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QWidget* WindowsMediaPlayer1 = nullptr;
  QTimer* Timer1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* Sortrlse1 = nullptr;
  QAction* Lejtszs1 = nullptr;
  vov::framework::DataSource DataSource1;
  vov::framework::Field* Table1kod = nullptr;
  vov::framework::Field* Table1ido = nullptr;
  vov::framework::Field* Table1utvonal = nullptr;
  vov::framework::Field* Table1vege = nullptr;
};

}  // namespace quelmar
