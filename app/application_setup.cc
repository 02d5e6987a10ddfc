#include "app/application_setup.h"

#include <QApplication>

#include "app/drevik.h"
#include "app/window_icon.h"

namespace quelmar {

void SetUpApplication() {
  // The task bar and the window manager know the program by this name. No display name is
  // set: the window system would append it to every caption.
  QApplication::setApplicationName(kApplicationTitle);
  QGuiApplication::setDesktopFileName("quelmar");
  QApplication::setWindowIcon(BellIcon());
}

}  // namespace quelmar
