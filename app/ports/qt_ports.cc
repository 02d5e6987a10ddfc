/*
 * Adapts the player, launcher, dialog and tray ports to Qt Multimedia and Qt Widgets. QtPlayer
 * ties one QMediaPlayer to its own audio output and video widget. It sends the player's late
 * errors and its own no-output warning through Report, naming a URL given to SetURL. The other
 * three forward to the matching Qt calls.
 */
#include "app/ports/qt_ports.h"

#include <QAudioDevice>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMediaDevices>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>
#include <stdexcept>

namespace quelmar {

QtPlayer::QtPlayer() : video_(new QVideoWidget) {
  player_.setAudioOutput(&audio_);
  player_.setVideoOutput(video_.data());
  // The URL is read from url_ when the error arrives, so it names whatever SetURL set last.
  QObject::connect(&player_, &QMediaPlayer::errorOccurred,
                   [this](QMediaPlayer::Error, const QString& reason) { Report(url_, reason); });
}

void QtPlayer::Report(const QString& url, const QString& reason) const {
  // Reports that arrive before SetOnError has been called are dropped.
  if (on_error_) on_error_(url, reason);
}

QtPlayer::~QtPlayer() {
  player_.stop();
  delete video_.data();  // only if no parent has deleted it already
}

void QtPlayer::Close() {
  player_.stop();
  player_.setSource(QUrl());
}

void QtPlayer::SetURL(const QString& url) {
  url_ = url;
  // StrictMode leaves text with characters it does not accept as an invalid QUrl rather than
  // correcting it.
  player_.setSource(url.isEmpty() ? QUrl() : QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode));
}

void QtPlayer::Stop() { player_.stop(); }

void QtPlayer::Play() {
  // A player with no usable backend would stay silent; say so instead of pretending to ring.
  if (!player_.isAvailable()) throw std::runtime_error("The media player is not available.");
  // Without a sound output the media plays silently and no error ever comes: say so, after
  // this call like the player's own errors. A device plugged in since is taken.
  if (QMediaDevices::audioOutputs().isEmpty()) {
    // Queued, so the report comes after Play returns; the URL is captured now, so a SetURL in
    // between does not change it.
    QMetaObject::invokeMethod(
        &player_,
        [this, url = url_] {
          Report(url, "there is no sound output (no sound server and no sound device).");
        },
        Qt::QueuedConnection);
  } else {
    audio_.setDevice(QMediaDevices::defaultAudioOutput());
  }
  player_.play();
}

void QtPlayer::SetEnabled(bool enabled) {
  // The QPointer is null once the window has deleted the video area.
  if (video_) video_->setEnabled(enabled);
}

void QtLauncher::OpenDocument(const QString& address) {
  QDesktopServices::openUrl(QUrl::fromUserInput(address));
}

void QtLauncher::StartProgram(const QString& program, const QString& parameters) {
  // The parameters form one argument even when empty or containing spaces; the program is not
  // waited for.
  QProcess::startDetached(program, {parameters});
}

std::optional<QString> QtDialogs::OpenFile(QWidget* parent, const QString& filters,
                                           const QString& selected) {
  QString chosen_filter = selected;
  // The filter slot is passed only when a starting entry is named; the filter the user ends on is
  // not returned.
  QString name = QFileDialog::getOpenFileName(parent, QString(), QString(), filters,
                                              selected.isEmpty() ? nullptr : &chosen_filter);
  if (name.isEmpty()) return std::nullopt;
  return name;
}

void QtDialogs::ErrorBox(QWidget* parent, const QString& title, const QString& message) {
  QMessageBox::critical(parent, title, message);
}

QtTray::QtTray(const QIcon& icon) : icon_(icon) {
  QObject::connect(&icon_, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Other activations, such as a single click, do nothing.
                     if (reason == QSystemTrayIcon::DoubleClick && on_double_click_)
                       on_double_click_();
                   });
}

bool QtTray::Available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtTray::ShowBalloon(const QString& title, const QString& message) {
  icon_.showMessage(title, message, QSystemTrayIcon::Information);
}

}  // namespace quelmar
