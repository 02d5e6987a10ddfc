/*
 * Puts the database component's questions to the user in one of two ways: Qt message boxes and a
 * password dialog when the program runs a widget application, or, without one, component errors
 * that name the database and what could not be asked, with warnings written to standard error.
 * ForProgram picks between two process-wide instances on every call, so the choice follows whether
 * a QApplication exists at that moment.
 */
#include "db/components/database_prompts.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "db/components/component_errors.h"
#include "db/components/database.h"
#include "db/components/password_dialog.h"
#include "db/platform/exception.h"

namespace vov {

DatabasePrompts& DatabasePrompts::ForProgram() {
  static WindowlessPrompts windowless;
  static DialogPrompts dialogs;
  // qobject_cast yields null both when there is no application object and when it is only a
  // QCoreApplication, and either case takes the window-less prompts.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) return dialogs;
  return windowless;
}

bool WindowlessPrompts::AskPassword(Database& database) {
  // The error names the database component and its file, so a program without a window learns
  // which file needs Password or OnPassword set.
  RaiseComponentError(database.Name(),
                      Format("Cannot ask for the password of database file '%s': this program "
                             "has no window. Set Password or OnPassword before opening",
                             {database.DatabaseFileName()}));
}

bool WindowlessPrompts::Confirm(Database& database, const std::string& question) {
  RaiseComponentError(database.Name(),
                      "Cannot ask \"" + question + "\": this program has no window");
}

void WindowlessPrompts::Inform(Database& database, const std::string& message) {
  RaiseComponentError(database.Name(),
                      "Cannot show \"" + message + "\": this program has no window");
}

void WindowlessPrompts::Warn(Database& database, const std::string& message) {
  // The prefix appears only for a named component: a component "Sales" with message "done" prints
  // "Sales: done", and an unnamed one prints just "done".
  const std::string prefix = database.Name().empty() ? "" : database.Name() + ": ";
  std::fprintf(stderr, "%s%s\n", prefix.c_str(), message.c_str());
}

bool DialogPrompts::AskPassword(Database& database) {
  PasswordDialog dialog(database);
  return dialog.Ask();
}

bool DialogPrompts::Confirm(Database&, const std::string& question) {
  // Parented to whichever window is active, which may be none; only the Yes button answers true.
  return QMessageBox::question(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                               QString::fromStdString(question),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void DialogPrompts::Inform(Database&, const std::string& message) {
  QMessageBox::information(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                           QString::fromStdString(message), QMessageBox::Ok);
}

void DialogPrompts::Warn(Database&, const std::string& message) {
  QMessageBox::warning(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                       QString::fromStdString(message), QMessageBox::Ok);
}

}  // namespace vov
