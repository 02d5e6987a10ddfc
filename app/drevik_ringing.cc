// The clock tick, the next-ring search and playing a row.
#include <QUrl>

#include "app/drevik.h"
#include "app/flag_scope.h"
#include "app/schedule/row_conflict.h"

namespace quelmar {
namespace {

// Text comparison of the search: a row without a time counts as passed.
bool AtOrBefore(const QString& target, const QVariant& ido) {
  if (ido.isNull() || !ido.isValid()) return false;
  return QString::compare(target, ido.toString()) <= 0;
}

// Gives up an edit after a failure, so that no later move of the cursor posts it again; what
// the cancel itself raises would hide the failure.
void CancelQuietly(vov::framework::DataSet& table) {
  try {
    table.Cancel();
  } catch (...) {
  }
}

// How often the search starts over on rows another copy changed under it before it reports.
constexpr int kSearchRestarts = 3;

}  // namespace

QString Drevik::ClockText(const QTime& time) { return time.toString("hh:mm.ss"); }

void Drevik::Timer1Timer() {
  try {
    const QDateTime now = ports_.clock.Now();
    const QString clock = ClockText(now.time());
    const QString hour = clock.left(2);
    if (hour != last_hour_) {
      // The new hour is taken first: a failing reset must not be retried on every tick.
      const QString previous = last_hour_;
      last_hour_ = hour;
      if (previous == "23" && hour == "00") {
        store_.ExecuteReset();
        store_.CloseReset();
        rung_today_.clear();
        DBGrid1->viewport()->update();
        Table1().Refresh();
        detektal();
      }
    }
    Panel1->setText(clock);
    const int weekday = now.date().dayOfWeek();
    if (weekday == 6 || weekday == 7) return;
    // A row another copy rang (or removed) since this one read it is read again and looked at
    // once more; the search then moves the cursor on from whatever the file holds now.
    for (bool read_again = false;; read_again = true) {
      if (!CurrentRowDue(clock)) {
        if (read_again) detektal();
        return;
      }
      const MarkResult marked = MarkCurrentRowRung(!read_again);
      if (marked == MarkResult::Marked) break;
      // A later tick of the row's time looks again once the other copy has let it go.
      if (marked == MarkResult::HeldElsewhere) return;
    }
    lejatszo();
    detektal();
  } catch (const std::exception& e) {
    self_edit_ = false;
    // A box from an earlier tick is still open (ticks go on under it): do not stack another.
    if (error_box_open_) return;
    {
      FlagScope box(error_box_open_);
      ShowError(QString::fromUtf8(e.what()));
    }
    ShowPlayerFailures();
  }
}

void Drevik::PlayerFailed(const QString& url, const QString& reason) {
  // A player repeats itself, and may still speak of a source it has left since.
  if (ring_url_.isEmpty() || url != ring_url_ || ring_failure_told_) return;
  ring_failure_told_ = true;
  player_failures_.append(QString("Cannot play '%1': %2").arg(ring_path_, reason));
  ShowPlayerFailures();
}

void Drevik::ShowPlayerFailures() {
  while (!error_box_open_ && !player_failures_.isEmpty()) {
    FlagScope box(error_box_open_);
    ShowError(player_failures_.takeFirst());
  }
}

QVariant Drevik::RowVege() {
  auto& table = Table1();
  if (table.CanModify()) return table.FieldValues("vege");
  const QVariant kod = table.FieldValues("kod");
  if (kod.isNull() || !kod.isValid()) return QVariant();
  return QString(rung_today_.contains(kod.toLongLong()) ? "I" : "N");
}

bool Drevik::CurrentRowDue(const QString& clock) {
  auto& table = Table1();
  const QVariant vege = RowVege();
  if (vege.isNull() || !vege.isValid() || vege.toString() != "N") return false;
  const QString start = table.FieldValues("ido").toString();
  const QString end = start.left(std::max<qsizetype>(0, start.size() - 2)) + "05";
  return QString::compare(clock, start) >= 0 && QString::compare(clock, end) <= 0;
}

Drevik::MarkResult Drevik::MarkCurrentRowRung(bool tolerate_other_copy) {
  auto& table = Table1();
  if (!table.CanModify()) {
    // Nothing can be stored: the mark lives in memory until the next reset.
    const QVariant kod = table.FieldValues("kod");
    if (!kod.isNull() && kod.isValid()) rung_today_.insert(kod.toLongLong());
    DBGrid1->viewport()->update();
    return MarkResult::Marked;
  }
  FlagScope editing(self_edit_);
  try {
    table.Edit();
    table.SetFieldValues("vege", "I");
    table.Post();
    return MarkResult::Marked;
  } catch (const vov::EngineError& e) {
    CancelQuietly(table);
    if (tolerate_other_copy && HeldByAnotherCopy(e)) return MarkResult::HeldElsewhere;
    if (!tolerate_other_copy || !ChangedByAnotherCopy(e)) throw;
  } catch (...) {
    CancelQuietly(table);
    throw;
  }
  table.Refresh();
  return MarkResult::ReadAgain;
}

void Drevik::detektal() {
  if (self_edit_) return;
  auto& table = Table1();
  const QString target = ports_.clock.Now().time().toString("hh:mm") + ".05";
  int restarts = 0;
  table.First();
  for (;;) {
    if (AtOrBefore(target, table.FieldValues("ido"))) return;
    if (table.RecordCount() > 0) {
      const MarkResult marked = MarkCurrentRowRung(restarts < kSearchRestarts);
      if (marked == MarkResult::ReadAgain) {
        // Another copy changed or removed the row: start over on the rows as they are now.
        ++restarts;
        table.First();
        continue;
      }
      // A passed row another copy holds is that copy's to mark: the search goes on past it.
    }
    table.Next();
    if (table.Eof()) return;
  }
}

void Drevik::lejatszo() {
  const QString path = Table1().FieldValues("utvonal").toString();
  if (path.left(4).toLower() == "http") {
    RefuseLongPath("The address", path);
    ports_.launcher.OpenDocument(path);
    return;
  }
  RefuseLongPath("The file path", path);
  if (PlayerChoice() == 0) {
    // A proper file URL, so that blanks, '#' and '%' in a path reach the player intact.
    const QString address = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    ring_path_ = path;
    ring_url_ = address;
    ring_failure_told_ = false;
    try {
      ports_.player.Close();
      ports_.player.SetURL(QString());
      ports_.player.SetURL(address);
      ports_.player.Stop();
      ports_.player.Play();
    } catch (...) {
      ring_failure_told_ = true;  // the caller's box tells it; the player's later word adds none
      throw;
    }
  } else {
    const QString program = Edit1->text();
    RefuseLongPath("The player path", program);
    ports_.launcher.StartProgram(program, path);
  }
}

}  // namespace quelmar
