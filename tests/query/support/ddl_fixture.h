#pragma once
// Table definition statements run directly on a lexer against a database component: a disk
// file in a private folder, or the process's memory database when `in_memory` is set (the
// tables a test makes there are dropped after it).

#include <QVariant>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/components/table.h"
#include "db/query/sql_statement.h"
#include "tests/components/support/components_fixture.h"

namespace vov::testing {

// What a statement raised: its code and text; 0 and "" when nothing.
struct StatementError {
  int32_t code = 0;
  std::string text;
};

class DDLTest : public ComponentsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Parses and runs the one statement of `sql` against the fixture's database.
  void Run(const std::string& sql);
  // Parses `sql` only (so that a test can look at what was read); null never.
  StatementError ErrorOf(const std::string& sql);
  // A closed table component on `name` in the fixture's database (or the memory database).
  std::unique_ptr<Table> TableOf(const std::string& name);
  std::unique_ptr<Table> OpenTable(const std::string& name);
  bool Exists(const std::string& name) { return TableOf(name)->Exists(); }
  // Appends one row: field names and values in pairs.
  void Insert(const std::string& table,
              const std::vector<std::pair<std::string, QVariant>>& values);
  // The values of `field` from the first row to the last in stored order ("NULL" for null).
  std::vector<std::string> Column(const std::string& table, const std::string& field);
  // After a statement failed: closes the database, checks that nothing holds the file or the
  // process lock, and opens it again, agreeing to a repair when one is asked for.
  void ReopenAfterFailure();
  // Closes the database while its writes are refused, as a process that dies leaves the file:
  // what the close could not write stays unwritten.
  void CloseWhileRefused();

  bool in_memory = false;
  std::unique_ptr<Database> database;
};

// Makes the writes to one database file fail with ENOSPC from the n-th on, as a full disk
// does; the file must be opened after this object is made. Undone when destroyed.
class FullDisk {
 public:
  explicit FullDisk(const std::string& path);
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  void FailFrom(int nth) {
    writes_ = 0;
    fail_from_ = nth;
  }
  void Stop() { fail_from_ = 0; }

 private:
  int writes_ = 0;
  int fail_from_ = 0;  // 0: every write succeeds
};

// Runs the same tests once on a disk file and once in the memory database.
class DDLBothEnginesTest : public DDLTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    in_memory = GetParam();
    DDLTest::SetUp();
  }
};

std::string EngineName(const ::testing::TestParamInfo<bool>& info);

}  // namespace vov::testing
