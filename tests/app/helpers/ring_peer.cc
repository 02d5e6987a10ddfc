// One running copy of quelmar for a test that starts several: the real window over
// APP_DIR/adatok.vov, with the test's clock and a recording player. Usage: ring_peer APP_DIR
// Builds the window (its creation resets the marks), prints "ready", then takes one command a
// line from standard input, each at a time of day of a Wednesday:
//   activate HH:MM:SS   the window's activation
//   tick HH:MM:SS       one clock tick
// and answers with "rang PATH" for each row it played, "error TEXT" for each error box, then
// "ready". "quit", or the end of its input, closes the window and ends it.

#include <QApplication>
#include <QDir>
#include <QUrl>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/drevik.h"
#include "app/schedule/database_schedule_store.h"
#include "tests/app/support/fakes.h"

namespace {

using quelmar::testing::FakeClock;
using quelmar::testing::FakeDialogs;
using quelmar::testing::FakeLauncher;
using quelmar::testing::FakePlayer;
using quelmar::testing::FakeTray;

// Says what was played and shown since the last answer, then "ready".
class Reporter {
 public:
  Reporter(const FakePlayer& player, const FakeDialogs& dialogs)
      : player_(player), dialogs_(dialogs) {}
  void Answer() {
    QString url;
    for (; played_ < player_.calls.size(); ++played_) {
      const QString& call = player_.calls[played_];
      if (call.startsWith("URL \"")) url = call.mid(5, call.size() - 6);
      if (call == "play") Say("rang " + QUrl(url).toLocalFile());
    }
    for (; shown_ < dialogs_.errors.size(); ++shown_) Say("error " + dialogs_.errors[shown_]);
    Say("ready");
  }

 private:
  static void Say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
  }
  const FakePlayer& player_;
  const FakeDialogs& dialogs_;
  qsizetype played_ = 0;
  qsizetype shown_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ring_peer APP_DIR\n");
    return 1;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString app_dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + "/";
  quelmar::DatabaseScheduleStore store;
  FakeClock clock;
  FakePlayer player;
  FakeLauncher launcher;
  FakeDialogs dialogs;
  FakeTray tray;
  Reporter reporter(player, dialogs);
  {
    quelmar::Drevik window(store, {clock, player, launcher, dialogs, tray}, app_dir);
    reporter.Answer();
    for (std::string line; std::getline(std::cin, line);) {
      const QString command = QString::fromStdString(line);
      const QString verb = command.section(' ', 0, 0);
      if (verb == "quit") break;
      clock.SetTime(command.section(' ', 1, 1));
      if (verb == "activate") {
        try {
          window.FormActivate();
        } catch (const std::exception& e) {
          dialogs.ErrorBox(&window, quelmar::kApplicationTitle, QString::fromUtf8(e.what()));
        }
      } else if (verb == "tick") {
        window.Timer1Timer();
      } else {
        std::fprintf(stderr, "ring_peer: unknown command %s\n", line.c_str());
        return 1;
      }
      reporter.Answer();
    }
    window.FormClose();
  }
  return 0;
}
