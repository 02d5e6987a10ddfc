#pragma once
// The wait window of the database's maintenance operations (repair, compact, new password or
// settings): what runs, a bar of how far it got, "Abort", and "Background Mode", which minimises
// the program until the user restores it. It appears only when the operation has run half a
// second and is not past half way, so short operations never show it; a repair shows it at once.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <vector>

#include "db/components/wait_window.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quelmar {

class FrmWait : public QDialog, public vov::WaitWindow {
  Q_OBJECT

 public:
  explicit FrmWait(QWidget* parent = nullptr);
  ~FrmWait() override;

  // Sets the text and starts the half-second timer; nothing is shown yet.
  void Show(const QString& text);
  // Ends it: the program's other windows come back as they were.
  void Close() override;
  bool Terminated() const { return terminated_; }
  bool IsShown() const { return is_shown_; }

  // vov::WaitWindow
  void Start(const std::string& text, bool show_now) override;
  void SetProgress(int percent, bool show_again) override;
  bool Aborted() const override { return terminated_; }

  // Handlers, under the names the window's design gives them.
  void btnCancelClick();
  void btnBgModeClick();
  void ShowFormOnTimer();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void reject() override;  // Escape is "Abort"
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();
  void FormHide();
  void RestoreApplication();

  QLabel* lMessage;
  QPushButton* btnCancel;
  QProgressBar* pb;
  QPushButton* btnBgMode;
  QTimer* ShowTimer;
  std::vector<QPointer<QWidget>> EWindowList;  // the windows disabled while it is shown
  QPointer<QWidget> EActiveWindow;             // the window active before it was shown
  bool waiting_for_restore_ = false;           // sent to the background
  bool is_shown_ = false;
  bool is_closed_ = false;
  bool terminated_ = false;
};

}  // namespace quelmar
