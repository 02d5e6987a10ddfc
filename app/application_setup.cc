#include "app/application_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "app/drevik.h"
#include "app/wait/frm_wait.h"
#include "db/components/database.h"
#include "app/window_icon.h"

namespace quelmar {

void SetUpApplication() {
  // The task bar and the window manager know the program by this name. No display name is
  // set: the window system would append it to every caption.
  QApplication::setApplicationName(kApplicationTitle);
  QGuiApplication::setDesktopFileName("quelmar");
  QApplication::setWindowIcon(BellIcon());
  // The window speaks Hungarian whatever the desktop's language, and so do Qt's dialogs.
  LoadQtTranslations(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  // A repair, compact or new password shows how far it got and can be aborted.
  vov::Database::SetWaitWindowFactory([] { return std::make_unique<FrmWait>(); });
}

bool LoadQtTranslations(const QString& folder) {
  auto translator = std::make_unique<QTranslator>(qApp);
  if (!translator->load("qtbase_hu", folder) ||
      !QCoreApplication::installTranslator(translator.get())) {
    return false;
  }
  translator.release();  // the application owns it now
  return true;
}

}  // namespace quelmar
