// The Qt adapters of the ports, against the real Qt classes offscreen.
#include "app/ports/qt_ports.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAudioDevice>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

namespace quelmar::testing {
namespace {

// Runs `act` on the file dialog once it is open and has the focus in its name box, as when a
// user is about to type, polling while the dialog's own event loop runs. Nothing waits without
// a bound: a dialog that never opens is given up, and a dialog (or a box it raised) still open
// a few seconds after `act` is rejected, failing the test instead of hanging it. The caller keeps
// the returned watch until the dialog's call has returned: no event loop may run after the test to
// delete it.
[[nodiscard]] std::unique_ptr<QTimer> WhenFileDialogOpens(std::function<void(QFileDialog*)> act) {
  constexpr int kTickMs = 10;
  constexpr int kBoundTicks = 500;
  auto watch = std::make_unique<QTimer>();
  QTimer* poll = watch.get();
  auto ticks = std::make_shared<int>(0);
  auto acted = std::make_shared<bool>(false);
  auto visible_dialogs = [] {
    QList<QDialog*> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(w);
      if (dialog && dialog->isVisible()) open.append(dialog);
    }
    return open;
  };
  auto finish = [poll] { poll->stop(); };
  QObject::connect(poll, &QTimer::timeout, [=] {
    ++*ticks;
    const QList<QDialog*> open = visible_dialogs();
    if (*acted) {
      if (open.isEmpty()) return finish();
      if (*ticks <= kBoundTicks) return;
      for (QDialog* dialog : open) dialog->reject();
      ADD_FAILURE() << "a dialog stayed open after the answer: "
                    << open.first()->metaObject()->className();
      return finish();
    }
    for (QDialog* dialog : open) {
      auto* file_dialog = qobject_cast<QFileDialog*>(dialog);
      if (!file_dialog) continue;
      auto* name = file_dialog->findChild<QLineEdit*>("fileNameEdit");
      const bool ready = name && name->hasFocus() && file_dialog->isActiveWindow();
      if (!ready && *ticks <= kBoundTicks) return;
      *acted = true;
      *ticks = 0;
      act(file_dialog);
      return;
    }
    if (*ticks > kBoundTicks) {
      ADD_FAILURE() << "no file dialog opened";
      finish();
    }
  });
  poll->start(kTickMs);
  return watch;
}

TEST(QtDialogsTest, OpenFileOpensOnTheChosenEntry) {
  const QString filters = "EXE (*.exe);;Minden állomány (*)";
  struct Case {
    const char* selected;
    const char* shown;
  };
  const Case cases[] = {{"", "EXE (*.exe)"}, {"Minden állomány (*)", "Minden állomány (*)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    QString shown;
    const auto watch = WhenFileDialogOpens([&](QFileDialog* dialog) {
      shown = dialog->selectedNameFilter();
      dialog->reject();
    });
    QtDialogs dialogs;
    EXPECT_EQ(dialogs.OpenFile(nullptr, filters, c.selected), std::nullopt);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(QtDialogsTest, OpenFileGivesTheChosenFilesFullPath) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString program = dir.filePath("mpv");
  QFile file(program);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const auto watch = WhenFileDialogOpens([&](QFileDialog* dialog) {
    // Typed into the name box, as a user would: a selection made while the box has the focus
    // leaves the box empty, and the dialog would refuse to close on it.
    dialog->setDirectory(dir.path());
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(program);
    static_cast<QDialog*>(dialog)->accept();  // public on the base
  });
  QtDialogs dialogs;
  EXPECT_EQ(dialogs.OpenFile(nullptr, "EXE (*.exe);;Minden állomány (*)", "Minden állomány (*)"),
            program);
}

// A real player given files it cannot play reports each failure later with the URL it was
// given; a file it can play fails only where there is no sound output to play it through.
TEST(QtPlayerTest, ReportsFailuresLaterWithTheURLGiven) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile bad(dir.filePath("nem hang.mp3"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("this is not sound at all");
  bad.close();
  // One second of silence as 8 kHz, 8-bit mono PCM.
  QFile wav(dir.filePath("csend.wav"));
  ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
  const QByteArray samples(8000, char(0x80));
  auto le32 = [](quint32 v) {
    QByteArray bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes.append(char(v >> shift));
    return bytes;
  };
  wav.write("RIFF" + le32(36 + samples.size()) + "WAVEfmt " + le32(16) +
            QByteArray("\x01\x00\x01\x00", 4) + le32(8000) + le32(8000) +
            QByteArray("\x01\x00\x08\x00", 4) + "data" + le32(samples.size()) + samples);
  wav.close();

  QtPlayer player;
  QStringList urls, reasons;
  player.SetOnError([&](const QString& url, const QString& reason) {
    urls << url;
    reasons << reason;
  });
  const bool sound = !QMediaDevices::audioOutputs().isEmpty();
  struct Case {
    QString file;
    bool fails;
  };
  const Case cases[] = {
      {bad.fileName(), true}, {dir.filePath("nincs ilyen.wav"), true}, {wav.fileName(), !sound}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    urls.clear();
    reasons.clear();
    const QString url = QUrl::fromLocalFile(c.file).toString(QUrl::FullyEncoded);
    player.Close();
    player.SetURL(url);
    player.Stop();
    player.Play();
    EXPECT_TRUE(urls.isEmpty()) << "reported before the calls returned";
    if (c.fails) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !urls.isEmpty(); }, 10000));
      for (const QString& u : urls) EXPECT_EQ(u, url);
      for (const QString& r : reasons) EXPECT_FALSE(r.isEmpty());
    } else {
      QTest::qWait(1500);
      EXPECT_TRUE(urls.isEmpty()) << reasons.join("; ").toStdString();
    }
  }
  player.Close();
}

}  // namespace
}  // namespace quelmar::testing
