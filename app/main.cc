// quelmar: rings the school bell from a schedule.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStyle>

#include "app/application_setup.h"
#include "app/drevik.h"
#include "app/ports/qt_ports.h"
#include "app/schedule/database_schedule_store.h"
#include "app/window_icon.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  quelmar::SetUpApplication();

  // Drevik expects a trailing separator, because it appends file names to this folder directly.
  const QString app_dir = QDir(QApplication::applicationDirPath()).absolutePath() + "/";
  quelmar::DatabaseScheduleStore store;  // adatok.vov beside the program
  quelmar::SystemClock clock;
  quelmar::QtPlayer player;
  quelmar::QtLauncher launcher;
  quelmar::QtDialogs dialogs;
  quelmar::QtTray tray(quelmar::BellIcon());

  // The store and the ports are declared before the window, so they are destroyed after it, as
  // DrevikPorts requires.
  quelmar::Drevik drevik(store, {clock, player, launcher, dialogs, tray}, app_dir);
  // Centred on the desktop.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The offset puts the window's centre on the centre of the primary screen's available area.
    drevik.move(screen->availableGeometry().center() - drevik.rect().center());
  }
  drevik.show();
  return app.exec();
}
