// Rebuilding a database file (repair, compact): a file left in the middle of a commit comes back
// whole with every committed row when the user agrees to repair it, and a rebuild that fails at
// any write keeps the old file as it was, with nothing held and nothing left beside it; a
// rebuild needs room for the new file, and a new password with any cipher keeps every row.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>

#include "db/platform/file.h"
#include "tests/components/support/data_set_fixture.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

constexpr int64_t kWriteChangesStateOffset = 42;
const char* const kQuestion =
    "confirm: Database file was not correctly closed last time. Do you want to repair it?";

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DatabaseRebuildTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    AddNames({"Anna", "Bela", "Cili"});
    database->Close();
  }
  void TearDown() override {
    File::SetWriteFaultOnOpen(nullptr);
    Database::SetFreeSpaceQuery(nullptr);
    DataSetTest::TearDown();
  }
  // The rows of T, read through the component.
  std::vector<std::string> StoredNames() {
    auto data_set = OpenDataSet();
    std::vector<std::string> names = Names(*data_set);
    data_set->Close();
    return names;
  }
  bool NothingBeside() const {
    return !File::Exists(Path() + ".tmp") && !File::Exists(Path() + ".bak");
  }
};

TEST_F(DatabaseRebuildTest, AFileLeftMidCommitIsRebuiltWithEveryCommittedRowWhenTheUserAgrees) {
  PatchBytes(Path(), kWriteChangesStateOffset, {1});
  prompts.confirm_answer = true;
  database->Open();
  EXPECT_EQ(prompts.asked, std::vector<std::string>{kQuestion});
  EXPECT_FALSE(Local(*database).RepairNeeded());
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Anna", "Bela", "Cili"}));
  database->Close();
  EXPECT_TRUE(NothingBeside());
  // Repaired once for good: the next open asks nothing.
  prompts.asked.clear();
  database->Open();
  EXPECT_TRUE(prompts.asked.empty());
  database->Close();
}

TEST_F(DatabaseRebuildTest, ARebuildFailingAtAnyWriteKeepsTheOldFile) {
  PatchBytes(Path(), kWriteChangesStateOffset, {1});
  const std::string before = Contents(Path());
  prompts.confirm_answer = true;
  for (int nth : {1, 2, 5, 20, 60}) {
    SCOPED_TRACE(nth);
    int writes = 0;
    // Every write to the new file from the nth on fails, as on a disk that is full.
    File::SetWriteFaultOnOpen([&writes, nth, this](const std::string& path) -> File::WriteFault {
      if (path != Path() + ".tmp") return nullptr;
      return [&writes, nth](int64_t, size_t) { return ++writes >= nth ? ENOSPC : 0; };
    });
    EXPECT_EQ(CodeOf([&] { database->Open(); }), 20238);
    EXPECT_GE(writes, nth);
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(Contents(Path()), before);
    EXPECT_TRUE(NothingBeside());
    EXPECT_TRUE(FileFree(Path()));
    EXPECT_TRUE(NoFileOpenInProcess());
    EXPECT_TRUE(ProcessLockFree());
  }
  File::SetWriteFaultOnOpen(nullptr);
  database->Open();
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Anna", "Bela", "Cili"}));
  database->Close();
}

TEST_F(DatabaseRebuildTest, CompactKeepsEveryRowAndRefusesATargetThatExists) {
  database->CompactDatabase();
  EXPECT_TRUE(NothingBeside());
  database->Open();
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Anna", "Bela", "Cili"}));
  database->Close();

  const std::string copy = Path("copy.vov");
  EXPECT_TRUE(database->CompactDatabase(copy));
  EXPECT_NE(CodeOf([&] { database->CompactDatabase(copy); }), 0);
  EXPECT_NE(CodeOf([&] { database->CompactDatabase(Path()); }), 0);
  auto other = Component("copy.vov", "masik");
  other->Open();
  EXPECT_TRUE(other->TableExists("T"));
  other->Close();
}

// Encrypted with each cipher and decrypted again: every record comes through both rebuilds, the
// encrypted file shows none of them, and the file stays alone under its name.
TEST_F(DatabaseRebuildTest, PasswordThereAndBackAcrossEveryCipherKeepsEveryRecord) {
  std::vector<std::string> names = {"Anna", "Bela", "Cili"};
  for (int i = 0; i < 60; ++i) names.push_back("Zsuzsanna-" + std::to_string(i));
  database->Open();
  AddNames(std::vector<std::string>(names.begin() + 3, names.end()));
  database->Close();
  std::sort(names.begin(), names.end());  // the order of the name index
  const struct {
    CryptoAlgorithm cipher;
    const char* name;
  } ciphers[] = {{CryptoAlgorithm::Rijndael_128, "Rijndael_128"},
                 {CryptoAlgorithm::Rijndael_256, "Rijndael_256"},
                 {CryptoAlgorithm::DES_Single, "DES_Single"},
                 {CryptoAlgorithm::DES_Triple, "DES_Triple"},
                 {CryptoAlgorithm::Blowfish, "Blowfish"},
                 {CryptoAlgorithm::Twofish_128, "Twofish_128"},
                 {CryptoAlgorithm::Twofish_256, "Twofish_256"},
                 {CryptoAlgorithm::Square, "Square"}};
  for (const auto& c : ciphers) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(Contents(Path()).find("Zsuzsanna-59"), std::string::npos);
    database->ChangePassword(std::string("jelszo-") + c.name, c.cipher);
    EXPECT_EQ(database->Password(), std::string("jelszo-") + c.name);
    EXPECT_TRUE(NothingBeside());
    EXPECT_EQ(Contents(Path()).find("Zsuzsanna"), std::string::npos);
    EXPECT_EQ(StoredNames(), names);
    database->Close();
    database->ChangePassword("", CryptoAlgorithm::Rijndael_128);
    EXPECT_TRUE(NothingBeside());
    EXPECT_EQ(StoredNames(), names);
    database->Close();
    if (HasFailure()) break;
  }
}

// A rebuild needs room for a whole second copy beside the file: with less free space than the
// file's size every rebuild is refused before it writes anything; with exactly that much it runs.
TEST_F(DatabaseRebuildTest, ARebuildNeedsAsMuchFreeSpaceAsTheFileTakes) {
  const std::string before = Contents(Path());
  const auto size = static_cast<int64_t>(before.size());
  int64_t free_bytes = 0;
  std::vector<std::string> asked;
  Database::SetFreeSpaceQuery([&](const std::string& folder) {
    asked.push_back(folder);
    return free_bytes;
  });
  const std::string copy = Path("copy.vov");
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"compact in place", [&] { database->CompactDatabase(); }},
      {"compact into another file", [&] { database->CompactDatabase(copy); }},
      {"repair", [&] { database->RepairDatabase(); }},
      {"password", [&] { database->ChangePassword("titok", CryptoAlgorithm::Blowfish); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    free_bytes = size - 1;
    asked.clear();
    std::string text;
    int32_t code = 0;
    try {
      c.run();
    } catch (const Exception& e) {
      code = e.NativeError();
      text = e.Text();
    }
    EXPECT_EQ(code, 20303);
    EXPECT_EQ(text, "There is not enough free space on drive to perform required operation with "
                    "the database file.");
    EXPECT_FALSE(asked.empty());
    EXPECT_TRUE(Contents(Path()) == before);
    EXPECT_TRUE(NothingBeside());
    EXPECT_FALSE(File::Exists(copy));
    EXPECT_FALSE(database->Connected());
  }
  free_bytes = size;
  database->CompactDatabase();
  database->Open();
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Anna", "Bela", "Cili"}));
  database->Close();
}

TEST_F(DatabaseRebuildTest, ARebuildIsRefusedWhileAnotherConnectionHasTheFileOpen) {
  auto other = Component("db.vov", "masik");
  other->Open();
  const std::string before = Contents(Path());
  EXPECT_NE(CodeOf([&] { database->CompactDatabase(); }), 0);
  EXPECT_TRUE(NothingBeside());
  other->Close();
  EXPECT_EQ(Contents(Path()), before);
}

}  // namespace
}  // namespace vov::testing
