/*
 * Test fixture that builds the real window over a schedule store chosen per suite, with fake ports
 * and its own temporary folder. TestStore forwards every call to an in-memory or database store
 * picked at construction. SetUp runs first and, for the database kind, creates adatok.vov. Tests
 * then call CreateWindow, may Seed rows while the table's handlers are detached, drive time with
 * ActivateAt or TickAt, and read the result back through Rows, CurrentIdo and the settings.ini
 * helpers.
 */
#include "tests/app/support/window_fixture.h"

#include <QFile>

#include "app/schedule/database_schedule_store.h"
#include "app/schedule/memory_schedule_store.h"
#include "tools/vov/schedule_file.h"

namespace quelmar::testing {

TestStore::TestStore(StoreKind kind) {
  if (kind == StoreKind::Memory) {
    inner_ = std::make_unique<MemoryScheduleStore>();
  } else {
    inner_ = std::make_unique<DatabaseScheduleStore>();
  }
}

TestStore::~TestStore() = default;

void WindowFixture::SetUp() {
  ASSERT_TRUE(dir.isValid());
  if (kind == StoreKind::Database) {
    // A refused creation is fatal and returns from SetUp before any store is pointed at the file.
    // The name goes to the inner store, so TestStore's own DatabaseFileName records only what the
    // window gives.
    ASSERT_EQ(vov::tool::CreateScheduleFile(DatabaseFile().toStdString(), false).refusal,
              vov::tool::ScheduleRefusal::None);
    // Rows can be put in before the window names the file itself.
    store.Inner().SetDatabaseFileName(DatabaseFile());
  }
}

// The window goes here, before the store, fakes and folder it was built over are destroyed.
void WindowFixture::TearDown() { window.reset(); }

void WindowFixture::CreateWindow() {
  window = std::make_unique<Drevik>(store, DrevikPorts{clock, player, launcher, dialogs, tray},
                                    dir.path() + "/");
}

// The three handlers are saved and nulled so the window reacts to none of the seeded rows. A null
// utvonal is left unwritten, while a null vege is written as an empty QVariant.
void WindowFixture::Seed(const std::vector<Row>& rows) {
  auto& t = store.Table();
  auto after_post = t.AfterPost();
  auto after_delete = t.AfterDelete();
  auto after_scroll = t.AfterScroll();
  t.SetAfterPost(nullptr);
  t.SetAfterDelete(nullptr);
  t.SetAfterScroll(nullptr);
  if (!t.Active()) t.Open();
  for (const auto& r : rows) {
    t.Append();
    t.SetFieldValues("ido", r.ido);
    if (!r.utvonal.isNull()) t.SetFieldValues("utvonal", r.utvonal);
    t.SetFieldValues("vege", r.vege.isNull() ? QVariant() : QVariant(r.vege));
    t.Post();
  }
  t.SetAfterPost(after_post);
  t.SetAfterDelete(after_delete);
  t.SetAfterScroll(after_scroll);
}

void WindowFixture::ActivateAt(const QString& hh_mm_ss) {
  clock.SetTime(hh_mm_ss);
  window->FormActivate();
}

void WindowFixture::TickAt(const QDateTime& when) {
  clock.Set(when);
  window->Timer1Timer();
}

// Returns an empty list when the table is closed. The scroll handler is detached for the walk, and
// the saved bookmark is restored afterwards, so the window's cursor is unchanged. With an empty
// bookmark the cursor stays past the last row.
std::vector<Row> WindowFixture::Rows() {
  auto& t = store.Table();
  std::vector<Row> out;
  if (!t.Active()) return out;
  QByteArray here = t.GetBookmark();
  auto after_scroll = t.AfterScroll();
  t.SetAfterScroll(nullptr);
  for (t.First(); !t.Eof(); t.Next()) {
    out.push_back({t.FieldValues("ido").toString(), t.FieldValues("utvonal").toString(),
                   t.FieldValues("vege").toString()});
  }
  if (!here.isEmpty()) t.GotoBookmark(here);
  t.SetAfterScroll(after_scroll);
  return out;
}

QString WindowFixture::CurrentIdo() { return store.Table().FieldValues("ido").toString(); }

QString WindowFixture::SettingsText() const {
  QFile f(dir.path() + "/settings.ini");
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

void WindowFixture::WriteSettings(const QString& text) const {
  QFile f(dir.path() + "/settings.ini");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.toUtf8());
}

}  // namespace quelmar::testing
