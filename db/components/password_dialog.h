#pragma once
// The dialog that asks for the password of an encrypted database: "Database authentication",
// a password edit whose text becomes the database component's password on OK.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vov {

class Database;

class PasswordDialog : public QDialog {
 public:
  // `database` must outlive the dialog.
  explicit PasswordDialog(Database& database, QWidget* parent = nullptr);

  // Shows the dialog with an empty edit, centred on the screen; true only when closed with OK
  // (the component's password is then the text typed).
  bool Ask();

 private:
  void Confirm();

  Database& database_;
  QLabel* name_label_;  // centred; names nothing here
  QLineEdit* pass_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace vov
