// Creating and opening database files: the header area byte for byte and every check of the
// open.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "db/disk/database_file.h"
#include "db/disk/disk_page_manager.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "db/platform/file.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::ReadAll;
using testing::TempDir;

// Creates the file with CreateAndOpenDatabase and closes it straight away, so each test starts
// from the bare on-disk image with no manager holding it. The defaults are 4096-byte pages, 8
// pages per extent and an empty password, which gives an unencrypted file.
void Create(const std::string& path, uint16_t page_size = 4096, uint16_t extent = 8,
            const Password& password = {}) {
  DiskPageManager pm;
  pm.CreateAndOpenDatabase(path, password, page_size, extent);
  pm.CloseDatabase();
}

// The blocks chain by their own size fields. The int16 at 16 holds 76, where the next block
// starts. The int16 at 76 holds 280, so that block spans 76..355. Byte 356 holds 20, so the lock
// area spans 356..375. The int32 at 376 closes the file: 376 + 4 = 380 bytes with no pages.
TEST(DatabaseHeaderTest, NewFileWithDefaultsIsExactly380Bytes) {
  TempDir dir;
  std::string path = dir.File("new.vov");
  Create(path);
  std::vector<uint8_t> b = ReadAll(path);
  // This is an ASSERT rather than an EXPECT, so a short file stops the test before the reads up to
  // index 379 run past the buffer.
  ASSERT_EQ(b.size(), 380u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 16), "DOD0OZURIVAVIZIR");
  EXPECT_EQ(LoadLE<int16_t>(&b[16]), 76);
  const uint8_t version[8] = {0x3D, 0x0A, 0xD7, 0xA3, 0x70, 0x3D, 0x18, 0x40};
  EXPECT_EQ(std::memcmp(&b[18], version, 8), 0);
  EXPECT_EQ(LoadLE<uint16_t>(&b[26]), 4096);
  EXPECT_EQ(LoadLE<uint16_t>(&b[28]), 8);
  EXPECT_EQ(LoadLE<int32_t>(&b[30]), 0);   // TotalPageCount
  // -1 means no page is used yet; the damaged-header test treats anything below -1 as corrupt.
  EXPECT_EQ(LoadLE<int32_t>(&b[34]), -1);  // LastUsedPageNo
  EXPECT_EQ(LoadLE<int32_t>(&b[38]), 0);   // State
  EXPECT_EQ(b[42], 2);                     // WriteChangesState
  EXPECT_EQ(b[43], 0);                     // Encrypted
  for (int i = 44; i < 76; ++i) EXPECT_EQ(b[i], 0) << "reserved byte " << i;
  EXPECT_EQ(LoadLE<int16_t>(&b[76]), 280);
  for (int i = 78; i < 356; ++i) EXPECT_EQ(b[i], 0) << "crypto header byte " << i;
  EXPECT_EQ(b[356], 20);
  EXPECT_EQ(b[357], 0);
  for (int i = 358; i < 376; ++i) EXPECT_EQ(b[i], 0) << "lock area byte " << i;
  EXPECT_EQ(LoadLE<int32_t>(&b[376]), 0);
}

TEST(DatabaseHeaderTest, OpenReportsTheHeaderAndOffsets) {
  TempDir dir;
  std::string path = dir.File("a.vov");
  Create(path, 1024, 4);
  DiskPageManager pm;
  // repair starts as true so the test proves that OpenDatabase writes false into it rather than
  // leaving it untouched.
  bool read_only = false, repair = true;
  pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
  EXPECT_FALSE(read_only);
  EXPECT_FALSE(repair);
  EXPECT_EQ(pm.PageSize(), 1024);
  // Each page keeps 40 bytes for its own header, so a 1024-byte page carries 984 bytes of data.
  EXPECT_EQ(pm.PageDataSize(), 1024 - 40);
  EXPECT_EQ(pm.GetDBHeader().page_count_in_extent, 4);
  EXPECT_EQ(pm.OffsetToFirstPage(), 380);
  // Page n starts at the header size plus n whole pages: page 3 is at 380 + 3072 = 3452.
  EXPECT_EQ(pm.GetPageOffset(3), 380 + 3 * 1024);
  // A negative page number is refused with code 10471 rather than giving an offset before the
  // first page.
  EXPECT_EQ(CodeOf([&] { pm.GetPageOffset(-1); }), 10471);
  // The comparison is exact, so the stored double must read back as exactly the literal 6.06.
  EXPECT_EQ(pm.GetDBHeader().version, 6.06);
}

TEST(DatabaseHeaderTest, HeaderAfterOtherDataIsFoundAtAnyWindowPosition) {
  // Prefix lengths put the 18 matching bytes inside a window, across the overlap of two windows
  // and at the very end of the first window.
  for (int64_t prefix : {1, 333, 9983, 9984, 9985, 9990, 9999, 10000, 20000}) {
    TempDir dir;
    std::string plain = dir.File("plain.vov");
    Create(plain);
    // Filler bytes of 0x5A come before a valid image, so the open must search for the signature
    // instead of assuming it sits at offset 0.
    std::vector<uint8_t> bytes(static_cast<size_t>(prefix), 0x5A);
    std::vector<uint8_t> db = ReadAll(plain);
    bytes.insert(bytes.end(), db.begin(), db.end());
    std::string path = dir.File("stub.vov");
    testing::WriteAll(path, bytes);
    DiskPageManager pm;
    bool read_only = false, repair = false;
    pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
    EXPECT_EQ(pm.OffsetToDBHeader(), prefix);
    EXPECT_EQ(pm.OffsetToFirstPage(), prefix + 380);
    // Allocation works relative to the found header.
    Page* page = pm.AddPage(0, 10);
    page->Data()[0] = 0x77;
    pm.PutPage(page);
    pm.ApplyChanges(0);
    pm.CloseDatabase();
    std::vector<uint8_t> after = ReadAll(path);
    // The first data page is page 2, and its data starts 40 bytes in. With prefix 333 the written
    // byte lands at 333 + 380 + 8192 + 40 = 8945.
    EXPECT_EQ(after[static_cast<size_t>(prefix + 380 + 2 * 4096 + 40)], 0x77) << prefix;
  }
}

TEST(DatabaseHeaderTest, WrongSignatureRaises10470WithTheCharactersFound) {
  TempDir dir;
  std::string path = dir.File("bad.vov");
  Create(path);
  // Only the first signature byte changes, so the message must quote all 16 characters found next
  // to the expected ones.
  testing::PatchBytes(path, 0, {'X', 'O', 'D'});
  DiskPageManager pm;
  bool read_only = false, repair = false;
  try {
    pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
    FAIL() << "opened a file with a wrong signature";
  } catch (const Exception& e) {
    EXPECT_EQ(e.NativeError(), 10470);
    EXPECT_NE(e.Text().find("Found signature: 'XOD0OZURIVAVIZIR', expected: 'DOD0OZURIVAVIZIR'"),
              std::string::npos)
        << e.Text();
  }
  // A refused open leaves the manager closed, not half-open.
  EXPECT_FALSE(pm.IsOpened());
}

TEST(DatabaseHeaderTest, RepairNeededAfterBrokenCommitOrOldVersion) {
  struct Case {
    const char* name;
    int64_t offset;
    std::vector<uint8_t> bytes;
    bool repair;
  };
  uint8_t old_version[8];
  StoreDoubleLE(old_version, 2.5);
  uint8_t edge_version[8];
  StoreDoubleLE(edge_version, 2.99);
  const Case cases[] = {
      {"clean", 42, {2}, false},
      {"marker 1", 42, {1}, true},
      {"marker 0", 42, {0}, true},
      {"version 2.5", 18, std::vector<uint8_t>(old_version, old_version + 8), true},
      {"version 2.99", 18, std::vector<uint8_t>(edge_version, edge_version + 8), false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.File("r.vov");
    Create(path);
    testing::PatchBytes(path, c.offset, c.bytes);
    DiskPageManager pm;
    // repair starts as the opposite of the expected value, so every case proves that OpenDatabase
    // wrote the flag.
    bool read_only = false, repair = !c.repair;
    pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
    // At offset 42 only the value 2 counts as clean. Version 2.5 asks for repair, while 2.99 does
    // not.
    EXPECT_EQ(repair, c.repair) << c.name;
  }
}

TEST(DatabaseHeaderTest, DamagedHeaderFieldsRaise20237WithoutCrashing) {
  struct Case {
    const char* name;
    int64_t offset;
    std::vector<uint8_t> bytes;
  };
  // Each patch damages one field of an otherwise valid header. For example, 0xFF 0x01 is 511. A
  // page count of 5 promises pages that a 380-byte file lacks. 0x0119 is 281 against the 280
  // expected. 21 overruns the 20-byte lock area.
  const Case cases[] = {
      {"page size 0", 26, {0, 0}},
      {"page size 40", 26, {40, 0}},
      {"page size 511", 26, {0xFF, 0x01}},
      {"no pages per extent", 28, {0, 0}},
      {"negative page count", 30, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"pages beyond the end of the file", 30, {5, 0, 0, 0}},
      {"last used beyond the page count", 34, {0, 0, 0, 0}},
      {"last used below -1", 34, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"crypto header size", 76, {0x19, 0x01}},
      {"locked byte size", 356, {21, 0}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.File("d.vov");
    Create(path);
    testing::PatchBytes(path, c.offset, c.bytes);
    DiskPageManager pm;
    bool read_only = false, repair = false;
    // Every kind of damage gives the same code, 20237, and must surface as an engine exception
    // instead of a crash.
    EXPECT_EQ(CodeOf([&] { pm.OpenDatabase(path, {}, &read_only, &repair, false, true); }), 20237)
        << c.name;
    EXPECT_FALSE(pm.IsOpened()) << c.name;
  }
}

TEST(DatabaseHeaderTest, ShortOrMissingFilesRaiseFileErrors) {
  TempDir dir;
  DiskPageManager pm;
  bool read_only = false, repair = false;
  EXPECT_EQ(
      CodeOf([&] { pm.OpenDatabase(dir.File("none.vov"), {}, &read_only, &repair, false, true); }),
      30364);
  std::string path = dir.File("short.vov");
  testing::WriteAll(path, {'D', 'O', 'D'});
  read_only = false;
  // The 3-byte file starts like the signature but is shorter than the header, and it fails with
  // 10464 rather than the missing-file code.
  EXPECT_EQ(CodeOf([&] { pm.OpenDatabase(path, {}, &read_only, &repair, false, true); }), 10464);
  // A FIFO or a folder in place of the file: refused at once, neither opened nor waited on.
  std::string fifo = dir.File("pipe.vov");
  // alarm(30) ends the process with SIGALRM if opening the FIFO ever blocks, so a hang becomes a
  // failure; alarm(0) cancels the alarm afterwards.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ::alarm(30);
  for (const std::string& special : {fifo, dir.Path()}) {
    // Both modes are tried, because a caller that forces read-only must be refused just the same.
    for (bool forced_read_only : {false, true}) {
      read_only = forced_read_only;
      EXPECT_EQ(CodeOf([&] { pm.OpenDatabase(special, {}, &read_only, &repair, false, true); }),
                30364)
          << special;
    }
  }
  ::alarm(0);
}

TEST(DatabaseHeaderTest, EncryptedFileChecksThePassword) {
  TempDir dir;
  std::string path = dir.File("secret.vov");
  Create(path, 4096, 8, {"open sesame", CryptoAlgorithm::Rijndael_128});
  std::vector<uint8_t> b = ReadAll(path);
  // Byte 43 holds 0xFF for an encrypted file, against 0 for a plain one.
  EXPECT_EQ(b[43], 0xFF);
  EXPECT_EQ(b[78], 0);  // algorithm ordinal of Rijndael 128
  // The 4 bytes at 336, inside the crypto block that starts at 76, must be filled once a password
  // is set.
  EXPECT_NE(LoadLE<uint32_t>(&b[76 + 260]), 0u);
  {
    DiskPageManager pm;
    bool read_only = false, repair = false;
    EXPECT_EQ(CodeOf([&] {
                // The password differs only in the case of its last letter. That must fail with
                // 30445, so the comparison is case-sensitive.
                pm.OpenDatabase(path, {"open sesamE", CryptoAlgorithm::Rijndael_128}, &read_only,
                                &repair, false, true);
              }),
              30445);
    EXPECT_FALSE(pm.IsOpened());
  }
  DiskPageManager pm;
  bool read_only = false, repair = false;
  // The stored algorithm wins over the one the caller names.
  pm.OpenDatabase(path, {"open sesame", CryptoAlgorithm::Blowfish}, &read_only, &repair, false,
                  true);
  EXPECT_EQ(pm.GetPassword().crypto_algorithm, CryptoAlgorithm::Rijndael_128);
  EXPECT_TRUE(pm.Encrypted());
}

TEST(DatabaseHeaderTest, ReadOnlyFileOpensReadOnlyAndObjectIdsNeverRepeat) {
  TempDir dir;
  std::string path = dir.File("ro.vov");
  Create(path);
  // Clearing the write permission is what pushes OpenDatabase to report read_only even though the
  // caller passed false.
  ASSERT_EQ(File::SetReadOnly(path, true), 0);
  DiskPageManager pm;
  bool read_only = false, repair = false;
  pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
  EXPECT_TRUE(read_only);
  EXPECT_EQ(pm.GetDatabaseFile().GetAccessMode(), AccessMode::ReadOnly);
  EXPECT_EQ(pm.GetDatabaseFile().GetShareMode(), ShareMode::ShareDenyNone);
  int32_t last = 0;
  for (int i = 0; i < 200; ++i) {
    int32_t id = pm.GetNextObjectID(5, 100);
    EXPECT_GT(id, last);
    // IDs must keep rising across 200 calls while staying under this bound, even though none are
    // stored.
    EXPECT_LE(id, 1 + 9999 + i + 1);
    last = id;
  }
  pm.CloseDatabase();
  // The counter at offset 376 is still 0, so the read-only session wrote nothing back to the file.
  EXPECT_EQ(LoadLE<int32_t>(&ReadAll(path)[376]), 0);  // nothing stored
  File::SetReadOnly(path, false);
}

TEST(DatabaseHeaderTest, ObjectIdsCountUpAndPersist) {
  TempDir dir;
  std::string path = dir.File("ids.vov");
  Create(path);
  {
    DiskPageManager pm;
    bool read_only = false, repair = false;
    pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
    // On a fresh file, IDs start at 1 and rise by one per call.
    EXPECT_EQ(pm.GetNextObjectID(5, 100), 1);
    EXPECT_EQ(pm.GetNextObjectID(5, 100), 2);
  }
  // The manager goes out of scope without a CloseDatabase call, yet the counter at 376 already
  // holds 2, the last ID handed out.
  EXPECT_EQ(LoadLE<int32_t>(&ReadAll(path)[376]), 2);
  DiskPageManager closed;
  // A manager with no open database refuses to give out IDs, with code 30399.
  EXPECT_EQ(CodeOf([&] { closed.GetNextObjectID(5, 100); }), 30399);
}

TEST(DatabaseHeaderTest, ExclusiveOpenTurnsMultiUserOffAndKeepsOthersOut) {
  TempDir dir;
  std::string path = dir.File("x.vov");
  Create(path);
  DiskPageManager pm;
  bool read_only = false, repair = false;
  // The fifth argument asks for an exclusive open, which turns multi-user mode off and denies
  // sharing.
  pm.OpenDatabase(path, {}, &read_only, &repair, true, true);
  EXPECT_FALSE(pm.MultiUser());
  EXPECT_EQ(pm.GetDatabaseFile().GetShareMode(), ShareMode::Exclusive);
  DiskPageManager other;
  bool other_ro = false;
  EXPECT_EQ(CodeOf([&] { other.OpenDatabase(path, {}, &other_ro, &repair, false, true); }), 30364);
  // Nor may a new database replace it while it is open.
  DiskPageManager creator;
  // Creating over a file that another manager holds open fails with 30362 and leaves the file in
  // place.
  EXPECT_EQ(CodeOf([&] { creator.CreateAndOpenDatabase(path, {}, 4096, 8); }), 30362);
  EXPECT_TRUE(File::Exists(path));
}

TEST(DatabaseHeaderTest, CreateAndOpenRefuseAnOpenManagerAndBadGeometry) {
  TempDir dir;
  std::string path = dir.File("c.vov");
  DiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 4096, 8);
  // An open manager refuses both a second create (10461) and an open (10462); it must be closed
  // first.
  EXPECT_EQ(CodeOf([&] { pm.CreateAndOpenDatabase(dir.File("d.vov"), {}, 4096, 8); }), 10461);
  bool read_only = false, repair = false;
  EXPECT_EQ(CodeOf([&] { pm.OpenDatabase(path, {}, &read_only, &repair, false, true); }), 10462);
  DiskPageManager other;
  // A 256-byte page and a zero extent are both refused as bad geometry with 10463; an empty path
  // gets 30374.
  EXPECT_EQ(CodeOf([&] { other.CreateAndOpenDatabase(dir.File("e.vov"), {}, 256, 8); }), 10463);
  EXPECT_EQ(CodeOf([&] { other.CreateAndOpenDatabase(dir.File("e.vov"), {}, 4096, 0); }), 10463);
  EXPECT_EQ(CodeOf([&] { other.CreateAndOpenDatabase("", {}, 4096, 8); }), 30374);
}

TEST(DatabaseHeaderTest, CreateReplacesAReadOnlyFile) {
  TempDir dir;
  std::string path = dir.File("old.vov");
  testing::WriteAll(path, std::vector<uint8_t>(1000, 1));
  ASSERT_EQ(File::SetReadOnly(path, true), 0);
  // Create overwrites the 1000-byte read-only file, leaving exactly a new 380-byte header.
  Create(path);
  EXPECT_EQ(ReadAll(path).size(), 380u);
}

TEST(DatabaseHeaderTest, TruncateFileWithMorePagesThanTheFileDoesNothing) {
  TempDir dir;
  std::string path = dir.File("t.vov");
  DiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 4096, 8);
  Page* p = pm.AddPage(0, 10);
  pm.PutPage(p);
  pm.ApplyChanges(0);
  // One added page brings the file to 6 pages: 380 + 6 × 4096 = 24956 bytes.
  ASSERT_EQ(pm.GetDBHeader().total_page_count, 6);
  // Asking to cut 7 pages from a 6-page file changes neither the header nor the file size.
  pm.TruncateFile(7);
  EXPECT_EQ(pm.GetDBHeader().total_page_count, 6);
  EXPECT_EQ(pm.GetDatabaseFile().GetSize(), 380 + 6 * 4096);
  // Cutting 1 page lowers both the header count and the file length: 380 + 5 × 4096 = 20860.
  pm.TruncateFile(1);
  EXPECT_EQ(pm.GetDBHeader().total_page_count, 5);
  EXPECT_EQ(pm.GetDatabaseFile().GetSize(), 380 + 5 * 4096);
}


// A header whose Version is damaged beyond any number is reported for repair, as an old one is.
TEST(DatabaseHeaderTest, VersionThatIsNoNumberNeedsRepair) {
  TempDir dir;
  const std::string path = dir.File("v.vov");
  Create(path);
  struct Case {
    const char* what;
    double version;
    bool repair;
  };
  const Case cases[] = {
      {"current", 6.06, false},
      {"old", 2.5, true},
      {"oldest clean", 2.99, false},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), true},
      {"negative not a number", -std::numeric_limits<double>::quiet_NaN(), true},
  };
  for (const Case& c : cases) {
    // Each case rewrites the same 8 bytes at offset 18 of one file, so a case sees only its own
    // version.
    std::vector<uint8_t> bytes(8);
    StoreDoubleLE(bytes.data(), c.version);
    testing::PatchBytes(path, 18, bytes);
    DiskPageManager pm;
    bool read_only = true, repair = false;
    // The open is expected to succeed for every version value; only the repair flag differs.
    pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
    EXPECT_EQ(repair, c.repair) << c.what;
  }
}

}  // namespace
}  // namespace vov
