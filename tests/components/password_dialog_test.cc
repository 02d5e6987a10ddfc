// The password dialog of a program with a window: its look, and an open that asks through it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "db/components/database_prompts.h"
#include "db/components/password_dialog.h"
#include "tests/components/support/components_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

// Runs the password dialog inside a QApplication made for this suite alone. Each dialog is
// answered from a zero-delay timer queued before the call that shows it, so the answer runs inside
// the dialog's own modal loop. Type fills the line edit named Pass and clicks a button by object
// name, and both tests drive the dialog that way. The second test relies on the program-wide
// prompts being used when a component's own prompts are unset.
class PasswordDialogTest : public ComponentsTest {
 protected:
  // A widget application for this suite only: the other suites run as a program without one.
  static void SetUpTestSuite() { app_ = new QApplication(argc_, argv_); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // Runs `answer` on the dialog once it shows.
  static void WhenShown(std::function<void(QDialog&)> answer) {
    // A zero-delay single shot fires only once an event loop runs, and here that is the modal loop
    // started by the next Ask or Open, so the dialog can be found as the active modal widget.
    QTimer::singleShot(0, [answer] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      // An ASSERT inside the lambda only returns from the lambda, so a missing dialog fails the
      // test without calling answer.
      ASSERT_NE(dialog, nullptr);
      answer(*dialog);
    });
  }
  static void Type(QDialog& dialog, const QString& text, const char* button) {
    dialog.findChild<QLineEdit*>("Pass")->setText(text);
    dialog.findChild<QPushButton*>(button)->click();
  }

  // QApplication keeps references to argc and argv, so they are static members that outlive every
  // test of the suite.
  static inline int argc_ = 1;
  static inline char name_[] = "components_test";
  static inline char* argv_[] = {name_, nullptr};
  static inline QApplication* app_ = nullptr;
};

TEST_F(PasswordDialogTest, TheDialogAsksForAPasswordAndStoresItOnOk) {
  auto database = Component();
  PasswordDialog dialog(*database);
  EXPECT_EQ(dialog.windowTitle(), "Database authentication");
  EXPECT_EQ(dialog.size(), QSize(216, 118));
  auto* pass = dialog.findChild<QLineEdit*>("Pass");
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.findChild<QPushButton*>("cbOk")->text(), "OK");
  EXPECT_TRUE(dialog.findChild<QPushButton*>("cbOk")->isDefault());
  EXPECT_EQ(dialog.findChild<QPushButton*>("cbCancel")->text(), "Cancel");
  bool has_caption = false;
  for (auto* label : dialog.findChildren<QLabel*>()) has_caption |= label->text() == "Password:";
  EXPECT_TRUE(has_caption);

  // Text put in the field before Ask must not show up in the dialog once it is shown.
  pass->setText("left over");
  WhenShown([](QDialog& shown) {
    EXPECT_TRUE(shown.findChild<QLineEdit*>("Pass")->text().isEmpty());  // cleared first
    Type(shown, "typed", "cbCancel");
  });
  // Cancel makes Ask return false and leaves the component's password unchanged, even though text
  // was typed.
  EXPECT_FALSE(dialog.Ask());
  EXPECT_EQ(database->Password(), "");
  WhenShown([](QDialog& shown) { Type(shown, "typed", "cbOk"); });
  EXPECT_TRUE(dialog.Ask());
  EXPECT_EQ(database->Password(), "typed");
}

TEST_F(PasswordDialogTest, AnOpenWithAWrongPasswordAsksThroughTheDialog) {
  // ForProgram is one shared instance, and in this program it is the dialog-based kind.
  ASSERT_EQ(&DatabasePrompts::ForProgram(), &DatabasePrompts::ForProgram());
  ASSERT_NE(dynamic_cast<DialogPrompts*>(&DatabasePrompts::ForProgram()), nullptr);
  CreateFile("secret.vov", "right");
  auto database = Component("secret.vov");
  database->SetPrompts(nullptr);  // the program's: dialogs
  database->SetPassword("wrong");
  // Traced: the stored "wrong" is refused, the first dialog answers "still wrong", which is
  // refused too, and the answer queued inside it gives "right" to the second dialog, so Open
  // succeeds on the third try.
  WhenShown([](QDialog& shown) {
    Type(shown, "still wrong", "cbOk");
    WhenShown([](QDialog& again) { Type(again, "right", "cbOk"); });
  });
  database->Open();
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->Password(), "right");
  database->Close();
  // Cancel gives the engine's refusal back.
  database->SetPassword("wrong");
  WhenShown([](QDialog& shown) { Type(shown, "", "cbCancel"); });
  // With the dialog cancelled, Open raises the engine's own error with its native code.
  EXPECT_EQ(CodeOf([&] { database->Open(); }), 30445);
  EXPECT_FALSE(database->Connected());
}

}  // namespace
}  // namespace vov::testing
