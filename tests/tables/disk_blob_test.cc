// BLOB values of disk tables: the small-BLOB page with its item numbers, values stored small and
// large around the page size, page lists over several pages, compressed values, and the values
// a record buffer carries until they are written.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "db/engine/field_manager.h"
#include "db/engine/record_layout.h"
#include "db/platform/byte_io.h"
#include "db/streams/compressed_blob_stream.h"
#include "db/streams/stream.h"
#include "db/tables/disk_blob_manager.h"
#include "db/tables/small_blob_page.h"
#include "tests/index/support/memory_page_manager.h"
#include "tests/support/exception_code.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

constexpr int32_t kSession = 0;

StoredBlob Blob(size_t size, uint32_t seed) {
  StoredBlob blob;
  blob.num_blocks = static_cast<int32_t>(size / 1000 + 1);
  blob.uncompressed_size = static_cast<int64_t>(size) * 3;
  blob.bytes.resize(size);
  std::mt19937 random(seed);
  for (uint8_t& b : blob.bytes) b = static_cast<uint8_t>(random());
  return blob;
}

void ExpectSame(const StoredBlob& a, const StoredBlob& b) {
  EXPECT_EQ(a.num_blocks, b.num_blocks);
  EXPECT_EQ(a.uncompressed_size, b.uncompressed_size);
  EXPECT_TRUE(a.bytes == b.bytes) << a.bytes.size() << " vs " << b.bytes.size();
}

class SmallBlobPageTest : public ::testing::Test {
 protected:
  SmallBlobPageTest() : pm_(4096, 40), page_(pm_.AddPage(0, 11)), view_(*page_) { view_.Init(); }
  ~SmallBlobPageTest() override { pm_.PutPage(page_); }

  testing::MemoryPageManager pm_;
  Page* page_;
  SmallBlobPage view_;
};

TEST_F(SmallBlobPageTest, ItemNumbersStartAtTheCountAndSkipUsedOnes) {
  EXPECT_EQ(view_.AddBlob(Blob(10, 1), 0), 0);
  EXPECT_EQ(view_.AddBlob(Blob(20, 2), 0), 1);
  EXPECT_EQ(view_.DeleteBlob(0), 10 + kBlobHeaderSize);
  // The search starts at the count (1), which is in use.
  EXPECT_EQ(view_.AddBlob(Blob(30, 3), 0), 2);
  EXPECT_EQ(view_.BlobCount(), 2);
  StoredBlob read;
  EXPECT_FALSE(view_.ReadBlob(0, &read));
  ASSERT_TRUE(view_.ReadBlob(1, &read));
  ExpectSame(read, Blob(20, 2));
  ASSERT_TRUE(view_.ReadBlob(2, &read));
  ExpectSame(read, Blob(30, 3));
  // The entries lie back to back after the count: item 1 (20 bytes) moved down to offset 2.
  EXPECT_EQ(LoadLE<uint16_t>(page_->Data() + 2), 1);
  EXPECT_EQ(LoadLE<int64_t>(page_->Data() + 2 + 6), 20);
  EXPECT_EQ(LoadLE<uint16_t>(page_->Data() + 2 + 22 + 20), 2);
  EXPECT_EQ(view_.EntriesEnd(), 2 + 2 * 22 + 50);
}

TEST_F(SmallBlobPageTest, RefusesWhatDoesNotFitOrDoesNotExist) {
  view_.AddBlob(Blob(4000, 1), 4022);
  try {
    view_.AddBlob(Blob(40, 2), 4022);
    ADD_FAILURE() << "a full page took a value";
  } catch (const Exception& e) {
    EXPECT_EQ(e.NativeError(), 20290);
    EXPECT_NE(std::string(e.what()).find("BlobCount=1, BlobOffset=4024, BlobSize=40, "
                                         "PageDataSize=4056, SizeInBlobPageIndex=4022"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(view_.BlobCount(), 1);
  EXPECT_EQ(CodeOf([&] { view_.DeleteBlob(7); }), 20171);
  // A stored size that runs past the page is refused, never read beyond it.
  StoreLE<int64_t>(page_->Data() + 2 + 6, 5000);
  StoredBlob read;
  EXPECT_EQ(CodeOf([&] { view_.ReadBlob(0, &read); }), 20171);
}

TEST_F(SmallBlobPageTest, EntryPlacedAtThePageEndIsRefusedBeforeItIsRead) {
  // The first entry's stored size puts a second entry (the count says two) where its header
  // cannot fit: at the very end of the page data or a few bytes before it.
  const int32_t data_size = page_->DataSize();
  for (int32_t left : {0, 1, 2, 7, 8, 14, 21}) {
    SCOPED_TRACE(left);
    std::memset(page_->Data(), 0, static_cast<size_t>(data_size));
    StoreLE<uint16_t>(page_->Data(), 2);
    StoreLE<uint16_t>(page_->Data() + 2, 0);
    StoreLE<int64_t>(page_->Data() + 2 + 6, data_size - left - 2 - kBlobHeaderSize);
    StoredBlob read;
    ASSERT_TRUE(view_.ReadBlob(0, &read));
    EXPECT_EQ(CodeOf([&] { view_.ReadBlob(1, &read); }), 20171);
    EXPECT_EQ(CodeOf([&] { view_.DeleteBlob(1); }), 20171);
    EXPECT_EQ(CodeOf([&] { view_.EntriesEnd(); }), 20171);
    EXPECT_EQ(CodeOf([&] { view_.AddBlob(Blob(1, 1), 0); }), 20171);
  }
}

// Table BLOBS: ID Integer, DATA Blob, in a file of 4 KiB pages.
class DiskBlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("blobs.vov");
    pm_ = std::make_unique<DiskPageManager>();
    pm_->CreateAndOpenDatabase(path_, {}, 4096, 8);
    FieldDef* id = fm_.GetFieldDefs().AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(AdvancedFieldType::Integer, 0);
    FieldDef* data = fm_.GetFieldDefs().AddCreated();
    data->SetName("DATA");
    data->SetFieldDefDataType(AdvancedFieldType::Blob, 0);
    fm_.RecalcFieldOffsets();
    bm_ = std::make_unique<DiskBlobManager>(*pm_, fm_, false);
    bm_->CreateBlobPageIndex(kSession);
    pm_->ApplyChanges(kSession);
  }
  void Reopen() {
    int32_t root = bm_->BlobPageIndex().RootPageNo();
    bm_.reset();
    pm_->CloseDatabase();
    pm_ = std::make_unique<DiskPageManager>();
    bool read_only = false, repair = false;
    pm_->OpenDatabase(path_, {}, &read_only, &repair, false, false);
    ASSERT_FALSE(repair);
    bm_ = std::make_unique<DiskBlobManager>(*pm_, fm_, false);
    bm_->BlobPageIndex().OpenIndex(root);
  }
  std::vector<uint8_t> NewRecord() {
    std::vector<uint8_t> mem(static_cast<size_t>(fm_.MemoryRecordSize()), 0);
    fm_.InitRecordBuffer(mem.data());
    return mem;
  }
  PageItemID Reference(const std::vector<uint8_t>& mem) {
    return PageItemID::Load(mem.data() + fm_.GetFieldDefs().Field(1)->MemoryOffset());
  }

  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<DiskPageManager> pm_;
  BaseFieldManager fm_;
  std::unique_ptr<DiskBlobManager> bm_;
};

TEST_F(DiskBlobTest, SmallAndLargeAroundThePageSize) {
  struct Case {
    size_t size;
    bool small;
  } cases[] = {
      {1, true},
      {4000, true},  // 4000 + 24 < 4056
      {4031, true},
      {4032, false},  // the last small size and the first large one
      {4040, false},
      {2 * 4056 - 32, false},  // fills two data pages: the list gets a page of its own
      {100000, false},
      {4200000, false},  // 1036 data pages: the list runs on from the last into a next page
  };
  std::vector<PageItemID> references;
  for (const Case& c : cases) {
    PageItemID ref = bm_->StoreBlob(kSession, Blob(c.size, static_cast<uint32_t>(c.size)));
    EXPECT_EQ(ref.page_item_no != DiskBlobManager::kLargeItemNo, c.small) << c.size;
    references.push_back(ref);
  }
  pm_->ApplyChanges(kSession);
  const int32_t full = pm_->GetPageCount();
  Reopen();
  for (size_t i = 0; i < references.size(); ++i) {
    SCOPED_TRACE(cases[i].size);
    ExpectSame(bm_->LoadBlob(kSession, references[i]),
               Blob(cases[i].size, static_cast<uint32_t>(cases[i].size)));
  }
  // Removing every value frees its pages: the file shrinks, and storing them all again takes
  // no more pages than the first time.
  for (PageItemID ref : references) bm_->RemoveBlob(kSession, ref);
  pm_->ApplyChanges(kSession);
  EXPECT_LT(pm_->GetPageCount(), full / 100);
  for (const Case& c : cases) bm_->StoreBlob(kSession, Blob(c.size, 7));
  pm_->ApplyChanges(kSession);
  EXPECT_LE(pm_->GetPageCount(), full);
}

TEST_F(DiskBlobTest, LargePageListIsOneByteStreamRightAfterTheData) {
  // 4056 data bytes a page, the first page's from offset 32: what is free in the last data page.
  struct Case {
    size_t size;
    int32_t free_in_last;
  } cases[] = {
      {8073, 7},  // the second page number runs on from the last data page into a list page
      {8078, 2},  // half of the first number in the last data page
      {8079, 1},  {8080, 0},  // the last data page is full: the list starts on a page of its own
      {12133, 3},             // three data pages, three bytes of the first number with them
  };
  const int32_t data_size = pm_->PageDataSize();
  std::vector<PageItemID> references;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    references.push_back(bm_->StoreBlob(kSession, Blob(c.size, static_cast<uint32_t>(c.size))));
    const int32_t first = references.back().page_no;
    PageUse head = PageUse::Get(*pm_, kSession, first, 11);
    int32_t list_page = LoadLE<int32_t>(head->Data() + 22);
    int32_t offset = LoadLE<uint16_t>(head->Data() + 26);
    const int32_t count = LoadLE<int32_t>(head->Data() + 28);
    head.Reset();
    const int64_t stored = static_cast<int64_t>(c.size) + 32;
    ASSERT_EQ(count, (stored + data_size - 1) / data_size);
    EXPECT_EQ(offset, c.free_in_last == 0 ? 0 : data_size - c.free_in_last);
    // The page list, read byte by byte through its chained pages.
    std::vector<uint8_t> bytes;
    std::vector<int32_t> list_pages;
    while (static_cast<int32_t>(bytes.size()) < 4 * count && list_page > 0) {
      PageUse page = PageUse::Get(*pm_, kSession, list_page, 11);
      list_pages.push_back(list_page);
      for (; offset < data_size && static_cast<int32_t>(bytes.size()) < 4 * count; ++offset) {
        bytes.push_back(page->Data()[offset]);
      }
      list_page = page->GetNextPageNo();
      offset = 0;
    }
    ASSERT_EQ(static_cast<int32_t>(bytes.size()), 4 * count);
    std::vector<int32_t> data_pages;
    for (int32_t i = 0; i < count; ++i) data_pages.push_back(LoadLE<int32_t>(bytes.data() + 4 * i));
    EXPECT_EQ(data_pages.front(), first);
    // The list starts in the last data page unless that page is full.
    EXPECT_EQ(list_pages.front() == data_pages.back(), c.free_in_last > 0);
  }
  pm_->ApplyChanges(kSession);
  const int32_t before_removal = pm_->GetPageCount();
  Reopen();
  for (size_t i = 0; i < references.size(); ++i) {
    SCOPED_TRACE(cases[i].size);
    ExpectSame(bm_->LoadBlob(kSession, references[i]),
               Blob(cases[i].size, static_cast<uint32_t>(cases[i].size)));
  }
  // Every data and list page goes, a list page that is also a data page once.
  for (PageItemID ref : references) bm_->RemoveBlob(kSession, ref);
  pm_->ApplyChanges(kSession);
  EXPECT_LT(pm_->GetPageCount(), before_removal - 10);
}

TEST_F(DiskBlobTest, SmallValuesShareAPageUntilItIsFull) {
  PageItemID a = bm_->StoreBlob(kSession, Blob(1000, 1));
  PageItemID b = bm_->StoreBlob(kSession, Blob(1000, 2));
  EXPECT_EQ(a.page_no, b.page_no);
  EXPECT_EQ(a.page_item_no, 0);
  EXPECT_EQ(b.page_item_no, 1);
  EXPECT_EQ(bm_->BlobPageIndex().GetBlobPageAllocatedSpace(kSession, a.page_no), 2 * 1022);
  PageItemID c = bm_->StoreBlob(kSession, Blob(3000, 3));
  EXPECT_NE(c.page_no, a.page_no);
  bm_->RemoveBlob(kSession, a);
  // Too much for the page of c; the page of a and b has room since a left.
  PageItemID d = bm_->StoreBlob(kSession, Blob(1500, 4));
  EXPECT_EQ(d.page_no, a.page_no);
  EXPECT_EQ(d.page_item_no, 2);
  pm_->ApplyChanges(kSession);
  Reopen();
  ExpectSame(bm_->LoadBlob(kSession, b), Blob(1000, 2));
  ExpectSame(bm_->LoadBlob(kSession, c), Blob(3000, 3));
  ExpectSame(bm_->LoadBlob(kSession, d), Blob(1500, 4));
  EXPECT_EQ(CodeOf([&] { bm_->LoadBlob(kSession, a); }), 20171);
}

TEST_F(DiskBlobTest, CompressedValueComesBackWhole) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "ring " + std::to_string(i % 37) + "; ";
  MemoryStream compressed;
  BLOBDescriptor descriptor;
  descriptor.compression_algorithm = CompressionAlgorithm::ZLIB;
  descriptor.compression_mode = 1;
  descriptor.block_size = 4096;
  StoredBlob blob;
  {
    CompressedBLOBStream writer(compressed, descriptor, true);
    writer.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    blob.num_blocks = static_cast<int32_t>(writer.NumBlocks());
    blob.uncompressed_size = writer.Size();
  }
  blob.bytes.resize(static_cast<size_t>(compressed.Size()));
  compressed.Seek(0, SeekOrigin::Beginning);
  compressed.ReadBuffer(blob.bytes.data(), compressed.Size());
  ASSERT_LT(blob.bytes.size(), text.size() / 4);
  PageItemID ref = bm_->StoreBlob(kSession, blob);
  pm_->ApplyChanges(kSession);
  Reopen();
  StoredBlob loaded = bm_->LoadBlob(kSession, ref);
  MemoryStream stored;
  stored.WriteBuffer(loaded.bytes.data(), static_cast<int64_t>(loaded.bytes.size()));
  stored.Seek(0, SeekOrigin::Beginning);
  descriptor.num_blocks = loaded.num_blocks;
  descriptor.uncompressed_size = loaded.uncompressed_size;
  CompressedBLOBStream reader(stored, descriptor, false);
  std::string back(static_cast<size_t>(reader.Size()), '\0');
  reader.ReadBuffer(back.data(), reader.Size());
  EXPECT_EQ(back, text);
}

TEST_F(DiskBlobTest, RecordBufferCarriesValuesUntilWritten) {
  std::vector<uint8_t> rec = NewRecord();
  bm_->SetBlob(rec.data(), 1, Blob(4040, 9));
  EXPECT_FALSE(IsFieldNull(1, rec.data()));
  EXPECT_EQ(CodeOf([&] { bm_->CheckCachesReleased(); }), 20150);
  // A modified value survives a clear that is not forced.
  bm_->ClearBlobInRecordBuffer(rec.data(), 1, false);
  ASSERT_NE(bm_->AttachedCache(rec.data(), 1), nullptr);
  bm_->WriteBlobs(kSession, rec.data());
  EXPECT_EQ(bm_->AttachedCacheCount(), 0u);
  PageItemID large = Reference(rec);
  EXPECT_EQ(large.page_item_no, DiskBlobManager::kLargeItemNo);

  // Replacing the value deletes the old one.
  bm_->SetBlob(rec.data(), 1, Blob(100, 10));
  bm_->WriteBlob(kSession, rec.data(), 1);
  EXPECT_NE(Reference(rec).page_item_no, DiskBlobManager::kLargeItemNo);
  pm_->ApplyChanges(kSession);
  EXPECT_NE(CodeOf([&] { bm_->LoadBlob(kSession, large); }), 0);

  std::vector<uint8_t> copy = rec;
  bm_->ReadBlob(kSession, copy.data(), 1);
  const DiskBlobCache* cache = bm_->AttachedCache(copy.data(), 1);
  ASSERT_NE(cache, nullptr);
  EXPECT_FALSE(cache->modified);
  ExpectSame(cache->blob, Blob(100, 10));
  bm_->ClearBlobsInRecordBuffer(copy.data());
  EXPECT_EQ(bm_->AttachedCacheCount(), 0u);

  // An empty value makes the field null and stores nothing.
  bm_->SetBlob(rec.data(), 1, StoredBlob());
  EXPECT_TRUE(IsFieldNull(1, rec.data()));
  bm_->WriteBlobs(kSession, rec.data());
  EXPECT_FALSE(DiskBlobManager::HasValue(Reference(rec)));
  // A null field has nothing to delete or read.
  bm_->DeleteBlobs(kSession, rec.data());
  bm_->ReadBlob(kSession, rec.data(), 1);
  EXPECT_EQ(bm_->AttachedCache(rec.data(), 1), nullptr);
  bm_->CheckCachesReleased();
}

TEST_F(DiskBlobTest, EmptyDeletesTheValuesOfEveryRecord) {
  std::vector<std::vector<uint8_t>> records;
  for (size_t size : {10u, 3000u, 9000u}) {
    records.push_back(NewRecord());
    bm_->SetBlob(records.back().data(), 1, Blob(size, 1));
    bm_->WriteBlobs(kSession, records.back().data());
  }
  pm_->ApplyChanges(kSession);
  const int32_t pages = pm_->GetPageCount();
  bm_->Empty(kSession, [&](const std::function<void(uint8_t*)>& visit) {
    for (auto& r : records) visit(r.data());
  });
  pm_->ApplyChanges(kSession);
  for (auto& r : records) EXPECT_FALSE(DiskBlobManager::HasValue(Reference(r)));
  for (size_t size : {10u, 3000u, 9000u}) bm_->StoreBlob(kSession, Blob(size, 2));
  pm_->ApplyChanges(kSession);
  EXPECT_EQ(pm_->GetPageCount(), pages);
}

TEST_F(DiskBlobTest, ItemNumber255MarksALargeValueOnlyInOldFiles) {
  PageItemID large = bm_->StoreBlob(kSession, Blob(9000, 5));
  pm_->ApplyChanges(kSession);
  const PageItemID old_style{large.page_no, 255};
  DiskBlobManager old_file(*pm_, fm_, true);
  old_file.BlobPageIndex().OpenIndex(bm_->BlobPageIndex().RootPageNo());
  ExpectSame(old_file.LoadBlob(kSession, old_style), Blob(9000, 5));
  // A file of this version never wrote 255 for a large value: the page is read as a small-BLOB
  // page, which it is not.
  EXPECT_EQ(CodeOf([&] { bm_->LoadBlob(kSession, old_style); }), 20171);
  // A small value numbered 255 reads as itself in either file.
  StoredBlob small = Blob(30, 6);
  PageUse page = PageUse::Add(*pm_, kSession, 11);
  SmallBlobPage view(*page);
  view.Init();
  // 255 entries do not fit a 4 KiB page: the one entry is numbered 255 by hand.
  ASSERT_EQ(view.AddBlob(small, 0), 0);
  StoreLE<uint16_t>(page->Data() + 2, 255);
  page->SetDirty(true);
  const PageItemID numbered{page->PageNo(), 255};
  page.Reset();
  ExpectSame(bm_->LoadBlob(kSession, numbered), small);
  ExpectSame(old_file.LoadBlob(kSession, numbered), small);
  pm_->CancelChanges(kSession);
}

}  // namespace
}  // namespace vov
