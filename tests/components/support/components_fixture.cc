/*
 * Supplies the helpers the component tests share. A prompts fake answers from queued passwords and
 * one fixed confirm answer while recording every question. Two wrappers run a call and return the
 * text or the native code of what it raises. Fixture checks confirm that the file and the process
 * lock are free again. Component and CreateFile set up databases the same way, so files and the
 * components that open them agree on multi-user mode.
 */
#include "tests/components/support/components_fixture.h"

#include <thread>

#include "db/components/session.h"
#include "db/components/session_list.h"
#include "db/sessions/database_registry.h"
#include "db/framework/database_error.h"
#include "db/platform/exception.h"
#include "db/platform/file.h"

namespace vov::testing {

bool FakePrompts::AskPassword(Database& database) {
  asked.push_back("password");
  // When no passwords are left the question counts as cancelled; otherwise the first one is used
  // and removed.
  if (passwords.empty()) return false;
  database.SetPassword(passwords.front());
  passwords.erase(passwords.begin());
  return true;
}

bool FakePrompts::Confirm(Database&, const std::string& question) {
  asked.push_back("confirm: " + question);
  return confirm_answer;
}

void FakePrompts::Inform(Database&, const std::string& message) {
  asked.push_back("inform: " + message);
}

void FakePrompts::Warn(Database&, const std::string& message) {
  asked.push_back("warn: " + message);
}

std::string DatabaseErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const framework::DatabaseError& e) {
    return e.what();
  } catch (const Exception& e) {
    return e.Text();
  }
  return "";
}

int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    // Only Exception is caught; anything else propagates to the test.
    return e.NativeError();
  }
  return 0;
}

void ComponentsTest::TearDown() {
  // Each test leaves the process as it found it: no file open, the lock free.
  EXPECT_TRUE(NoFileOpenInProcess());
  EXPECT_TRUE(ProcessLockFree());
}

std::unique_ptr<Database> ComponentsTest::Component(const std::string& file,
                                                    const std::string& database_name) {
  auto database = std::make_unique<Database>();
  database->SetName("VOVDatabase1");
  database->SetDatabaseName(database_name);
  // Empty and absolute paths are used as given; any other name is placed in the private folder.
  database->SetDatabaseFileName(file.empty() || file[0] == '/' ? file : Path(file));
  database->SetMultiUser(true);
  database->SetPrompts(&prompts);
  return database;
}

void ComponentsTest::CreateFile(const std::string& file, const std::string& password) {
  auto creator = Component(file, "creator");
  creator->SetMaxConnections(10);
  creator->SetPassword(password);
  creator->CreateDatabase();
}

LocalSession& ComponentsTest::Local(Database& database) {
  return dynamic_cast<LocalSession&>(*database.Handle());
}

bool ComponentsTest::FileFree(const std::string& path) {
  File file;
  // An exclusive read-write open succeeds only when nothing else holds the file.
  if (!file.Open(path, FileAccess::ReadWrite, FileShare::Exclusive)) return false;
  file.Close();
  return true;
}

bool ComponentsTest::ProcessLockFree() {
  bool taken = false;
  // The lock is tried from another thread, so a lock held by this thread still counts as taken.
  std::thread other([&] {
    taken = SessionList::Instance().TryLock();
    // Released at once, so the check leaves the lock as it found it.
    if (taken) SessionList::Instance().Unlock();
  });
  other.join();
  return taken;
}

bool ComponentsTest::NoFileOpenInProcess() {
  // Any count above 2 means a file database is still registered.
  return DatabaseRegistry::Instance().DatabaseCount() == 2;
}

}  // namespace vov::testing
