// A stored index definition is read back only when every field holds a value the definition can
// have: a damaged byte fails with the error of the item being read, never an absurd key size.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "db/engine/engine_errors.h"
#include "db/engine/index_def.h"
#include "db/engine/meta_io.h"
#include "db/platform/byte_io.h"
#include "db/streams/stream.h"
#include "tests/engine/test_util.h"

namespace vov {
namespace {

using vov::testing::ErrorCode;
using vov::testing::ErrorText;

// One index on "ido" with a 20-byte short key part; the stored form ends with the column record
// (name, Descending, CaseInsensitive, MaxIndexedSize) after the header's Unique, Primary, count
// and RootPageNo.
std::vector<uint8_t> StoredIndex() {
  IndexDef def;
  def.SetName("by_ido");
  def.SetObjectID(5);
  def.SetRootPageNo(3);
  def.AssignByNames({"ido"}, {"ASC"}, {"CASE"});
  MemoryStream stream;
  MetaWriter writer(stream);
  def.SaveToStream(writer);
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// Offsets from the end of StoredIndex().
constexpr size_t kMaxIndexedSizeFromEnd = 4;
constexpr size_t kCaseInsensitiveFromEnd = 5;
constexpr size_t kDescendingFromEnd = 6;
constexpr size_t kRootPageFromEnd = 14;
constexpr size_t kPrimaryFromEnd = 19;
constexpr size_t kUniqueFromEnd = 20;

int32_t LoadCode(const std::vector<uint8_t>& bytes, IndexDef* def) {
  MemoryStream stream(bytes);
  MetaReader reader(stream);
  return ErrorCode([&] { def->LoadFromStream(reader); });
}

std::vector<uint8_t> WithI32(std::vector<uint8_t> b, size_t from_end, int32_t v) {
  StoreLE<int32_t>(&b[b.size() - from_end], v);
  return b;
}
std::vector<uint8_t> WithByte(std::vector<uint8_t> b, size_t from_end, uint8_t v) {
  b[b.size() - from_end] = v;
  return b;
}

TEST(IndexDefLoadTest, IntactDefinitionLoads) {
  IndexDef def;
  ASSERT_EQ(LoadCode(StoredIndex(), &def), 0);
  ASSERT_EQ(def.ColumnCount(), 1);
  EXPECT_EQ(def.Column(0).field_name, "ido");
  EXPECT_EQ(def.Column(0).max_indexed_size, 20);
  EXPECT_EQ(def.RootPageNo(), 3);
}

TEST(IndexDefLoadTest, SizesAtTheLimitsLoad) {
  const int32_t sizes[] = {0, 1, kMaxIndexedSizeLimit};
  for (int32_t size : sizes) {
    IndexDef def;
    ASSERT_EQ(LoadCode(WithI32(StoredIndex(), kMaxIndexedSizeFromEnd, size), &def), 0) << size;
    EXPECT_EQ(def.Column(0).max_indexed_size, size);
  }
  IndexDef unbuilt;
  EXPECT_EQ(LoadCode(WithI32(StoredIndex(), kRootPageFromEnd, -1), &unbuilt), 0);
  EXPECT_EQ(unbuilt.RootPageNo(), -1);
}

TEST(IndexDefLoadTest, DamagedFieldsFailWithTheItemsError) {
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  const std::vector<uint8_t> good = StoredIndex();
  const Case cases[] = {
      {"negative MaxIndexedSize", WithI32(good, kMaxIndexedSizeFromEnd, -1),
       err::kStreamIndexColumn},
      {"lowest MaxIndexedSize", WithI32(good, kMaxIndexedSizeFromEnd, INT32_MIN),
       err::kStreamIndexColumn},
      {"MaxIndexedSize beyond any page",
       WithI32(good, kMaxIndexedSizeFromEnd, kMaxIndexedSizeLimit + 1), err::kStreamIndexColumn},
      {"huge MaxIndexedSize", WithI32(good, kMaxIndexedSizeFromEnd, INT32_MAX),
       err::kStreamIndexColumn},
      {"Descending 2", WithByte(good, kDescendingFromEnd, 2), err::kStreamIndexColumn},
      {"CaseInsensitive 255", WithByte(good, kCaseInsensitiveFromEnd, 255),
       err::kStreamIndexColumn},
      {"Unique 7", WithByte(good, kUniqueFromEnd, 7), err::kStreamIndexDef},
      {"Primary 2", WithByte(good, kPrimaryFromEnd, 2), err::kStreamIndexDef},
      {"RootPageNo -2", WithI32(good, kRootPageFromEnd, -2), err::kStreamIndexDef},
  };
  for (const Case& c : cases) {
    IndexDef def;
    MemoryStream stream(c.bytes);
    MetaReader reader(stream);
    EXPECT_EQ(ErrorCode([&] { def.LoadFromStream(reader); }), c.code) << c.label;
    MemoryStream again(c.bytes);
    MetaReader reader2(again);
    EXPECT_EQ(ErrorText([&] { def.LoadFromStream(reader2); }).rfind("Cannot read from stream.", 0),
              0u)
        << c.label;
  }
}

}  // namespace
}  // namespace vov
