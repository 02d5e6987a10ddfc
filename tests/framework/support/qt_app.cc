/*
 * Keeps the one QApplication in a function-local static built on the first call; argc and argv are
 * static too, because QApplication needs them to stay valid for as long as it lives.
 */
#include "tests/framework/support/qt_app.h"

#include <memory>

namespace vov::framework::testing {

QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "framework_test";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *app;
}

}  // namespace vov::framework::testing
