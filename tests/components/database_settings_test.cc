// Giving a database file other settings (page size, pages per extent, connection slots, password
// and cipher) keeps every row and replaces the file only when the new one is whole; bad settings
// are refused before anything is written. Truncating gives back the unused pages at the end, and
// an executable database is a program with the database behind it, which the engine opens.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/platform/file.h"
#include "tests/components/support/data_set_fixture.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

const std::vector<std::string> kNames = {"Anna", "Bela", "Cili"};

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DatabaseSettingsTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    AddNames(kNames);
    database->Close();
  }
  void TearDown() override {
    File::SetWriteFaultOnOpen(nullptr);
    DataSetTest::TearDown();
  }
  std::vector<std::string> StoredNames() {
    auto data_set = OpenDataSet();
    std::vector<std::string> names = Names(*data_set);
    data_set->Close();
    return names;
  }
  bool NothingBeside() const {
    return !File::Exists(Path() + ".tmp") && !File::Exists(Path() + ".bak");
  }
  // The code and text of what `f` raises.
  static std::pair<int32_t, std::string> ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return {e.NativeError(), e.Text()};
    }
    return {0, ""};
  }
};

TEST_F(DatabaseSettingsTest, NewSettingsTakeEffectAndKeepEveryRow) {
  struct Case {
    int32_t page_size;
    int32_t extent;
    int32_t connections;
    const char* password;
    CryptoAlgorithm cipher;
  };
  const Case cases[] = {
      {1024, 1, 3, "", CryptoAlgorithm::Rijndael_128},
      {8192, 16, 40, "titok", CryptoAlgorithm::Blowfish},
      {512, 64, 1, "", CryptoAlgorithm::Rijndael_128},
      {4096, 8, 500, "", CryptoAlgorithm::Rijndael_128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page_size) + " " + std::to_string(c.extent));
    std::vector<std::string> events;
    std::vector<int> percents;
    database->SetBeforeMaintenance(MaintenanceOperation::ChangeDatabaseSettings,
                                   [&](Database&) { events.push_back("before"); });
    database->SetAfterMaintenance(MaintenanceOperation::ChangeDatabaseSettings,
                                  [&](Database&) { events.push_back("after"); });
    database->SetOnChangeDatabaseSettingsProgress([&](Database&, int percent, bool&) {
      percents.push_back(percent);
      if (events.size() == 1) events.push_back("progress");
    });
    std::string log = "left from before";
    ASSERT_TRUE(database->ChangeDatabaseSettings(log, false, c.password, c.cipher, c.page_size,
                                                 c.extent, c.connections));
    EXPECT_EQ(log, "");
    EXPECT_EQ(events, (std::vector<std::string>{"before", "progress", "after"}));
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_TRUE(NothingBeside());
    EXPECT_EQ(database->Password(), c.password);
    // What the file says, as another component finds it.
    auto other = Component("db.vov", "masik");
    other->SetPassword(c.password);
    other->Open();
    EXPECT_EQ(other->PageSize(), c.page_size);
    EXPECT_EQ(other->PageCountInExtent(), c.extent);
    EXPECT_EQ(other->MaxConnections(), c.connections);
    other->Close();
    EXPECT_EQ(StoredNames(), kNames);
    database->Close();
  }
}

TEST_F(DatabaseSettingsTest, BadSettingsAreRefusedBeforeAnythingIsWritten) {
  const std::string before = Contents(Path());
  struct Case {
    int32_t page_size;
    int32_t extent;
    int32_t connections;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {4096, 8, 0, 20274, "MaxConnections value must be positive ( >= 0)"},
      {4096, 8, -1, 20274, "MaxConnections value must be positive ( >= 0)"},
      {4096, 0, 10, 10463,
       "Invalid page count in extent 0: an extent holds at least 1 page and at most 65535"},
      {4096, 65536, 10, 10463,
       "Invalid page count in extent 65536: an extent holds at least 1 page and at most 65535"},
      {511, 8, 10, 10463, "Invalid page size 511: a page holds 512 to 65535 bytes"},
      {65536, 8, 10, 10463, "Invalid page size 65536: a page holds 512 to 65535 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string log;
    const auto [code, text] = ErrorOf([&] {
      database->ChangeDatabaseSettings(log, false, "", CryptoAlgorithm::Rijndael_128, c.page_size,
                                       c.extent, c.connections);
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(Contents(Path()) == before);
    EXPECT_TRUE(NothingBeside());
    EXPECT_EQ(database->PageSize(), 4096);
  }
}

// Each operation needs a closed component: the file must not change under an open connection.
TEST_F(DatabaseSettingsTest, EachOperationRefusesAnOpenComponent) {
  database->Open();
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"settings",
       [&] {
         std::string log;
         database->ChangeDatabaseSettings(log, false, "", CryptoAlgorithm::Rijndael_128, 1024, 8,
                                          10);
       }},
      {"truncate", [&] { database->TruncateDatabase(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(DatabaseErrorOf(c.run).find("Cannot perform this operation on an open database"),
              std::string::npos);
    EXPECT_TRUE(database->Connected());
  }
  database->Close();
  EXPECT_TRUE(NothingBeside());
}

// The new file fails to be written at its nth write, as on a full disk: the old file stays as
// it was, with nothing beside it and nothing held, and the component keeps its settings.
TEST_F(DatabaseSettingsTest, AWriteFailingAtAnyPointKeepsTheOldFile) {
  const std::string before = Contents(Path());
  for (int nth : {1, 2, 5, 20, 60}) {
    SCOPED_TRACE(nth);
    int writes = 0;
    File::SetWriteFaultOnOpen([&writes, nth, this](const std::string& path) -> File::WriteFault {
      if (path != Path() + ".tmp") return nullptr;
      return [&writes, nth](int64_t, size_t) { return ++writes >= nth ? ENOSPC : 0; };
    });
    std::string log;
    EXPECT_NE(CodeOf([&] {
                database->ChangeDatabaseSettings(log, false, "titok", CryptoAlgorithm::Twofish_128,
                                                 1024, 2, 10);
              }),
              0);
    EXPECT_GE(writes, nth);
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->Password(), "");
    EXPECT_TRUE(Contents(Path()) == before);
    EXPECT_TRUE(NothingBeside());
    EXPECT_TRUE(FileFree(Path()));
    EXPECT_TRUE(NoFileOpenInProcess());
    EXPECT_TRUE(ProcessLockFree());
  }
  File::SetWriteFaultOnOpen(nullptr);
  EXPECT_EQ(StoredNames(), kNames);
  database->Close();
}

// A new file keeps a whole extent of pages ready; truncating gives back those past the last used
// page. The rows stay, and the file still grows when rows are added.
TEST_F(DatabaseSettingsTest, TruncateGivesBackTheUnusedPagesAtTheEnd) {
  const auto size_before = std::filesystem::file_size(Path());
  database->TruncateDatabase();
  EXPECT_FALSE(database->Connected());
  EXPECT_FALSE(database->Exclusive());
  const auto size_after = std::filesystem::file_size(Path());
  EXPECT_LT(size_after, size_before);
  EXPECT_EQ(StoredNames(), kNames);
  database->Close();
  // Nothing more to give back.
  database->TruncateDatabase();
  EXPECT_EQ(std::filesystem::file_size(Path()), size_after);
  database->Open();
  std::vector<std::string> more;
  for (int i = 0; i < 200; ++i) more.push_back("Zsofia-" + std::to_string(1000 + i));
  AddNames(more);
  database->Close();
  EXPECT_EQ(StoredNames().size(), kNames.size() + more.size());
  database->Close();
}

// The file is taken alone for the truncation: another program that has it open keeps it as it is.
TEST_F(DatabaseSettingsTest, TruncateIsRefusedWhileAnotherProgramHasTheFileOpen) {
  const std::string before = Contents(Path());
  {
    HelperProcess peer("database_holder", {Path(), "multi"});
    ASSERT_EQ(peer.WaitReady(20000), "ready open");
    EXPECT_NE(CodeOf([&] { database->TruncateDatabase(); }), 0);
    EXPECT_FALSE(database->Exclusive());
    EXPECT_FALSE(database->Connected());
  }
  EXPECT_TRUE(Contents(Path()) == before);
  database->TruncateDatabase();
  EXPECT_LT(std::filesystem::file_size(Path()), before.size());
}

// The result is the stub, then the database: it runs as the stub does, and the engine finds the
// database behind the stub.
TEST_F(DatabaseSettingsTest, AnExecutableDatabaseRunsAsItsStubAndOpensAsTheDatabase) {
  const std::string stub = Path("stub");
  {
    std::ofstream out(stub, std::ios::binary);
    out << "#!/bin/sh\nexit 7\n";
  }
  ASSERT_EQ(::chmod(stub.c_str(), 0755), 0);
  const std::string exe = Path("bell");
  database->MakeExecutableDatabase(stub, exe);
  EXPECT_TRUE(Contents(exe) == Contents(stub) + Contents(Path()));
  struct stat st;
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const int status = std::system(exe.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;

  auto inside = Component("bell", "futtathato");
  inside->Open();
  EXPECT_TRUE(inside->TableExists("T"));
  inside->Close();
  database->SetDatabaseFileName(exe);
  EXPECT_EQ(StoredNames(), kNames);
  database->Close();
}

TEST_F(DatabaseSettingsTest, AnExecutableDatabaseNeverReplacesAFile) {
  const std::string stub = Path("stub");
  std::ofstream(stub) << "stub";
  const std::string taken = Path("taken");
  std::ofstream(taken) << "somebody's";
  struct Case {
    const char* name;
    std::string stub;
    std::string target;
    int32_t code;
  };
  const Case cases[] = {
      {"a file that exists", stub, taken, 30457},
      {"the stub itself", stub, stub, 30457},
      {"the database itself", stub, Path(), 30457},
      {"a missing stub", Path("no-stub"), Path("new"), 30458},
  };
  const std::string before = Contents(Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf([&] { database->MakeExecutableDatabase(c.stub, c.target); }), c.code);
    EXPECT_EQ(Contents(taken), "somebody's");
    EXPECT_EQ(Contents(stub), "stub");
    EXPECT_TRUE(Contents(Path()) == before);
    EXPECT_FALSE(File::Exists(Path("new")));
  }
}

}  // namespace
}  // namespace vov::testing
