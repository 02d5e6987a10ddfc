// The program's set-up: its names and Qt's own texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/application_setup.h"
#include "app/drevik.h"

namespace quelmar::testing {
namespace {

// The caption is the window's alone: the window system appends a display name that was set
// explicitly to every caption, so the program names itself through its application name
// (which the task bar and the desktop file show) and leaves the display name to follow it.
TEST(ApplicationTest, CaptionIsNotFollowedByTheApplicationTitle) {
  SetUpApplication();
  EXPECT_EQ(QApplication::applicationName(), kApplicationTitle);
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), kApplicationTitle);
  EXPECT_EQ(QGuiApplication::desktopFileName(), "quelmar");
  // A display name that was never set follows the application name.
  QApplication::setApplicationName("another name");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "another name")
      << "a display name is set, and every caption would end in it";
  QApplication::setApplicationName(kApplicationTitle);
}

// Qt's own dialogs speak Hungarian beside the Hungarian window.
TEST(ApplicationTest, QtsOwnDialogsSpeakHungarian) {
  SetUpApplication();
  QMessageBox box(QMessageBox::Critical, kApplicationTitle, "x",
                  QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text().toStdString(), "Mégse");
  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  auto* label = dialog.findChild<QLabel*>("fileNameLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_NE(label->text().toStdString(), "File &name:");
  EXPECT_EQ(label->text(), QCoreApplication::translate("QFileDialog", "File &name:"));
}

// Without Qt's translations the program runs on, and Qt's texts stay as they were.
TEST(ApplicationTest, MissingTranslationsInstallNothing) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  const QString before = QCoreApplication::translate("QPlatformTheme", "Cancel");
  EXPECT_FALSE(LoadQtTranslations(empty.path()));
  EXPECT_FALSE(LoadQtTranslations(empty.path() + "/nincs ilyen mappa"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), before);
  EXPECT_TRUE(LoadQtTranslations(QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
}

}  // namespace
}  // namespace quelmar::testing
