#pragma once
// Recording stand-ins for the window's ports.

#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/ports/clock.h"
#include "app/ports/dialogs.h"
#include "app/ports/launcher.h"
#include "app/ports/player.h"
#include "app/ports/tray.h"

namespace quelmar::testing {

class FakeClock : public Clock {
 public:
  QDateTime Now() const override {
    if (fail) throw std::runtime_error("clock failed");
    return now_;
  }
  bool fail = false;
  void Set(const QDateTime& t) { now_ = t; }
  // A weekday (Wednesday 2026-12-09) at hh:mm:ss, or the given date.
  void SetTime(const QString& hh_mm_ss, QDate date = QDate(2026, 12, 9)) {
    now_ = QDateTime(date, QTime::fromString(hh_mm_ss, "hh:mm:ss"));
  }

 private:
  QDateTime now_{QDate(2026, 12, 9), QTime(7, 0)};
};

// Records every call as a line: close, URL "...", stop, play, enabled true/false.
class FakePlayer : public Player {
 public:
  FakePlayer() : widget_(std::make_unique<QWidget>()) {}
  void Close() override { calls.append("close"); }
  void SetURL(const QString& url) override {
    this->url = url;
    calls.append("URL \"" + url + "\"");
  }
  void Stop() override { calls.append("stop"); }
  void Play() override {
    calls.append("play");
    if (fail_play) throw std::runtime_error("play failed");
  }
  void SetEnabled(bool enabled) override {
    this->enabled = enabled;
    calls.append(enabled ? "enabled true" : "enabled false");
  }
  void SetOnError(ErrorHandler handler) override { on_error = std::move(handler); }
  QWidget* VideoWidget() override { return widget_.release(); }  // the window takes it
  // The player's late answer about the URL it was given last.
  void ReportError(const QString& reason) const {
    if (on_error) on_error(url, reason);
  }

  QStringList calls;
  QString url;  // the last URL set
  ErrorHandler on_error;
  bool enabled = true;
  bool fail_play = false;

 private:
  std::unique_ptr<QWidget> widget_;
};

class FakeLauncher : public Launcher {
 public:
  void OpenDocument(const QString& address) override { calls.append("open " + address); }
  void StartProgram(const QString& program, const QString& parameters) override {
    calls.append("start " + program + " | " + parameters);
  }
  QStringList calls;
};

class FakeDialogs : public Dialogs {
 public:
  std::optional<QString> OpenFile(QWidget*, const QString& filter,
                                  const QString& selected) override {
    filters.append(filter);
    selected_filters.append(selected);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  void ErrorBox(QWidget* parent, const QString& title, const QString& message) override {
    parents.append(parent);
    parent_shown.append(parent != nullptr && parent->isVisible() && parent->windowHandle() &&
                        parent->windowHandle()->isExposed());
    titles.append(title);
    errors.append(message);
    if (on_error) on_error();
  }
  std::deque<std::optional<QString>> answers;  // nullopt = the user cancels
  QStringList filters;
  QStringList selected_filters;  // the entry each dialog opened on ("" = the first)
  QList<QWidget*> parents;   // the window each box was shown over
  QList<bool> parent_shown;  // that window was on the screen when its box came
  QStringList titles;
  QStringList errors;
  std::function<void()> on_error;  // runs while the "box" is open
};

class FakeTray : public Tray {
 public:
  bool Available() const override { return available; }
  void Show() override { visible = true; }
  void Hide() override { visible = false; }
  bool Visible() const override { return visible; }
  void ShowBalloon(const QString&, const QString& message) override { balloons.append(message); }
  void SetOnDoubleClick(std::function<void()> handler) override { double_click = handler; }

  bool available = true;
  bool visible = false;
  QStringList balloons;
  std::function<void()> double_click;
};

}  // namespace quelmar::testing
