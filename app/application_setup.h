#pragma once
// What the program sets up before it makes its window.

#include <QString>

namespace quelmar {

// Names the program with its application title, gives it the bell icon and Qt's own texts in
// Hungarian (English when those are not installed).
void SetUpApplication();

// Installs Qt's Hungarian texts (qtbase_hu.qm in `folder`: the buttons and labels of file
// dialogs and message boxes) into the application, which keeps them. False, with nothing
// installed, when the file is missing or unreadable.
bool LoadQtTranslations(const QString& folder);

}  // namespace quelmar
