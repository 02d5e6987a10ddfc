// A transacted internal file whose header sizes were damaged: reading, into a buffer or as the
// whole content, checks them against what the chain holds before it allocates or hands out
// anything.

#include <gtest/gtest.h>

#include <string>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/internal_file.h"
#include "db/platform/byte_io.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"
#include "tests/support/peak_memory.h"

namespace vov {
namespace {

// Page type used for every transacted internal file these tests create; the reopened file is given
// the same type again.
constexpr uint16_t kMetaData = static_cast<uint16_t>(PageType::TableMetaData);

using testing::PeakResidentKiB;

// One way of damaging the header: the compression the file was written with, the content size
// written over the true 100, how many bytes the buffer read asks for, and the code that both reads
// must raise.
struct Damage {
  const char* name;
  CompressionAlgorithm algorithm;
  int32_t decompressed_size;  // put into the header in place of the true 100
  int32_t read_count;
  int32_t expected_code;
};

TEST(InternalFileHeaderDamageTest, SizesTheChainCannotHoldAreRefusedWithoutAllocating) {
  const Damage cases[] = {
      {"zlib claims 2 GiB", CompressionAlgorithm::ZLIB, 0x7FFFFFFF, 100, 20189},
      {"bzip2 claims 2 GiB", CompressionAlgorithm::BZIP, 0x7FFFFFFF, 100, 20189},
      {"PPMd claims 2 GiB", CompressionAlgorithm::PPM, 0x7FFFFFFF, 100, 20189},
      {"zlib claims more than it holds", CompressionAlgorithm::ZLIB, 150, 100, 20189},
      {"plain claims more than it stores", CompressionAlgorithm::None, 5000, 1000, 30387},
      {"plain claims 2 GiB", CompressionAlgorithm::None, 0x7FFFFFFF, 200, 30387},
  };
  // Each case builds its own database in its own temporary directory, so one damaged header never
  // carries over into the next case.
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.File("damaged.vov");
    std::vector<uint8_t> text(100);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 3);
    int32_t start = -1;
    {
      DiskPageManager pm;
      pm.CreateAndOpenDatabase(path, {}, 4096, 8);
      InternalDBTransactedAccessFile file(&pm, kMetaData);
      file.CreateFile(0);
      // Old bytes past the end of the content, as a file that shrank leaves them.
      std::vector<uint8_t> old(3000, 'x');
      file.WriteFile(0, old.data(), 3000, CompressionAlgorithm::None, 0);
      // The real content is written over the start of the same chain at level 5, and the 3000
      // stale bytes stay behind it. A claimed size therefore finds readable bytes past the
      // content, and only a check of the header sizes can refuse it.
      file.WriteFile(0, text.data(), 100, c.algorithm, 5);
      pm.ApplyChanges(0);
      start = file.StartPageNo();
      // Four little-endian bytes at offset 5 past the page header of the start page replace the
      // decompressed size. For 0x7FFFFFFF they are FF FF FF 7F, and for 150 they are 96 00 00 00.
      testing::PatchBytes(path, pm.GetPageOffset(start) + kDiskPageHeaderSize + 5,
                          {static_cast<uint8_t>(c.decompressed_size),
                           static_cast<uint8_t>(c.decompressed_size >> 8),
                           static_cast<uint8_t>(c.decompressed_size >> 16),
                           static_cast<uint8_t>(c.decompressed_size >> 24)});
    }
    // A new manager reads the patched file, so the damaged header comes from disk rather than from
    // the writer's state.
    DiskPageManager pm;
    bool read_only = false, repair = false;
    pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
    InternalDBTransactedAccessFile file(&pm, kMetaData);
    file.OpenFile(start);
    std::vector<uint8_t> back(static_cast<size_t>(c.read_count));
    // Peak resident size is taken before the reads. The check after them allows 64 × 1024 KiB (64
    // MiB), far below the 2 GiB several cases claim, so a buffer sized from the header would fail
    // it.
    const int64_t before = PeakResidentKiB(true);
    // The buffer read and the whole-content read must both raise the case's code.
    EXPECT_EQ(CodeOf([&] { file.ReadFile(0, back.data(), c.read_count, true); }), c.expected_code);
    EXPECT_EQ(CodeOf([&] { file.ReadWholeFile(0, true); }), c.expected_code);
    EXPECT_LT(PeakResidentKiB(false) - before, 64 * 1024) << "KiB more at the peak";
  }
}

// Readers of whole files (the system directory, the table list) size their buffer by GetSize: a
// size no chain of the database could hold is refused there, before anything is allocated.
TEST(InternalFileHeaderDamageTest, SizesNoChainCanHoldAreRefusedBeforeReadersAllocate) {
  // The stored size is patched at offset 1 past the page header and the decompressed size at
  // offset 5.
  struct Case {
    const char* name;
    CompressionAlgorithm algorithm;
    int32_t stored_size;  // -1: the true one
    int32_t decompressed_size;
  };
  const Case cases[] = {
      {"plain, both sizes 1.7 GB", CompressionAlgorithm::None, 0x6969696A, 0x6969696A},
      {"plain, content beyond what is stored", CompressionAlgorithm::None, -1, 5000},
      {"plain, negative size", CompressionAlgorithm::None, -5, -5},
      {"zlib claims 2 GiB", CompressionAlgorithm::ZLIB, -1, 0x7FFFFFFF},
      {"zlib stores more than the file holds", CompressionAlgorithm::ZLIB, 0x100000, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.File("damaged.vov");
    std::vector<uint8_t> text(100, 'a');
    int32_t start = -1;
    {
      DiskPageManager pm;
      pm.CreateAndOpenDatabase(path, {}, 4096, 8);
      InternalDBTransactedAccessFile file(&pm, kMetaData);
      file.CreateFile(0);
      file.WriteFile(0, text.data(), 100, c.algorithm, 5);
      pm.ApplyChanges(0);
      start = file.StartPageNo();
      const int64_t header = pm.GetPageOffset(start) + kDiskPageHeaderSize;
      // Encodes a value as the four little-endian bytes the header keeps.
      auto bytes = [](int32_t v) {
        return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
      };
      if (c.stored_size != -1) testing::PatchBytes(path, header + 1, bytes(c.stored_size));
      testing::PatchBytes(path, header + 5, bytes(c.decompressed_size));
    }
    DiskPageManager pm;
    bool read_only = false, repair = false;
    pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
    InternalDBTransactedAccessFile file(&pm, kMetaData);
    file.OpenFile(start);
    // Only GetSize is exercised here, and every case, plain or zlib, expects the same code.
    EXPECT_EQ(CodeOf([&] { file.GetSize(0); }), 20189);
  }
}

// The true sizes still read, whole or as a prefix, into a buffer or as the whole content.
TEST(InternalFileHeaderDamageTest, SoundFilesStillReadWholeAndInPart) {
  testing::TempDir dir;
  DiskPageManager pm;
  pm.CreateAndOpenDatabase(dir.File("sound.vov"), {}, 4096, 8);
  std::vector<uint8_t> text(50000, 0);  // compresses far below one page
  // Worked: stored plainly, 50000 bytes need 13 pages (4046 + 12 × 4056 = 52718 ≥ 50000, while 12
  // pages give only 48662), so the uncompressed pass reads across a long chain.
  for (size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<uint8_t>(i);
  for (CompressionAlgorithm algorithm : {CompressionAlgorithm::None, CompressionAlgorithm::ZLIB,
                                         CompressionAlgorithm::BZIP, CompressionAlgorithm::PPM}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    // Each algorithm gets a new file on the same manager, committed before it is read.
    InternalDBTransactedAccessFile file(&pm, kMetaData);
    file.CreateFile(0);
    file.WriteFile(0, text.data(), static_cast<int32_t>(text.size()), algorithm, 9);
    pm.ApplyChanges(0);
    ASSERT_EQ(file.GetSize(0), static_cast<int32_t>(text.size()));
    std::vector<uint8_t> back(text.size());
    file.ReadFile(0, back.data(), static_cast<int32_t>(back.size()), true);
    EXPECT_EQ(back, text);
    EXPECT_EQ(file.ReadWholeFile(0, true), text);
    std::vector<uint8_t> prefix(10);
    // Reading a 10-byte prefix of longer content is allowed, unlike asking for more than the
    // content holds.
    file.ReadFile(0, prefix.data(), 10, true);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), text.begin()));
  }
}

}  // namespace
}  // namespace vov
