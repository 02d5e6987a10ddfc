#pragma once
// What the component tests share: database files in a private folder made through a database
// component, questions answered by a recording fake, and checks that nothing of a file or of
// the process lock is left held.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/database.h"
#include "db/components/database_prompts.h"
#include "db/sessions/local_session.h"
#include "tests/support/temp_dir.h"

namespace vov::testing {

// Answers the questions it is given and writes down which ones were asked.
class FakePrompts : public DatabasePrompts {
 public:
  bool AskPassword(Database& database) override;
  bool Confirm(Database& database, const std::string& question) override;
  void Inform(Database& database, const std::string& message) override;
  void Warn(Database& database, const std::string& message) override;

  // Typed in turn, one per question; when they run out the dialog is cancelled.
  std::vector<std::string> passwords;
  bool confirm_answer = false;
  std::vector<std::string> asked;  // "password", "confirm: <q>", "inform: <m>", "warn: <m>"
};

// The framework's database error text, the engine's code, or "" / 0 when `f` raises nothing.
std::string DatabaseErrorOf(const std::function<void()>& f);
// The engine's code of what `f` raises; 0 when it raises nothing.
int32_t CodeOf(const std::function<void()>& f);

class ComponentsTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // A closed component on `file` (in the private folder unless absolute), named VOVDatabase1
  // unless told otherwise, answering questions through `prompts`.
  std::unique_ptr<Database> Component(const std::string& file = "db.vov",
                                      const std::string& database_name = "helyi");
  // Creates the file through a component; multi-user with 10 connections.
  void CreateFile(const std::string& file = "db.vov", const std::string& password = "");
  std::string Path(const std::string& file = "db.vov") const { return dir.File(file); }
  static LocalSession& Local(Database& database);
  // Nothing holds the file: it can be taken alone.
  static bool FileFree(const std::string& path);
  // Another thread can take the process lock.
  static bool ProcessLockFree();
  // Only the memory and temporary databases are open in the process.
  static bool NoFileOpenInProcess();

  TempDir dir;
  FakePrompts prompts;
};

}  // namespace vov::testing
