// The vov tool's commands that move table data (export, import, export-sql) as users run
// them: the real binary on a real file, round trips through CSV, refusals and failures that
// must leave the table as it was.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/support/child_process.h"
#include "tests/tools/support/sample_database.h"

namespace vov {
namespace {

using testing::ChildProcess;
using testing::Contains;
using testing::FileBytes;
using testing::RunTool;
using testing::ToolHelperPath;
using testing::ToolResult;

constexpr int kStartMs = 10000;

class VovTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("sample.vov");
    testing::CreateSampleDatabase(path_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = dir_.File(name);
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  std::string ExportCsv(const std::string& table) {
    ToolResult r = RunTool({"export", path_, table});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.out;
  }

  testing::TempDir dir_;
  std::string path_;
};

TEST_F(VovTransferTest, EveryCommandExplainsItselfAndRefusesUsageMistakes) {
  for (const char* command : {"export", "import", "export-sql"}) {
    SCOPED_TRACE(command);
    ToolResult help = RunTool({command, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(Contains(help.out, std::string("Usage: vov ") + command + " FILE")) << help.out;
    EXPECT_TRUE(Contains(RunTool({"--help"}).out, std::string("  ") + command + " FILE"));
    EXPECT_EQ(RunTool({command}).exit_code, 2);
  }
  ToolResult format = RunTool({"export", path_, "ITEMS", "--format", "xml"});
  EXPECT_EQ(format.exit_code, 2);
  EXPECT_TRUE(Contains(format.out, "--format must be csv or sql, not 'xml'")) << format.out;
}

TEST_F(VovTransferTest, ACsvExportImportsBackIntoANewTableWithTheSameText) {
  Write("in.csv",
        "id,name,price,note\n"
        "1,alpha,2.5,\"a, b\"\n"
        "2,beta,,\"quote \"\"x\"\"\nsecond line\"\n"
        "3,,7,\n");
  ToolResult imported = RunTool({"import", path_, "NEW", dir_.File("in.csv")});
  ASSERT_EQ(imported.exit_code, 0) << imported.out;
  EXPECT_EQ(imported.out, "3 records imported into NEW\n");
  EXPECT_EQ(ExportCsv("NEW"), FileBytes(dir_.File("in.csv")));
  // The columns got the narrowest types that hold them.
  ToolResult sql = RunTool({"export", path_, "NEW", "--format", "sql"});
  EXPECT_TRUE(Contains(sql.out, "CREATE TABLE [NEW] (\n  [id] INTEGER,\n  [name] VARCHAR(5),\n"
                                "  [price] FLOAT,\n  [note] VARCHAR(21)\n);\n"))
      << sql.out;
  // A table's own export goes back into a copy of it field for field (binary values, dates,
  // times and numbers included) and out again as the same text.
  const std::string items = ExportCsv("ITEMS");
  Write("items.csv", items);
  ASSERT_EQ(RunTool({"import", path_, "ITEMS2", dir_.File("items.csv")}).exit_code, 0);
  EXPECT_EQ(ExportCsv("ITEMS2"), items);
  // -o writes the same text to a file.
  ASSERT_EQ(RunTool({"export", path_, "ITEMS", "-o", dir_.File("out.csv")}).exit_code, 0);
  EXPECT_EQ(FileBytes(dir_.File("out.csv")), items);
}

TEST_F(VovTransferTest, AFailedImportStoresNothing) {
  // The third record has a text where EMPTY has an integer.
  Write("bad.csv", "A\n1\n2\nthree\n4\n");
  ToolResult bad = RunTool({"import", path_, "EMPTY", dir_.File("bad.csv")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(Contains(bad.out, "record 3 of")) << bad.out;
  EXPECT_EQ(ExportCsv("EMPTY"), "A\n");
  // A record with fewer fields than the header is refused before a table is made.
  Write("mixed.csv", "N,X\n1,a\n2\n");
  EXPECT_NE(RunTool({"import", path_, "MADE", dir_.File("mixed.csv")}).exit_code, 0);
  ToolResult tables = RunTool({"tables", path_});
  EXPECT_FALSE(Contains(tables.out, "MADE")) << tables.out;
  // The file then takes a good import.
  Write("good.csv", "A\n5\n6\n");
  EXPECT_EQ(RunTool({"import", path_, "EMPTY", dir_.File("good.csv")}).exit_code, 0);
  EXPECT_EQ(ExportCsv("EMPTY"), "A\n5\n6\n");
  // A field the table does not have is named.
  Write("unknown.csv", "B\n1\n");
  ToolResult unknown = RunTool({"import", path_, "EMPTY", dir_.File("unknown.csv")});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_TRUE(Contains(unknown.out, "Table 'EMPTY' has no field 'B'")) << unknown.out;
}

TEST_F(VovTransferTest, ImportIsRefusedWhileAnotherProgramHasTheTableOpen) {
  const std::string before = ExportCsv("ITEMS");
  Write("rows.csv", "NAME\nfrom csv\n");
  ChildProcess holder(ToolHelperPath("session_holder"), {path_, "ITEMS"});
  ASSERT_EQ(holder.ReadLine(kStartMs).rfind("connected", 0), 0u);
  ToolResult refused = RunTool({"import", path_, "ITEMS", dir_.File("rows.csv")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(Contains(refused.out, "Cannot access table 'ITEMS' in exclusive mode")) << refused.out;
  // Reading beside it is no problem.
  EXPECT_EQ(ExportCsv("ITEMS"), before);
  holder.CloseInput();
  EXPECT_EQ(holder.ReadLine(kStartMs), "left");
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(RunTool({"import", path_, "ITEMS", dir_.File("rows.csv")}).exit_code, 0);
}

TEST_F(VovTransferTest, ExportSqlWritesEveryTable) {
  ToolResult all = RunTool({"export-sql", path_});
  ASSERT_EQ(all.exit_code, 0) << all.out;
  EXPECT_EQ(all.out.rfind("CREATE TABLE [ITEMS] (\n  [ID] AUTOINCINTEGER,\n", 0), 0u) << all.out;
  EXPECT_TRUE(Contains(all.out, "  PRIMARY KEY [BY_ID] ([ID]), \n"
                                "  INDEX [BY_NAME] ([NAME] DESC NOCASE, [ID])\n);\n"))
      << all.out;
  EXPECT_TRUE(Contains(all.out, "\nCREATE TABLE [EMPTY] (\n  [A] INTEGER\n);\n\n")) << all.out;
  ASSERT_EQ(RunTool({"export-sql", path_, "-o", dir_.File("all.sql")}).exit_code, 0);
  EXPECT_EQ(FileBytes(dir_.File("all.sql")), all.out);
  // A table alone is the same script.
  ToolResult items = RunTool({"export", path_, "EMPTY", "--format", "sql"});
  EXPECT_EQ(items.out, "CREATE TABLE [EMPTY] (\n  [A] INTEGER\n);\n\n");
}

}  // namespace
}  // namespace vov
