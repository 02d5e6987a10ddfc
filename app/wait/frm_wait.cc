/*
 * Runs the wait dialog. Show or Start arm a single-shot 500 ms timer, whose handler shows the
 * dialog only while it is open and the bar is at most 50; Start with show_now shows it at once.
 * Showing disables the other enabled top-level windows and remembers the active one; hiding undoes
 * that, once per show through is_shown_. Background mode hides the dialog, minimises the rest and
 * filters every application event until one window is restored; Close ends all of it.
 */
#include "app/wait/frm_wait.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace quelmar {

namespace {

constexpr int kShowDelayMs = 500;
constexpr int kShowUpToPercent = 50;  // further on, the rest is soon done: no window

}  // namespace

// The customised hints leave the title bar without a close button; Escape reaches reject instead.
FrmWait::FrmWait(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName("frmWait");
  setWindowTitle("Please Wait...");
  setFixedSize(312, 118);
  setCursor(Qt::WaitCursor);
  lMessage = new QLabel("Wait...", this);
  lMessage->setObjectName("lMessage");
  lMessage->setAlignment(Qt::AlignCenter);
  lMessage->setWordWrap(true);
  lMessage->setGeometry(8, 8, 296, 40);
  pb = new QProgressBar(this);
  pb->setObjectName("pb");
  pb->setRange(0, 100);
  pb->setValue(0);
  pb->setTextVisible(false);
  pb->setGeometry(8, 52, 296, 16);
  btnCancel = new QPushButton("Abort", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setDefault(true);
  btnCancel->setGeometry(40, 80, 100, 28);
  btnBgMode = new QPushButton("Background Mode", this);
  btnBgMode->setObjectName("btnBgMode");
  btnBgMode->setGeometry(160, 80, 120, 28);
  ShowTimer = new QTimer(this);
  ShowTimer->setObjectName("ShowTimer");
  ShowTimer->setInterval(kShowDelayMs);
  ShowTimer->setSingleShot(true);
  connect(btnCancel, &QPushButton::clicked, this, &FrmWait::btnCancelClick);
  connect(btnBgMode, &QPushButton::clicked, this, &FrmWait::btnBgModeClick);
  connect(ShowTimer, &QTimer::timeout, this, &FrmWait::ShowFormOnTimer);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Skipped when there is no primary screen.
    move(screen->availableGeometry().center() - rect().center());
  }
}

FrmWait::~FrmWait() {
  // An operation that ends by an exception may leave it open: the program's windows must not
  // stay disabled or minimised.
  if (!is_closed_) Close();
}

void FrmWait::Show(const QString& text) {
  lMessage->setText(text);
  // Clearing the abort and closed state lets one dialog serve several operations in turn.
  terminated_ = false;
  btnCancel->setFocus();
  is_shown_ = false;
  is_closed_ = false;
  ShowTimer->start();
}

void FrmWait::Start(const std::string& text, bool show_now) {
  pb->setValue(0);
  Show(QString::fromStdString(text));
  if (show_now) {
    ShowTimer->stop();
    show();
    // Lets the dialog paint before the caller goes on.
    QCoreApplication::processEvents();
  }
}

void FrmWait::SetProgress(int percent, bool show_again) {
  pb->setValue(percent);
  if (show_again && !isVisible() && !waiting_for_restore_ && !is_closed_) show();
  // This is where Abort, Background Mode and the show timer get to run while the operation works.
  QCoreApplication::processEvents();
}

void FrmWait::ShowFormOnTimer() {
  ShowTimer->stop();
  // At 60% when the timer fires, for example, nothing is shown.
  if (!is_closed_ && pb->value() <= kShowUpToPercent) show();
}

void FrmWait::btnCancelClick() { terminated_ = true; }

// Escape only sets the abort flag; the dialog stays until Close.
void FrmWait::reject() { btnCancelClick(); }

void FrmWait::btnBgModeClick() {
  hide();
  // Restoring any of the program's windows brings this one back.
  waiting_for_restore_ = true;
  qApp->installEventFilter(this);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != this && window->isVisible()) window->showMinimized();
  }
}

bool FrmWait::eventFilter(QObject* watched, QEvent* event) {
  // Only another window leaving the minimised state ends background mode.
  if (waiting_for_restore_ && event->type() == QEvent::WindowStateChange && watched != this) {
    auto* window = qobject_cast<QWidget*>(watched);
    if (window != nullptr && window->isWindow() && !(window->windowState() & Qt::WindowMinimized)) {
      waiting_for_restore_ = false;
      qApp->removeEventFilter(this);
      if (!is_closed_) show();
    }
  }
  return QDialog::eventFilter(watched, event);
}

void FrmWait::RestoreApplication() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != this && (window->windowState() & Qt::WindowMinimized)) window->showNormal();
  }
}

void FrmWait::Close() {
  ShowTimer->stop();
  // Kept before clearing, so only a close made in background mode restores the minimised windows.
  const bool was_in_background = waiting_for_restore_;
  waiting_for_restore_ = false;
  // Harmless when no filter was installed.
  qApp->removeEventFilter(this);
  is_closed_ = true;
  hide();
  if (was_in_background) RestoreApplication();
}

void FrmWait::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void FrmWait::hideEvent(QHideEvent* event) {
  FormHide();
  QDialog::hideEvent(event);
}

void FrmWait::FormShow() {
  // showEvent can come again; rebuilding the list then would miss the windows already disabled,
  // and they would stay disabled.
  if (is_shown_) return;
  is_shown_ = true;
  EActiveWindow = QApplication::activeWindow();
  EWindowList.clear();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Windows disabled elsewhere are left out, so hiding does not enable them.
    if (window != this && window->isEnabled()) {
      window->setEnabled(false);
      EWindowList.emplace_back(window);
    }
  }
  btnCancel->setFocus();
}

void FrmWait::FormHide() {
  if (!is_shown_) return;
  is_shown_ = false;
  for (const QPointer<QWidget>& window : EWindowList) {
    // Windows deleted meanwhile are skipped.
    if (window) window->setEnabled(true);
  }
  EWindowList.clear();
  if (EActiveWindow) EActiveWindow->activateWindow();
  EActiveWindow = nullptr;
}

}  // namespace quelmar
