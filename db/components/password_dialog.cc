/*
 * A fixed-size modal dialog for the password of a database component. The constructor lays out the
 * widgets at fixed positions and wires the buttons. Ask clears the edit, centres the dialog,
 * focuses the edit and runs it modally. OK goes through Confirm, which hands the typed text to the
 * database component before accepting. Cancel only rejects, so the component's password is left as
 * it was.
 */
#include "db/components/password_dialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "db/components/database.h"

namespace vov {

PasswordDialog::PasswordDialog(Database& database, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), database_(database) {
  setObjectName("VOVPassDialog");
  setWindowTitle("Database authentication");
  setFixedSize(216, 118);
  setModal(true);

  auto* caption = new QLabel("Password:", this);
  caption->setGeometry(16, 42, 60, 16);
  name_label_ = new QLabel(this);
  name_label_->setObjectName("NameLabel");
  name_label_->setAlignment(Qt::AlignCenter);
  name_label_->setGeometry(8, 12, 200, 16);
  pass_ = new QLineEdit(this);
  pass_->setObjectName("Pass");
  pass_->setEchoMode(QLineEdit::Password);
  pass_->setGeometry(80, 38, 120, 22);
  caption->setBuddy(pass_);
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("cbOk");
  ok_->setDefault(true);
  ok_->setGeometry(32, 80, 72, 25);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("cbCancel");
  cancel_->setGeometry(112, 80, 72, 25);

  // Confirm sets the password before it accepts, so by the time exec in Ask returns Accepted the
  // component already holds the text.
  connect(ok_, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void PasswordDialog::Confirm() {
  database_.SetPassword(pass_->text().toStdString());
  accept();
}

bool PasswordDialog::Ask() {
  pass_->clear();
  // With no primary screen the dialog keeps its position. Otherwise its top-left is the screen
  // centre minus its own local centre: for an available area of 1920x1040 at the origin the centre
  // is (959,519), the dialog's is (107,58), so it moves to (852,461).
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  pass_->setFocus();
  return exec() == QDialog::Accepted;
}

}  // namespace vov
