#pragma once
#include <QApplication>

namespace vov::framework::testing {
// The one QApplication of the test program, made on first use (offscreen unless a platform
// was chosen).
QApplication& TestApp();
}  // namespace vov::framework::testing
