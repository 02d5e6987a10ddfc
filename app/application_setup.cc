#include "app/application_setup.h"

#include <QApplication>

#include "app/drevik.h"
#include "app/window_icon.h"

namespace quelmar {

void SetUpApplication() {
  QApplication::setApplicationName(kApplicationTitle);
  QApplication::setApplicationDisplayName(kApplicationTitle);
  QApplication::setWindowIcon(BellIcon());
}

}  // namespace quelmar
