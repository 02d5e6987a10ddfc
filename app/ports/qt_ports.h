/*
 * Declares the Qt adapters; only QtPlayer and QtTray keep state, each owning the Qt object whose
 * signal it forwards to a stored handler.
 */
#pragma once
// The ports as the real desktop provides them.

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QVideoWidget>
#include <memory>

#include "app/ports/dialogs.h"
#include "app/ports/launcher.h"
#include "app/ports/player.h"
#include "app/ports/tray.h"

namespace quelmar {

class QtPlayer : public Player {
 public:
  QtPlayer();
  ~QtPlayer() override;
  // Not copyable: the constructor connects a lambda that captures this.
  QtPlayer(const QtPlayer&) = delete;
  QtPlayer& operator=(const QtPlayer&) = delete;
  void Close() override;
  void SetURL(const QString& url) override;
  void Stop() override;
  void Play() override;
  void SetEnabled(bool enabled) override;
  void SetOnError(ErrorHandler handler) override { on_error_ = std::move(handler); }
  // Null once the window has deleted the widget.
  QWidget* VideoWidget() override { return video_.data(); }

 private:
  void Report(const QString& url, const QString& reason) const;

  // The window re-parents the video area and may delete it first; QPointer notices.
  QPointer<QVideoWidget> video_;
  // audio_ precedes player_, so it is built before the constructor hands it over and is destroyed
  // after the player.
  QAudioOutput audio_;
  QMediaPlayer player_;
  QString url_;  // as the caller gave it, so that reports name it the same way
  // Empty until SetOnError; Report checks it before calling.
  ErrorHandler on_error_;
};

class QtLauncher : public Launcher {
 public:
  void OpenDocument(const QString& address) override;
  void StartProgram(const QString& program, const QString& parameters) override;
};

class QtDialogs : public Dialogs {
 public:
  std::optional<QString> OpenFile(QWidget* parent, const QString& filters,
                                  const QString& selected) override;
  void ErrorBox(QWidget* parent, const QString& title, const QString& message) override;
};

class QtTray : public Tray {
 public:
  explicit QtTray(const QIcon& icon);
  bool Available() const override;
  void Show() override { icon_.show(); }
  void Hide() override { icon_.hide(); }
  bool Visible() const override { return icon_.isVisible(); }
  void ShowBalloon(const QString& title, const QString& message) override;
  void SetOnDoubleClick(std::function<void()> handler) override { on_double_click_ = handler; }

 private:
  // Hidden until Show; the constructor only sets its icon.
  QSystemTrayIcon icon_;
  // Empty until SetOnDoubleClick; the activation handler checks it before calling.
  std::function<void()> on_double_click_;
};

}  // namespace quelmar
