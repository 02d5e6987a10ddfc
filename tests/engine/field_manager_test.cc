/*
 * Tests how the field manager lays out records: a null bitmap followed by each field's slot, in
 * separate memory and disk forms. Also covers default values and default expressions, string
 * cleanup, autoincrement counters and their saved state, and data exchange with the dataset layer.
 * A Table helper builds the field list, computes offsets and resets counters before any record is
 * made. Records are plain byte vectors, sized and set up by the manager, and are read back with
 * little-endian loads at each field's memory offset.
 */
#include "db/engine/field_manager.h"

#include <gtest/gtest.h>

#include <map>

#include "db/platform/byte_io.h"
#include "db/engine/extended80.h"
#include "db/engine/record_layout.h"
#include "tests/engine/test_util.h"

namespace vov {
namespace {

using A = AdvancedFieldType;
using Bytes = std::vector<uint8_t>;
using vov::testing::ErrorCode;

// Keeps sequence values in a map keyed by field id; asking for an id that was never set returns
// false.
class FakeSession : public SequenceSession {
 public:
  explicit FakeSession(bool multi_user = false) : multi_user_(multi_user) {}
  bool IsMultiUser() const override { return multi_user_; }
  void SetSequenceValue(int32_t id, int64_t v) override { values_[id] = v; }
  bool GetSequenceValue(int32_t id, int64_t* v) const override {
    auto it = values_.find(id);
    if (it == values_.end()) return false;
    *v = it->second;
    return true;
  }

 private:
  bool multi_user_;
  std::map<int32_t, int64_t> values_;
};

// A field manager over the given field types, with offsets and counters ready.
struct Table {
  BaseFieldManager manager;
  // Fields get names f1, f2 and so on, with object ids from 1. Offsets are recalculated once all
  // fields exist, so that record sizes and field offsets cover the whole list.
  explicit Table(const std::vector<std::pair<A, int32_t>>& types) {
    int id = 1;
    for (const auto& [type, size] : types) {
      FieldDef* f = manager.GetFieldDefs().AddCreated();
      f->SetName("f" + std::to_string(id));
      f->SetObjectID(id++);
      f->SetFieldDefDataType(type, size);
    }
    manager.RecalcFieldOffsets();
    manager.InitLastAutoIncValues();
  }
  FieldDef* Field(int i) { return manager.GetFieldDefs().Field(i); }
  // InitRecordBuffer marks every field NULL, which is why the bitmap test sees all-ones bytes.
  Bytes NewRecord() {
    Bytes r(static_cast<size_t>(manager.MemoryRecordSize()));
    manager.InitRecordBuffer(r.data());
    return r;
  }
};

TEST(RecordLayoutTest, NullBitmapPlacement) {
  Table eight(std::vector<std::pair<A, int32_t>>(8, {A::Integer, 0}));
  Table nine(std::vector<std::pair<A, int32_t>>(9, {A::Integer, 0}));
  // There is one null bit per field, rounded up to whole bytes, and the first slot starts right
  // after them.
  EXPECT_EQ(eight.manager.GetFieldDefs().NullBitmapSize(), 1);
  EXPECT_EQ(nine.manager.GetFieldDefs().NullBitmapSize(), 2);
  EXPECT_EQ(nine.Field(0)->MemoryOffset(), 2);
  Bytes r = nine.NewRecord();
  EXPECT_EQ(r[0], 255);
  EXPECT_EQ(r[1], 255);  // unused bits of the last byte are set too
  // A set bit means NULL. Field 8 is bit 8 % 8 = 0 of byte 8 / 8 = 1.
  SetFieldNull(false, 8, r.data());
  EXPECT_EQ(r[1], 0xFE);  // field 8 is bit 0 of the second byte
  EXPECT_FALSE(IsFieldNull(8, r.data()));
  EXPECT_TRUE(IsFieldNull(7, r.data()));
}

TEST(RecordLayoutTest, MemoryAndDiskFormsRoundTrip) {
  Table t({{A::Integer, 0}, {A::Blob, 0}, {A::String, 3}, {A::Memo, 0}, {A::Largeint, 0}});
  // In memory: 1 bitmap byte, Integer 4, Blob 10, String of 3 plus terminator 4, Memo 10 and
  // Largeint 8, which is 37. On disk each BLOB slot shrinks to 6, giving 29.
  EXPECT_EQ(t.manager.MemoryRecordSize(), 1 + 4 + 10 + 4 + 10 + 8);
  EXPECT_EQ(t.manager.DiskRecordSize(), 1 + 4 + 6 + 4 + 6 + 8);
  EXPECT_EQ(t.Field(4)->DiskOffset(), 1 + 4 + 6 + 4 + 6);
  Bytes disk(static_cast<size_t>(t.manager.DiskRecordSize()));
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(i + 1);
  Bytes mem(static_cast<size_t>(t.manager.MemoryRecordSize()), 0xEE);
  // Disk bytes are numbered from 1 so each copied byte can be traced, and the 0xEE fill shows any
  // byte left untouched.
  t.manager.DiskRecordBufferToMemRecordBuffer(disk.data(), mem.data());
  // The 6 reference bytes open the 10-byte memory slot; the other 4 are zero.
  const uint8_t* blob = mem.data() + t.Field(1)->MemoryOffset();
  // The Blob field follows 1 bitmap byte and 4 Integer bytes, so its disk bytes are disk[5]
  // through disk[10].
  EXPECT_EQ(blob[0], disk[5]);
  EXPECT_EQ(blob[5], disk[10]);
  EXPECT_EQ(Bytes(blob + 6, blob + 10), Bytes(4, 0));
  Bytes back(disk.size(), 0xEE);
  t.manager.MemRecordBufferToDiskRecordBuffer(mem.data(), back.data());
  EXPECT_EQ(back, disk);

  Bytes other = mem;
  other[t.Field(1)->MemoryOffset() + 8] = 0x55;  // engine-private BLOB bytes do not count
  EXPECT_TRUE(t.manager.CompareRecordBuffers(mem.data(), other.data()));
  other[t.Field(4)->MemoryOffset() + 7] ^= 1;
  EXPECT_FALSE(t.manager.CompareRecordBuffers(mem.data(), other.data()));
  other = mem;
  // Flipping bit 2 of the first byte toggles field 2's NULL flag, and the comparison does count
  // that.
  other[0] ^= 4;
  EXPECT_FALSE(t.manager.CompareRecordBuffers(mem.data(), other.data()));

  EXPECT_TRUE(t.manager.BlobFieldsPresent());
  t.Field(3)->SetBLOBBlockSize(0);
  // A BLOB field whose block size is 0 or negative makes BlobFieldsPresent raise 10421 and give no
  // answer.
  EXPECT_EQ(ErrorCode([&] { t.manager.BlobFieldsPresent(); }), 10421);
  t.Field(3)->SetBLOBBlockSize(-1);  // as a damaged stream may carry: no usable block size either
  EXPECT_EQ(ErrorCode([&] { t.manager.BlobFieldsPresent(); }), 10421);
}

TEST(FieldManagerTest, DefaultsAndStringGarbage) {
  Table t({{A::String, 5}, {A::Integer, 0}, {A::Blob, 0}, {A::WideString, 2}, {A::Date, 0}});
  Variant n;
  n.SetAsAnsiString("N");
  t.Field(0)->SetDefaultValue(n);
  Variant ten;
  ten.SetAsAnsiString("10");  // a text default cast to the field's type
  t.Field(1)->SetDefaultValue(ten);
  t.Field(2)->SetDefaultValue(n);  // BLOB fields take no default
  Variant long_text;
  long_text.SetAsWideString(u"abcdef");
  t.Field(3)->SetDefaultValue(long_text);
  Bytes r = t.NewRecord();
  // Fields with no usable default keep their NULL bit, as the BLOB and Date fields show.
  t.manager.ApplyDefaultValuesToRecordBuffer(nullptr, r.data());
  EXPECT_FALSE(IsFieldNull(0, r.data()));
  EXPECT_EQ(r[t.Field(0)->MemoryOffset()], 'N');
  EXPECT_EQ(LoadLE<int32_t>(r.data() + t.Field(1)->MemoryOffset()), 10);
  EXPECT_TRUE(IsFieldNull(2, r.data()));
  EXPECT_TRUE(IsFieldNull(4, r.data()));
  // A default longer than the slot is cut, and the slot keeps its terminator.
  const uint8_t* w = r.data() + t.Field(3)->MemoryOffset();
  // A WideString of 2 has a 6-byte slot: 2 characters plus a 2-byte terminator, so only "ab" fits.
  EXPECT_EQ(Bytes(w, w + 6), (Bytes{'a', 0, 'b', 0, 0, 0}));

  // Garbage after the terminator is cleared; a NULL string slot is zeroed whole.
  uint8_t* s = r.data() + t.Field(0)->MemoryOffset();
  // Writes "ab", a terminator, then "xyz" into the 6-byte slot of the String of 5.
  std::memcpy(s, "ab\0xyz", 6);
  uint8_t* ws = r.data() + t.Field(3)->MemoryOffset();
  std::memset(ws, 0x41, 6);
  // The wide field is marked NULL while its slot holds nonzero bytes.
  SetFieldNull(true, 3, r.data());
  t.manager.ClearStringGarbage(r.data());
  EXPECT_EQ(Bytes(s, s + 6), (Bytes{'a', 'b', 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(ws, ws + 6), Bytes(6, 0));
}

// A stand-in for the SQL layer's parser: "NEXTDAY" is re-evaluated per record, "SAME" evaluates
// to its own text and so stays a literal.
class CountingExpression : public DefaultValueExpression {
 public:
  explicit CountingExpression(std::string text) : text_(std::move(text)) {}
  // Every text other than "SAME" yields the next day number counting from 738950, so the test can
  // count evaluations.
  Variant Evaluate() override {
    Variant v;
    if (text_ == "SAME")
      v.SetAsAnsiString("SAME");
    else
      v.SetAsVOVDate(738950 + calls_++);
    return v;
  }

 private:
  std::string text_;
  int calls_ = 0;
};

TEST(FieldManagerTest, DefaultExpressionsAreEvaluatedPerRecord) {
  // Texts the hook does not know get nullptr and stay literal defaults.
  SetDefaultExpressionParser([](const std::string& text) -> std::unique_ptr<DefaultValueExpression> {
    if (text == "NEXTDAY" || text == "SAME") return std::make_unique<CountingExpression>(text);
    return nullptr;
  });
  Table t({{A::Date, 0}, {A::String, 8}, {A::String, 8}});
  Variant expr, same, plain;
  expr.SetAsAnsiString("NEXTDAY");
  same.SetAsAnsiString("SAME");
  plain.SetAsAnsiString("plain");
  t.Field(0)->SetDefaultValue(expr);
  t.Field(1)->SetDefaultValue(same);
  t.Field(2)->SetDefaultValue(plain);
  // Clearing the hook after the defaults are set shows that each field keeps the expression it
  // already derived.
  SetDefaultExpressionParser(nullptr);
  EXPECT_NE(t.Field(0)->DefaultValueExpr(), nullptr);
  EXPECT_EQ(t.Field(1)->DefaultValueExpr(), nullptr);
  EXPECT_EQ(t.Field(2)->DefaultValueExpr(), nullptr);
  Bytes r1 = t.NewRecord(), r2 = t.NewRecord();
  t.manager.ApplyDefaultValuesToRecordBuffer(nullptr, r1.data());
  t.manager.ApplyDefaultValuesToRecordBuffer(nullptr, r2.data());
  // Deriving the expression evaluated it once; each record then gets a fresh value.
  const int32_t first = LoadLE<int32_t>(r1.data() + t.Field(0)->MemoryOffset());
  EXPECT_GT(first, 738950);
  EXPECT_EQ(LoadLE<int32_t>(r2.data() + t.Field(0)->MemoryOffset()), first + 1);
  EXPECT_FALSE(IsFieldNull(0, r2.data()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r1.data() + t.Field(1)->MemoryOffset())), "SAME");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r1.data() + t.Field(2)->MemoryOffset())), "plain");
}

TEST(FieldManagerTest, AutoincSequence) {
  Table t({{A::AutoInc, 0}, {A::String, 5}});
  FakeSession session;
  auto next = [&] { return t.manager.GetNextAutoinc(&session, 0); };
  EXPECT_EQ(next(), 1);
  EXPECT_EQ(next(), 2);
  EXPECT_EQ(t.manager.GetLastAutoinc(&session, 0), 2);
  t.Field(0)->SetAutoincIncrement(0);  // an increment of 0 still advances by 1
  EXPECT_EQ(next(), 3);
  // The counter is already at 3, so one more call would pass the maximum and fails with 20160.
  t.Field(0)->SetAutoincMaxValue(3);
  EXPECT_EQ(ErrorCode(next), 20160);
  t.Field(0)->SetAutoincCycled(true);
  t.Field(0)->SetAutoincMinValue(1);
  EXPECT_EQ(next(), 1);  // wraps to the minimum

  // An explicit value moves the counter forward but never back.
  Table u({{A::AutoInc, 0}});
  FakeSession s2;
  // These five calls leave the counter at 5.
  for (int i = 0; i < 5; ++i) u.manager.GetNextAutoinc(&s2, 0);
  Bytes r = u.NewRecord();
  SetFieldNull(false, 0, r.data());
  // The single bitmap byte puts field 0's slot at offset 1.
  StoreLE<int32_t>(r.data() + 1, 100);
  // The supplied 100 raises the counter from 5 to 100; the 3 applied next is lower and leaves it
  // alone.
  u.manager.ApplyAutoincsToRecordBuffer(&s2, r.data());
  StoreLE<int32_t>(r.data() + 1, 3);
  u.manager.ApplyAutoincsToRecordBuffer(&s2, r.data());
  Bytes fresh = u.NewRecord();
  // The NULL field gets the counter's next value, 101, and is marked not NULL.
  u.manager.ApplyAutoincsToRecordBuffer(&s2, fresh.data());
  EXPECT_FALSE(IsFieldNull(0, fresh.data()));
  EXPECT_EQ(LoadLE<int32_t>(fresh.data() + 1), 101);

  // This table has one field, so index 1 names none and the call fails with 30402.
  EXPECT_EQ(ErrorCode([&] { u.manager.GetNextAutoinc(&s2, 1); }), 30402);
  FakeSession shared(true);
  // A multi-user session with no stored value makes this fail with 30012, while passing no session
  // returns the local counter.
  EXPECT_EQ(ErrorCode([&] { u.manager.GetLastAutoinc(&shared, 0); }), 30012);
  EXPECT_EQ(u.manager.GetLastAutoinc(nullptr, 0), 101);
}

TEST(FieldManagerTest, AutoincEdgeCases) {
  // Signed supplied values are sign-extended: -1 does not become 255 or 4294967295.
  Table s({{A::AutoIncShortint, 0}});
  s.Field(0)->SetAutoincInitialValue(-10);
  s.manager.InitLastAutoIncValues();
  Bytes r = s.NewRecord();
  SetFieldNull(false, 0, r.data());
  // 0xFF in a one-byte signed slot is -1, which is above the initial -10 and so becomes the
  // counter.
  r[1] = 0xFF;
  s.manager.ApplyAutoincsToRecordBuffer(nullptr, r.data());
  EXPECT_EQ(s.manager.LastAutoIncValues()[0], -1);
  // The bound is also what the storage type holds.
  Table b({{A::AutoIncByte, 0}});
  // 255 is the largest value an UnsignedInt8 holds, so no next value exists.
  b.manager.UpdateLastAutoinc(nullptr, 0, 255);
  EXPECT_EQ(ErrorCode([&] { b.manager.GetNextAutoinc(nullptr, 0); }), 20160);
  // Adding the increment never overflows silently.
  Table l({{A::AutoIncLargeint, 0}});
  l.manager.UpdateLastAutoinc(nullptr, 0, INT64_MAX - 1);
  EXPECT_EQ(l.manager.GetNextAutoinc(nullptr, 0), INT64_MAX);
  EXPECT_EQ(ErrorCode([&] { l.manager.GetNextAutoinc(nullptr, 0); }), 20160);
  l.Field(0)->SetAutoincIncrement(INT64_MAX);
  l.Field(0)->SetAutoincCycled(true);
  // Adding INT64_MAX to the counter cannot fit; with cycling on, the counter wraps, giving 0 here.
  EXPECT_EQ(l.manager.GetNextAutoinc(nullptr, 0), 0);

  // The saved state round-trips and a short block is refused.
  Table m({{A::AutoInc, 0}, {A::String, 1}});
  m.manager.GetNextAutoinc(nullptr, 0);
  Bytes block(4 + 16);
  int64_t off = 0;
  m.manager.SaveMostUpdated(block.data(), static_cast<int64_t>(block.size()), &off);
  EXPECT_EQ(off, 20);
  // The block holds a 32-bit 2, matching the field count, then one little-endian int64 per field:
  // 1 for the autoinc field and 0 for the string.
  EXPECT_EQ(block, (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Resetting before the load proves that the 1 comes from the block.
  m.manager.InitLastAutoIncValues();
  off = 0;
  m.manager.LoadMostUpdated(block.data(), static_cast<int64_t>(block.size()), &off);
  EXPECT_EQ(m.manager.LastAutoIncValues()[0], 1);
  off = 0;
  // 12 bytes cannot hold the 20-byte state, so loading and saving both fail with 20164.
  EXPECT_EQ(ErrorCode([&] { m.manager.LoadMostUpdated(block.data(), 12, &off); }), 20164);
  off = 0;
  EXPECT_EQ(ErrorCode([&] { m.manager.SaveMostUpdated(block.data(), 12, &off); }), 20164);
}

TEST(FieldManagerTest, DatasetExchangeWidensIntegers) {
  Table t({{A::Shortint, 0}, {A::Byte, 0}, {A::Cardinal, 0}, {A::Single, 0}, {A::Extended, 0},
           {A::String, 4}, {A::AutoIncWord, 0}, {A::WideString, 3}, {A::Blob, 0}});
  Bytes r = t.NewRecord();
  uint8_t out[16];
  // A new record's fields are NULL, so the get returns false.
  EXPECT_FALSE(t.manager.GetFieldData(0, out, r.data()));

  uint8_t in[16] = {};
  // Shortint is exchanged as a 16-bit value.
  StoreLE<int16_t>(in, -3);
  t.manager.SetFieldData(0, in, r.data());
  std::memset(out, 0xAA, sizeof out);
  EXPECT_TRUE(t.manager.GetFieldData(0, out, r.data()));
  EXPECT_EQ(LoadLE<int16_t>(out), -3);

  StoreLE<uint16_t>(in, 250);
  t.manager.SetFieldData(1, in, r.data());
  std::memset(out, 0xAA, sizeof out);
  t.manager.GetFieldData(1, out, r.data());
  EXPECT_EQ(LoadLE<uint16_t>(out), 250);  // no stray high byte

  // Cardinal is exchanged as 64 bits, so 4000000000, which is above the int32 range, comes through
  // whole.
  StoreLE<int64_t>(in, 4000000000);
  t.manager.SetFieldData(2, in, r.data());
  std::memset(out, 0xAA, sizeof out);
  t.manager.GetFieldData(2, out, r.data());
  EXPECT_EQ(LoadLE<int64_t>(out), 4000000000);

  // Single and Extended are both exchanged as doubles, while the Extended slot keeps the value in
  // 80-bit form.
  StoreDoubleLE(in, 1.5);
  t.manager.SetFieldData(3, in, r.data());
  t.manager.SetFieldData(4, in, r.data());
  t.manager.GetFieldData(3, out, r.data());
  EXPECT_EQ(LoadDoubleLE(out), 1.5);
  t.manager.GetFieldData(4, out, r.data());
  EXPECT_EQ(LoadDoubleLE(out), 1.5);
  EXPECT_EQ(LoadExtended80(r.data() + t.Field(4)->MemoryOffset()), 1.5L);

  // AutoIncWord is exchanged as int32, so 65535 keeps its value.
  StoreLE<int32_t>(in, 65535);
  t.manager.SetFieldData(6, in, r.data());
  std::memset(out, 0xAA, sizeof out);
  t.manager.GetFieldData(6, out, r.data());
  EXPECT_EQ(LoadLE<int32_t>(out), 65535);

  // An empty text stores NULL.
  const uint8_t empty[8] = {};
  const char abc[5] = "abc";  // the whole slot: the dataset layer hands over full buffers
  t.manager.SetFieldData(5, abc, r.data());
  // With nullptr as the output, the get still reports whether the field holds a value.
  EXPECT_TRUE(t.manager.GetFieldData(5, nullptr, r.data()));
  t.manager.SetFieldData(5, empty, r.data());
  EXPECT_FALSE(t.manager.GetFieldData(5, nullptr, r.data()));
  t.manager.SetFieldData(7, empty, r.data());
  EXPECT_FALSE(t.manager.GetFieldData(7, nullptr, r.data()));
  // A null input pointer marks the field NULL.
  t.manager.SetFieldData(0, nullptr, r.data());
  EXPECT_FALSE(t.manager.GetFieldData(0, out, r.data()));

  // Valid fields are 0 to 8, so index 9 fails: 10000 on get, 10004 on set.
  EXPECT_EQ(ErrorCode([&] { t.manager.GetFieldData(9, out, r.data()); }), 10000);
  EXPECT_EQ(ErrorCode([&] { t.manager.SetFieldData(9, in, r.data()); }), 10004);
}

}  // namespace
}  // namespace vov
