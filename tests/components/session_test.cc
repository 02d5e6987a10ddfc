// Session components: the list and its default session, names (automatic ones included),
// activation and managers, database names within a session, and the database components a
// session finds or makes for datasets.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/components/session.h"
#include "db/components/session_list.h"
#include "db/sessions/base_session.h"
#include "tests/components/support/components_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using Names = std::vector<std::string>;

// Exercises sessions through the process-wide SessionList singleton, reached in every test through
// the list reference. It covers finding sessions by name in any case, naming rules, activation and
// the manager each session gets, and automatic numbered names passed to a form's components. It
// also covers database name uniqueness within a session and the reference-counted temporary
// components a session makes when asked for a name no component has. Sessions made in a test
// appear in the list without being added, and leave it when destroyed, which the closing thread
// test relies on.
class SessionTest : public ComponentsTest {
 protected:
  SessionList& list = SessionList::Instance();
};

// A dataset stand-in: it works in a named session, like a database component.
class FakeDataSetComponent : public Component, public SessionUser {
 public:
  // Takes the automatic name of a numbering session already on the owner, so a component made
  // after SetAutoSessionName still gets the numbered name.
  explicit FakeDataSetComponent(ComponentOwner* owner) : Component(owner) {
    Session::AdoptAutoSessionName(*this);
  }
  const std::string& SessionName() const override { return session_name_; }
  void SetSessionName(const std::string& name) override { session_name_ = name; }

 private:
  std::string session_name_;
};

TEST_F(SessionTest, TheDefaultSessionIsFoundByAnEmptyNameOrItsNameInAnyCase) {
  Session& default_session = list.DefaultSession();
  EXPECT_TRUE(default_session.IsDefault());
  EXPECT_EQ(default_session.SessionName(), "Default");
  EXPECT_EQ(list.FindSession(""), &default_session);
  EXPECT_EQ(list.FindSession("dEfAuLt"), &default_session);
  EXPECT_EQ(list.FindSession("Nobody"), nullptr);
  Session other;
  EXPECT_FALSE(other.IsDefault());
  other.SetSessionName("Other");
  EXPECT_EQ(list.FindSession("OTHER"), &other);
  // Here the default session comes before the one made in the test.
  EXPECT_EQ(list.GetSessionNames(), (Names{"Default", "Other"}));
  // OpenSession finds it, or makes one the list keeps, and activates it.
  EXPECT_EQ(&list.OpenSession("other"), &other);
  EXPECT_TRUE(other.Active());
  Session& made = list.OpenSession("Made");
  EXPECT_TRUE(made.Active());
  EXPECT_EQ(list.FindSession("made"), &made);
}

TEST_F(SessionTest, SessionNameRules) {
  Session session;
  session.SetName("Session1");
  // Open without a session name fails and leaves the session inactive.
  EXPECT_EQ(DatabaseErrorOf([&] { session.Open(); }), "Session1: Session name missing");
  EXPECT_FALSE(session.Active());
  // Names are compared without regard to case, so "default" clashes with the default session.
  EXPECT_EQ(DatabaseErrorOf([&] { session.SetSessionName("default"); }),
            "Session1: Duplicate session name 'default'");
  session.SetSessionName("Mine");
  session.SetSessionName("Mine");  // its own name is no duplicate
  session.Open();
  // Once the session is active its name can no longer change, and the old one stays.
  EXPECT_EQ(DatabaseErrorOf([&] { session.SetSessionName("Other"); }),
            "Session1: Cannot perform this operation on an active session");
  EXPECT_EQ(session.SessionName(), "Mine");
}

TEST_F(SessionTest, ActivationGivesEachSessionItsOwnManager) {
  Session& default_session = list.DefaultSession();
  Session session;
  session.SetSessionName("Own");
  int startups = 0;
  session.SetOnStartup([&](Session&) { ++startups; });
  // The default session is closed first to show that activating another session activates the
  // default one as well.
  default_session.Close();
  // With the default session inactive, DefaultManager raises an error rather than activating it.
  EXPECT_EQ(CodeOf([&] { list.DefaultManager(); }), 20007);
  SessionComponentManager* manager = session.Handle();  // reading it activates
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(startups, 1);
  EXPECT_TRUE(default_session.Active());  // activated first
  EXPECT_NE(manager, nullptr);
  EXPECT_NE(manager, default_session.Handle());
  EXPECT_EQ(&list.DefaultManager(), default_session.Handle());
  EXPECT_EQ(list.CurrentSession(), &session);  // the one activated last
  list.SetCurrentSession(default_session);
  EXPECT_EQ(list.CurrentSession(), &default_session);
  list.SetCurrentSession(session);
  EXPECT_EQ(list.CurrentSession(), &session);
  // Closing the current session makes the default session current again.
  session.Close();
  EXPECT_EQ(list.CurrentSession(), &default_session);
  // LockSession makes the session current and holds the process lock, which another thread cannot
  // take until UnlockSession.
  session.LockSession();
  EXPECT_EQ(list.CurrentSession(), &session);
  EXPECT_FALSE(ProcessLockFree());
  session.UnlockSession();
  EXPECT_TRUE(ProcessLockFree());
}

TEST_F(SessionTest, AutomaticNamesAreNumberedAndPassedToTheOwnersComponents) {
  ComponentOwner form;
  auto session = std::make_unique<Session>(&form);
  session->SetName("Session1");
  // A component made before numbering is switched on still gets the name once it is switched on.
  FakeDataSetComponent early(&form);
  // Component name Session1 and the free number 1 give Session1_1; SessionNumber reads 0 for that
  // suffix and -1 once numbering is off.
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->SessionName(), "Session1_1");
  EXPECT_EQ(session->SessionNumber(), 0);
  EXPECT_EQ(early.SessionName(), "Session1_1");
  FakeDataSetComponent later(&form);
  EXPECT_EQ(later.SessionName(), "Session1_1");
  // A Database owned by the form also picks up the numbered name.
  Database database(&form);
  EXPECT_EQ(database.SessionName(), "Session1_1");
  EXPECT_EQ(DatabaseErrorOf([&] { session->SetSessionName("Mine"); }),
            "Session1: Cannot modify SessionName while AutoSessionName is enabled");
  // A new component name renames the session.
  session->SetName("Main");
  EXPECT_EQ(session->SessionName(), "Main_1");
  EXPECT_EQ(later.SessionName(), "Main_1");
  // One session only on a form that numbers its session.
  EXPECT_EQ(DatabaseErrorOf([&] { Session extra(&form); }),
            "Cannot add a session to the form or data-module while session 'Main_1' has "
            "AutoSessionName enabled");
  // The next form's session takes the next number; a freed number is taken again.
  ComponentOwner form2;
  // The number is counted across forms, not per component name: this session is also named
  // Session1, yet it gets _2 because 1 is taken.
  Session second(&form2);
  second.SetName("Session1");
  second.SetAutoSessionName(true);
  EXPECT_EQ(second.SessionName(), "Session1_2");
  // Switching the first session off frees number 1, so Third takes _1 while Session1_2 still holds
  // 2.
  session->SetAutoSessionName(false);
  EXPECT_EQ(session->SessionNumber(), -1);
  ComponentOwner form3;
  Session third(&form3);
  third.SetName("Third");
  third.SetAutoSessionName(true);
  EXPECT_EQ(third.SessionName(), "Third_1");
  // A form with two sessions cannot number them.
  ComponentOwner form4;
  Session a(&form4);
  Session b(&form4);
  // The refused call leaves AutoSessionName off.
  EXPECT_EQ(DatabaseErrorOf([&] { a.SetAutoSessionName(true); }),
            "Cannot enable AutoSessionName property with more than one session on a form or "
            "data-module");
  EXPECT_FALSE(a.AutoSessionName());
}

TEST_F(SessionTest, DatabaseNamesAreUniqueInASessionUnlessBothShareHandles) {
  auto first = Component("db.vov", "helyi");
  auto second = Component("db.vov", "other");
  second->SetName("VOVDatabase2");
  // The check ignores case, and a refused rename keeps the old name.
  EXPECT_EQ(DatabaseErrorOf([&] { second->SetDatabaseName("HELYI"); }),
            "VOVDatabase2: Duplicate database name 'HELYI'");
  EXPECT_EQ(second->DatabaseName(), "other");
  // With handle sharing on in both components, the same name is accepted.
  first->SetHandleShared(true);
  second->SetHandleShared(true);
  second->SetDatabaseName("HELYI");
  // Another session may use the name.
  Session session;
  session.SetSessionName("Elsewhere");
  // A Database owned by a session takes that session's name instead of the default.
  Database elsewhere(&session);
  elsewhere.SetDatabaseName("helyi");
  EXPECT_EQ(elsewhere.SessionName(), "Elsewhere");
  EXPECT_EQ(&elsewhere.GetSession(), &session);
  // An unused temporary component gives way; one in use does not.
  Session& default_session = list.DefaultSession();
  // A name no component has makes a temporary component, and that component takes part in the
  // uniqueness check.
  Database& memory = default_session.OpenDatabase("MEMORY");
  EXPECT_TRUE(memory.Temporary());
  auto third = Component("db.vov", "third");
  third->SetName("VOVDatabase3");
  // While the temporary component is still referenced it keeps the name.
  EXPECT_EQ(DatabaseErrorOf([&] { third->SetDatabaseName("memory"); }),
            "VOVDatabase3: Duplicate database name 'memory'");
  // With keep-connections on, closing leaves the temporary component at zero references but still
  // in the session, and now it gives the name up to a real component.
  default_session.SetKeepConnections(true);
  memory.SetKeepConnection(true);
  default_session.CloseDatabase(memory);
  EXPECT_EQ(default_session.FindDatabase("memory"), &memory);
  third->SetDatabaseName("memory");
  EXPECT_EQ(default_session.FindDatabase("MEMORY"), third.get());
  // The three names belong to first, second and third; the displaced temporary component is no
  // longer counted, and the newest name comes last.
  const Names names = default_session.GetDatabaseNames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.back(), "memory");
}

TEST_F(SessionTest, DatasetsGetTemporaryComponentsThatLiveWhileUsed) {
  Session session;
  session.SetSessionName("Work");
  // With keep-connections off, a temporary component is freed as soon as its reference count
  // reaches zero.
  session.SetKeepConnections(false);
  Database& memory = session.OpenDatabase("MEMORY");
  EXPECT_TRUE(memory.Temporary());
  EXPECT_TRUE(memory.SilentMode());
  EXPECT_FALSE(memory.KeepConnection());
  EXPECT_TRUE(memory.Connected());
  EXPECT_EQ(memory.RefCount(), 1);
  // Opening the same name again, in any case, returns the same component and adds one reference.
  EXPECT_EQ(&session.OpenDatabase("memory"), &memory);
  EXPECT_EQ(memory.RefCount(), 2);
  session.CloseDatabase(memory);
  // Going from 2 references to 1 leaves the component in place.
  EXPECT_EQ(session.FindDatabase("MEMORY"), &memory);
  session.CloseDatabase(memory);
  EXPECT_EQ(session.FindDatabase("MEMORY"), nullptr);  // freed at 0 without keep-connection

  // Kept connections stay until dropped.
  session.SetKeepConnections(true);
  Database& temp = session.OpenDatabase("TEMP");
  session.CloseDatabase(temp);
  session.CloseDatabase(temp);  // never below 0
  EXPECT_EQ(temp.RefCount(), 0);
  // At zero references but kept, it stays connected until DropConnections removes it.
  EXPECT_TRUE(temp.Connected());
  session.DropConnections();
  EXPECT_EQ(session.FindDatabase("TEMP"), nullptr);

  // A name with no component and no file fails, and leaves no component behind.
  EXPECT_NE(CodeOf([&] { session.OpenDatabase("nowhere"); }), 0);
  EXPECT_EQ(session.FindDatabase("nowhere"), nullptr);
  EXPECT_EQ(session.DatabaseCount(), 0);
}

TEST_F(SessionTest, ADatasetPrefersItsOwnersSharedComponent) {
  CreateFile();
  Session session;
  session.SetSessionName("Work");
  ComponentOwner form;
  Database plain(&session);
  plain.SetDatabaseName("helyi");
  plain.SetHandleShared(true);
  plain.SetDatabaseFileName(Path());
  Database own(&form);
  own.SetSessionName("Work");
  own.SetHandleShared(true);
  own.SetDatabaseName("helyi");
  own.SetDatabaseFileName(Path());
  own.Open();  // joins session "Work"
  // Given the owner form, the session picks the form's own component over the session-owned one
  // with the same name, and counts a reference on it.
  EXPECT_EQ(&session.OpenDatabase("HELYI", &form), &own);
  EXPECT_EQ(own.RefCount(), 1);
  // Without an owner the session-owned component is found, and opening it joins own's shared
  // handle.
  EXPECT_EQ(&session.OpenDatabase("helyi"), &plain);
  EXPECT_EQ(plain.Handle(), own.Handle());  // shared
  // Closing the session closes both components, and with them the file.
  session.Close();
  EXPECT_FALSE(own.Connected());
  EXPECT_FALSE(plain.Connected());
  EXPECT_TRUE(FileFree(Path()));
}

TEST_F(SessionTest, ClosingASessionClosesItsDatabasesAndFreesTemporaryOnes) {
  CreateFile();
  Session session;
  session.SetSessionName("Work");
  std::vector<std::string> events;
  session.SetOnDBNotify([&](DatabaseEvent event, Database& database) {
    // Maps each event, by its integer value, to a word in the order open, close, add, remove.
    const char* kinds[] = {"open", "close", "add", "remove"};
    events.push_back(std::string(kinds[static_cast<int>(event)]) + " " + database.DatabaseName());
  });
  // Kept on the heap so it can be destroyed after the session closes, which produces its remove
  // event.
  auto database = std::make_unique<Database>(&session);
  database->SetDatabaseName("file");
  database->SetDatabaseFileName(Path());
  database->Open();
  session.OpenDatabase("MEMORY");
  EXPECT_EQ(session.DatabaseCount(), 2);
  session.Close();
  EXPECT_FALSE(database->Connected());
  // At close the temporary MEMORY component is freed while the file component is only closed, so
  // one remains.
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_TRUE(FileFree(Path()));
  database.reset();
  // Both add events come before DatabaseName is set, hence the empty names, and the file
  // component's remove comes only at its reset.
  EXPECT_EQ(events, (Names{"add ", "open file", "add ", "open MEMORY", "close MEMORY",
                           "remove MEMORY", "close file", "remove file"}));
}

TEST_F(SessionTest, ADatabaseThatOutlivesItsSessionLooksItUpByNameAgain) {
  CreateFile();
  auto session = std::make_unique<Session>();
  session->SetSessionName("Gone");
  Database database(session.get());
  database.SetDatabaseName("helyi");
  database.SetDatabaseFileName(Path());
  database.Open();
  // Destroying the session closes the component and clears its owner.
  session.reset();
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.Owner(), nullptr);
  EXPECT_TRUE(FileFree(Path()));
  // With no session of that name left, Open raises an error.
  EXPECT_EQ(CodeOf([&] { database.Open(); }), 20002);
  // A session of that name again takes it back.
  Session again;
  again.SetSessionName("gone");
  // The lookup ignores case: the session "gone" is found for the component's session name "Gone".
  database.Open();
  EXPECT_EQ(&database.GetSession(), &again);
  EXPECT_EQ(again.DatabaseCount(), 1);
}

TEST_F(SessionTest, LoadedOpensAStoredConnectionOrJoinsTheNamedSession) {
  CreateFile();
  Session session;
  session.SetSessionName("Loaded");
  auto joining = Component("db.vov", "joining");
  joining->SetSessionName("loaded");
  // Loaded on a component not marked as connected only joins the named session, found without
  // regard to case.
  joining->Loaded();
  EXPECT_FALSE(joining->Connected());
  EXPECT_EQ(&joining->GetSession(), &session);
  auto opening = Component("db.vov", "opening");
  // A stored connected state makes Loaded open the connection.
  opening->SetStreamedConnected(true);
  opening->Loaded();
  EXPECT_TRUE(opening->Connected());
  // Dropping keep-connection with no dataset using it closes it.
  opening->SetKeepConnection(false);
  EXPECT_FALSE(opening->Connected());
}

// Sessions made, activated, searched and closed from several threads at once, each opening and
// closing databases of its own.
TEST_F(SessionTest, SessionsAndTheirDatabasesCanBeUsedFromSeveralThreads) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each session name is unique to its thread and round, so FindSession must return exactly
      // that session.
      for (int i = 0; i < 40; ++i) {
        try {
          // The session is made and destroyed inside each round, so its destructor must remove it
          // from the list while other threads read the list.
          Session session;
          session.SetSessionName("Thread" + std::to_string(t) + "_" + std::to_string(i));
          session.SetKeepConnections(false);
          Database& memory = session.OpenDatabase("MEMORY");
          if (list.FindSession(session.SessionName()) != &session) ++failures;
          // Called only to read the list while other threads are changing it.
          list.GetSessionNames();
          session.CloseDatabase(memory);
          if (session.DatabaseCount() != 0) ++failures;
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // rfind at position 0 tests for the prefix "Thread".
  for (const std::string& name : list.GetSessionNames())
    EXPECT_EQ(name.rfind("Thread", 0), std::string::npos) << name;  // every one left the list
}

}  // namespace
}  // namespace vov::testing
