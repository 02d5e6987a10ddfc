// The vov tool's table commands (tables, schema, dump, sessions) as users run them: the real
// binary on a real file, with exact output, escaping, passwords, unknown tables and damaged
// files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/support/child_process.h"
#include "tests/tools/support/sample_database.h"

namespace vov {
namespace {

using testing::Contains;
using testing::FileBytes;
using testing::RunTool;
using testing::ToolResult;

class VovTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("sample.vov");
    testing::CreateSampleDatabase(path_);
  }

  testing::TempDir dir_;
  std::string path_;
};

constexpr const char* kTables =
    "Table     Records  Indexes\n"
    "ITEMS           3  BY_ID, BY_NAME\n"
    "EMPTY           0  -\n"
    "2 tables\n";

constexpr const char* kItemsSchema =
    "Table ITEMS\n"
    "  Fields:\n"
    "    ID AUTOINCINTEGER\n"
    "    NAME STRING(20) DEFAULT 'new'\n"
    "    PRICE CURRENCY\n"
    "    BORN DATE\n"
    "    OK LOGICAL\n"
    "    NOTE MEMO\n"
    "    PIC BLOB\n"
    "    CODE BYTES(3)\n"
    "    RATE FLOAT\n"
    "    AT TIME\n"
    "    WNAME WIDESTRING(10)\n"
    "    WNOTE WIDEMEMO\n"
    "  Indexes:\n"
    "    BY_ID (ID) PRIMARY UNIQUE\n"
    "    BY_NAME (NAME DESC CASE-INSENSITIVE, ID)\n"
    "  Constraints:\n"
    "    $C_NotNull$ITEMS$NAME NOT NULL (NAME)\n"
    "    PRICE_RANGE CHECK (PRICE) MIN 0 MAX 1000\n";

constexpr const char* kEmptySchema =
    "Table EMPTY\n"
    "  Fields:\n"
    "    A INTEGER\n"
    "  Indexes:\n"
    "    (none)\n"
    "  Constraints:\n"
    "    (none)\n";

// Tabs, line feeds, carriage returns, backslashes, C0 and C1 controls and bytes that are no
// UTF-8 inside values are escaped; a text that reads NULL is told apart from a null; binary
// values are hex, memos text.
constexpr const char* kItemsDump =
    "ID\tNAME\tPRICE\tBORN\tOK\tNOTE\tPIC\tCODE\tRATE\tAT\tWNAME\tWNOTE\n"
    "1\tplain\t1.5\t2024-01-31\tTrue\ttwo\\nlines\\tand \\\\\t00ff10\t616263\t0.25\t08:30:00\t"
    "Gr\xc3\xbc\xc3\x9f"
    "e\t\xc5\x91\\t\xc5\xb1\n"
    "2\ttab\\there\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\n"
    "3\t\\NULL\tNULL\tNULL\tNULL\tesc\\x1b[31m\\r\\xc2\\x85\\xff\tNULL\tNULL\t-1E20\tNULL\tNULL\t"
    "NULL\n";

TEST_F(VovTablesTest, EachCommandPrintsItsExactOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"tables", path_}, kTables},
      {{"schema", path_}, std::string(kItemsSchema) + "\n" + kEmptySchema},
      {{"schema", path_, "empty"}, kEmptySchema},
      {{"dump", path_, "ITEMS"}, kItemsDump},
      {{"dump", path_, "EMPTY"}, "A\n"},
      {{"sessions", path_}, "0 of 10 connection slots held\n"},
  };
  const std::string before = FileBytes(path_);
  for (const Case& c : cases) {
    ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << "\n" << r.out;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  EXPECT_TRUE(FileBytes(path_) == before) << "the file changed";
}

TEST_F(VovTablesTest, UsageMistakesExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"tables"}, "tables needs exactly one FILE"},
      {{"schema", path_, "A", "B"}, "schema needs FILE and at most one TABLE"},
      {{"dump", path_}, "dump needs FILE and TABLE"},
      {{"sessions", path_, "ITEMS"}, "sessions needs exactly one FILE"},
      {{"dump", path_, "ITEMS", "--limit", "3"}, "unknown option --limit"},
      // A plain file with a password, even an empty one, is a mistake of the caller.
      {{"tables", path_, "--password", "x"}, "is not encrypted: leave out --password"},
      {{"dump", path_, "ITEMS", "--password="}, "is not encrypted: leave out --password"},
  };
  for (const Case& c : cases) {
    ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.message << "\n" << r.out;
    EXPECT_TRUE(Contains(r.out, c.message)) << r.out;
  }
  for (const char* command : {"tables", "schema", "dump", "sessions"}) {
    ToolResult help = RunTool({command, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(Contains(help.out, std::string("Usage: vov ") + command)) << help.out;
  }
}

TEST_F(VovTablesTest, AnUnknownTableIsAnErrorAndChangesNothing) {
  const std::string before = FileBytes(path_);
  for (const char* command : {"schema", "dump"}) {
    ToolResult r = RunTool({command, path_, "NOPE"});
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(r.out, "Table not found, table name = NOPE - Native error: 10028\n") << command;
  }
  EXPECT_TRUE(FileBytes(path_) == before) << "the file changed";
}

TEST(VovTablesPasswordTest, AnEncryptedFileOpensOnlyWithItsPassword) {
  testing::TempDir dir;
  const std::string path = dir.File("secret.vov");
  testing::CreateSampleDatabase(path, {"s3cret", CryptoAlgorithm::Twofish_256});
  const std::string before = FileBytes(path);
  const std::vector<std::vector<std::string>> commands = {
      {"tables", path}, {"schema", path, "ITEMS"}, {"dump", path, "ITEMS"}, {"sessions", path}};
  const std::string expected[] = {kTables, kItemsSchema, kItemsDump,
                                  "0 of 10 connection slots held\n"};
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0]);
    auto with = [&](std::vector<std::string> extra) {
      std::vector<std::string> args = commands[i];
      args.insert(args.end(), extra.begin(), extra.end());
      return RunTool(args);
    };
    // No password and an empty one are the same: none was given.
    for (const ToolResult& r : {with({}), with({"--password="})}) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "'" + path + "' is encrypted: give --password - Native error: 30445\n");
    }
    ToolResult wrong = with({"--password", "s3cre7"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.out, "Cannot open database - incorrect password - Native error: 30445\n");
    ToolResult right = with({"--password", "s3cret"});
    EXPECT_EQ(right.exit_code, 0) << right.out;
    EXPECT_EQ(right.out, expected[i]);
  }
  EXPECT_TRUE(FileBytes(path) == before) << "the file changed";
}

// A new file from `vov create` is a database others can connect to: no tables yet, every slot
// free.
TEST(VovCreatedFileTest, ACreatedFileIsAnEmptyDatabase) {
  testing::TempDir dir;
  struct Case {
    std::string file;
    std::vector<std::string> password;
  };
  for (const Case& c :
       {Case{dir.File("plain.vov"), {}}, Case{dir.File("secret.vov"), {"--password", "s3cret"}}}) {
    SCOPED_TRACE(c.file);
    auto run = [&](std::vector<std::string> args) {
      args.insert(args.end(), c.password.begin(), c.password.end());
      return RunTool(args);
    };
    ToolResult created = run({"create", c.file});
    ASSERT_EQ(created.exit_code, 0) << created.out;
    ToolResult tables = run({"tables", c.file});
    EXPECT_EQ(tables.exit_code, 0);
    EXPECT_EQ(tables.out, "Table     Records  Indexes\n0 tables\n");
    ToolResult sessions = run({"sessions", c.file});
    EXPECT_EQ(sessions.exit_code, 0);
    EXPECT_EQ(sessions.out, "0 of 500 connection slots held\n");
  }
}

// Names from the file never reach the terminal as controls: tables and schema show them as the
// other commands do (\xHH per byte of a control or of malformed UTF-8); dump escapes them as
// its values, so a tab in a field name cannot split the header.
TEST(VovOddNamesTest, NamesAreEscapedAsTheOtherCommandsDo) {
  testing::TempDir dir;
  const std::string path = dir.File("odd.vov");
  testing::CreateOddNamesDatabase(path, "ODD\x1b]0;x\x07\xc2\x9b\xff", "F\tG\xc2\x85");
  const std::string table = "ODD\\x1b]0;x\\x07\\xc2\\x9b\\xff";  // 27 characters
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"tables", path},
       "Table" + std::string(22, ' ') + "     Records  Indexes\n" + table + "           1  -\n" +
           "1 table\n"},
      {{"schema", path},
       "Table " + table +
           "\n  Fields:\n    F\\x09G\\xc2\\x85 STRING(10)\n  Indexes:\n    (none)\n"
           "  Constraints:\n    (none)\n"},
      {{"dump", path, "ODD\x1b]0;x\x07\xc2\x9b\xff"}, "F\\tG\\xc2\\x85\nx\n"},
  };
  for (const Case& c : cases) {
    ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << "\n" << r.out;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

}  // namespace
}  // namespace vov
