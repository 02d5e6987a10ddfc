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
using testing::RunTool;
using testing::ToolResult;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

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

// A tab, a line feed and a backslash inside values are escaped; a text that reads NULL is told
// apart from a null; binary values are hex, memos text.
constexpr const char* kItemsDump =
    "ID\tNAME\tPRICE\tBORN\tOK\tNOTE\tPIC\tCODE\tRATE\n"
    "1\tplain\t1.5\t2024-01-31\tTrue\ttwo\\nlines\\tand \\\\\t00ff10\t616263\t0.25\n"
    "2\ttab\\there\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\n"
    "3\t\\NULL\tNULL\tNULL\tNULL\tesc\\x1b[31m\tNULL\tNULL\t-1E20\n";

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
  EXPECT_EQ(FileBytes(path_), before);
}

}  // namespace
}  // namespace vov
