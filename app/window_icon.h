#pragma once

#include <QIcon>

namespace quelmar {

// The bell shown as the window's and the tray's icon.
QIcon BellIcon();
// The add button's glyph.
QIcon PlusIcon();

}  // namespace quelmar
