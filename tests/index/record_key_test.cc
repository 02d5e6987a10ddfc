// Record keys: the parts built from index columns, the short and full key bytes, and the
// comparison of short keys with cut values decided on the full keys.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/index/record_key_ref.h"
#include "tests/index/support/index_fixture.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::DefineIndex;
using testing::TestColumn;
using testing::TestTable;
using testing::TestValue;

// Values given to MakeRecord line up with these fields by position: n, then s, then w, then b.
TestTable MakeTable() {
  return TestTable({{"n", AdvancedFieldType::Integer, 0},
                    {"s", AdvancedFieldType::String, 30},
                    {"w", AdvancedFieldType::WideString, 30},
                    {"b", AdvancedFieldType::Blob, 0}});
}

TEST(RecordKeyRefTest, PartsFromColumns) {
  TestTable table = MakeTable();
  IndexDef def;
  DefineIndex(def, {{"n"}, {"s", true, true, 20}, {"w", false, false, 100}});
  RecordKeyRef key_ref;
  key_ref.Assign(def, &table.Fields(), &table);
  ASSERT_EQ(key_ref.PartCount(), 3);
  // Integer: 5 bytes in both keys; String(30) kept to 20 bytes: 1 + 20 + 2; WideString(30) is
  // 62 bytes, below its size of 100: never cut.
  EXPECT_EQ(key_ref.Part(0).short_size, 5);
  EXPECT_EQ(key_ref.Part(1).short_size, 23);
  EXPECT_EQ(key_ref.Part(1).added_size, 2);
  EXPECT_EQ(key_ref.Part(1).full_size, 32);
  EXPECT_EQ(key_ref.Part(2).short_size, 63);
  EXPECT_EQ(key_ref.Part(2).added_size, 0);
  // Each offset is the sum of the sizes before it: 5 for s in both keys, then 5 + 23 = 28 for w in
  // the short key and 5 + 32 = 37 in the full key.
  EXPECT_EQ(key_ref.Part(1).offset_in_short_key, 5);
  EXPECT_EQ(key_ref.Part(2).offset_in_short_key, 28);
  EXPECT_EQ(key_ref.Part(2).offset_in_full_key, 37);
  EXPECT_TRUE(key_ref.Part(1).descending);
  EXPECT_TRUE(key_ref.Part(1).case_insensitive);
  // The short key is 5 + 23 + 63 = 91 bytes. The full key is 37 + 63 = 100, because w is never cut
  // and so has the same size in both keys.
  EXPECT_EQ(key_ref.ShortKeySize(), 91);
  EXPECT_EQ(key_ref.FullKeySize(), 100);
  EXPECT_EQ(key_ref.ReferenceSize(), 6);
  EXPECT_EQ(key_ref.CompareFieldCount(), 3);
}

// Each case names an Assign input that must fail with a given error code; only the code is
// checked.
TEST(RecordKeyRefTest, AssignErrors) {
  TestTable table = MakeTable();
  struct Case {
    std::vector<TestColumn> columns;
    bool field_defs;
    int32_t code;
  };
  // The cases, in order: no field definitions, an unknown field, a Blob column, and a String
  // column whose kept size is zero or negative. Both of the last two expect the same code.
  const Case cases[] = {
      {{{"n"}}, false, 20045},
      {{{"missing"}}, true, 20043},
      {{{"b"}}, true, 20295},
      {{{"s", false, false, 0}}, true, 20296},
      {{{"s", false, false, -5}}, true, 20296},
  };
  // A fresh IndexDef and RecordKeyRef for each case, so no state from a failed Assign carries into
  // the next one.
  for (const Case& c : cases) {
    IndexDef def;
    DefineIndex(def, c.columns);
    RecordKeyRef key_ref;
    // The first column name is streamed so a failure shows which case broke.
    EXPECT_EQ(
        CodeOf([&] { key_ref.Assign(def, c.field_defs ? &table.Fields() : nullptr, &table); }),
        c.code)
        << c.columns[0].field;
  }
}

TEST(RecordKeyRefTest, ShortKeyBytes) {
  TestTable table = MakeTable();
  IndexDef def;
  DefineIndex(def, {{"n"}, {"s"}});
  RecordKeyRef key_ref;
  key_ref.Assign(def, &table.Fields(), &table);
  std::vector<uint8_t> key = key_ref.AllocShortKeyBuffer();
  std::vector<uint8_t> record =
      table.MakeRecord({int64_t{0x01020304}, std::string(19, 'a') + "\xC5\x91zz"});
  // The short key holds n's 5 bytes, then s as its leading byte, 20 kept bytes and 2 added bytes,
  // 28 in all.
  key_ref.MakeShortKeyFromRecordBuffer(record.data(), key.data());
  // The two-byte character at bytes 20..21 does not fit in 20 bytes: the part keeps 19.
  std::vector<uint8_t> expected = {0, 4, 3, 2, 1, 0};
  // 19 'a' bytes follow the 6 leading bytes. Then come 3 zeros: the unused 20th kept byte and the
  // 2 added bytes.
  expected.insert(expected.end(), 19, 'a');
  expected.insert(expected.end(), 3, 0);
  EXPECT_EQ(key, expected);
  // The key ref keeps a pointer to the last record it built a key from.
  EXPECT_EQ(key_ref.RecordBuffer(), record.data());

  std::vector<uint8_t> null_record = table.MakeRecord({int64_t{7}, std::nullopt});
  key_ref.MakeShortKeyFromRecordBuffer(null_record.data(), key.data());
  // With s NULL, the byte that leads s is 1 and its 22 remaining bytes are all zero.
  expected = {0, 7, 0, 0, 0, 1};
  expected.insert(expected.end(), 22, 0);
  EXPECT_EQ(key, expected);

  std::vector<uint8_t> full = key_ref.AllocFullKeyBuffer();
  key_ref.MakeFullKeyFromRecordBuffer(record.data(), full.data());
  // 5 bytes for n plus s's full size of 32.
  EXPECT_EQ(full.size(), 5u + 32u);
  // Byte 6 is past n's 5 bytes and s's leading byte; the full key holds all 23 text bytes uncut.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(full.data()) + 6, 23),
            std::string(19, 'a') + "\xC5\x91zz");
}

TEST(RecordKeyRefTest, WideKeysKeepWholeCharacters) {
  TestTable table = MakeTable();
  IndexDef def;
  DefineIndex(def, {{"w", false, false, 7}});
  RecordKeyRef key_ref;
  key_ref.Assign(def, &table.Fields(), &table);
  std::vector<uint8_t> key = key_ref.AllocShortKeyBuffer();
  // "ab" then a character outside the basic plane (a surrogate pair): 7 bytes keep "ab" only
  // (4 bytes): neither half a unit nor half a pair.
  std::vector<uint8_t> record =
      table.MakeRecord({std::nullopt, std::nullopt, std::string("ab\xF0\x9F\x94\x94x")});
  key_ref.MakeShortKeyFromRecordBuffer(record.data(), key.data());
  // 10 bytes: the leading 0, "ab" as two little-endian 16-bit units, then zeros where the pair
  // would have started.
  EXPECT_EQ(key, std::vector<uint8_t>({0, 'a', 0, 'b', 0, 0, 0, 0, 0, 0}));
}

// One comparison case: values a and b for column s (n stays 0), and the answer expected with and
// without leave to read full keys.
struct CompareCase {
  const char* name;
  TestValue a;
  TestValue b;
  TestColumn column;
  int without_full;  // MayUseFullKeys false
  int with_full;     // MayUseFullKeys true
  bool reads;        // whether deciding needs the records
};

TEST(RecordKeyRefTest, CompareShortKeys) {
  const std::string a19(19, 'a');
  const std::string a20(20, 'a');
  // Values that share all 20 kept bytes, or where one is cut short of the other, tie in the short
  // keys. Then only leave to use full keys, which reads the records, gives a non-zero answer.
  const CompareCase cases[] = {
      {"differ within the prefix", std::string("abc"), std::string("abd"), {"s"}, -1, -1, false},
      {"short proper prefix", std::string("abc"), std::string("abcd"), {"s"}, -1, -1, false},
      {"equal short values", std::string("abc"), std::string("abc"), {"s"}, 0, 0, false},
      {"cut on a character boundary",
       a19 + "b" + "zz",
       a19 + "\xC5\x91" + "zz",
       {"s"},
       0,
       -1,
       true},
      {"cut, reversed", a19 + "\xC5\x91" + "zz", a19 + "b" + "zz", {"s"}, 0, 1, true},
      {"share 20 bytes", a20 + "b", a20 + "c", {"s"}, 0, -1, true},
      {"share 20 bytes, equal", a20 + "b", a20 + "b", {"s"}, 0, 0, true},
      {"null first", std::nullopt, std::string(""), {"s"}, -1, -1, false},
      {"null last descending", std::nullopt, std::string("x"), {"s", true}, 1, 1, false},
      {"descending", std::string("abc"), std::string("abd"), {"s", true}, 1, 1, false},
      {"case-insensitive", std::string("ABC"), std::string("abc"), {"s", false, true}, 0, 0, false},
      {"case-insensitive cut", a20 + "X", a20 + "x", {"s", false, true}, 0, 0, true},
      {"descending cut", a20 + "b", a20 + "c", {"s", true}, 0, 1, true},
      {"both null", std::nullopt, std::nullopt, {"s"}, 0, 0, false},
  };
  // A new table for each case, so Reads() counts only this case's record fetches.
  for (const CompareCase& c : cases) {
    TestTable table = MakeTable();
    IndexDef def;
    DefineIndex(def, {c.column});
    RecordKeyRef key_ref;
    key_ref.Assign(def, &table.Fields(), &table);
    auto ref_a = table.Store(1, 1, table.MakeRecord({int64_t{0}, c.a}));
    auto ref_b = table.Store(1, 2, table.MakeRecord({int64_t{0}, c.b}));
    std::vector<uint8_t> key_a = key_ref.AllocShortKeyBuffer();
    std::vector<uint8_t> key_b = key_ref.AllocShortKeyBuffer();
    // a's key is built last, so a's record is the buffer the key ref holds (see ShortKeyBytes);
    // the first two calls pass no reference for a.
    key_ref.MakeShortKeyFromRecordBuffer(table.Record(ref_b).data(), key_b.data());
    key_ref.MakeShortKeyFromRecordBuffer(table.Record(ref_a).data(), key_a.data());
    EXPECT_EQ(key_ref.CompareShortKeys(key_a.data(), key_b.data(), false, 0, nullptr, ref_b.data()),
              c.without_full)
        << c.name;
    EXPECT_EQ(key_ref.CompareShortKeys(key_a.data(), key_b.data(), true, 0, nullptr, ref_b.data()),
              c.with_full)
        << c.name;
    // The same from the stored records on both sides.
    EXPECT_EQ(
        key_ref.CompareShortKeys(key_a.data(), key_b.data(), true, 0, ref_a.data(), ref_b.data()),
        c.with_full)
        << c.name;
    // Reads happen only in the cases whose short keys tie, which are the ones marked reads.
    EXPECT_EQ(table.Reads() > 0, c.reads) << c.name;
  }
}

// An index of one Integer column is ordered by value, signs and extremes included, with NULL
// below every value (above it when descending), and never needs the records.
TEST(RecordKeyRefTest, IntegerKeysOrderByValue) {
  // Both values go in the n column; field 0 is the only one set.
  struct IntegerCase {
    TestValue a;
    TestValue b;
    int ascending;  // the answer of an ascending index; a descending one answers the opposite
  };
  const IntegerCase cases[] = {
      {int64_t{1}, int64_t{2}, -1},
      {int64_t{2}, int64_t{1}, 1},
      {int64_t{7}, int64_t{7}, 0},
      {int64_t{-1}, int64_t{0}, -1},
      {int64_t{-2147483647 - 1}, int64_t{2147483647}, -1},
      {int64_t{256}, int64_t{1}, 1},  // byte order: the low byte alone would say otherwise
      {std::nullopt, int64_t{-2147483647 - 1}, -1},
      {int64_t{0}, std::nullopt, 1},
      {std::nullopt, std::nullopt, 0},
  };
  // Each case runs under both orders, and the descending run expects the ascending answer negated.
  for (bool descending : {false, true}) {
    for (const IntegerCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << "descending " << descending << ", case "
                                        << (&c - cases));
      TestTable table = MakeTable();
      IndexDef def;
      DefineIndex(def, {{"n", descending}});
      RecordKeyRef key_ref;
      key_ref.Assign(def, &table.Fields(), &table);
      auto ref_a = table.Store(1, 1, table.MakeRecord({c.a}));
      auto ref_b = table.Store(1, 2, table.MakeRecord({c.b}));
      std::vector<uint8_t> key_a = key_ref.AllocShortKeyBuffer();
      std::vector<uint8_t> key_b = key_ref.AllocShortKeyBuffer();
      key_ref.MakeShortKeyFromRecordBuffer(table.Record(ref_a).data(), key_a.data());
      key_ref.MakeShortKeyFromRecordBuffer(table.Record(ref_b).data(), key_b.data());
      // Example: for 1 against 2 the ascending index answers -1 and the descending one answers 1.
      const int expected = descending ? -c.ascending : c.ascending;
      EXPECT_EQ(key_ref.CompareShortKeys(key_a.data(), key_b.data(), true, 0, ref_a.data(),
                                         ref_b.data()),
                expected);
      // An Integer part is whole in the short key, so no comparison ever needs to fetch a record.
      EXPECT_EQ(table.Reads(), 0);
    }
  }
}

// Comparing a key with itself needs the record, because its 25 bytes tie past the 20 kept. The
// reference given for it was never stored, so the read fails and the compare reports an error
// code.
TEST(RecordKeyRefTest, UnreadableRecordIsReported) {
  TestTable table = MakeTable();
  IndexDef def;
  DefineIndex(def, {{"s"}});
  RecordKeyRef key_ref;
  key_ref.Assign(def, &table.Fields(), &table);
  std::vector<uint8_t> record = table.MakeRecord({int64_t{0}, std::string(25, 'q')});
  std::vector<uint8_t> key = key_ref.AllocShortKeyBuffer();
  key_ref.MakeShortKeyFromRecordBuffer(record.data(), key.data());
  // A 6-byte reference, the size ReferenceSize reports, that no Store call produced.
  const uint8_t missing[6] = {9, 0, 0, 0, 9, 0};
  EXPECT_EQ(
      CodeOf([&] { key_ref.CompareShortKeys(key.data(), key.data(), true, 0, nullptr, missing); }),
      20170);
}

// With partial compare on, the search key is compared only as far as the characters of its own
// value.
TEST(RecordKeyRefTest, PartialCompareCountsCharacters) {
  TestTable table = MakeTable();
  IndexDef def;
  DefineIndex(def, {{"s"}});
  RecordKeyRef key_ref;
  key_ref.Assign(def, &table.Fields(), &table);
  std::vector<uint8_t> search = table.MakeRecord({int64_t{0}, std::string("\xC5\x91"
                                                                          "b")});
  std::vector<uint8_t> key = key_ref.AllocShortKeyBuffer();
  key_ref.MakeShortKeyFromRecordBuffer(search.data(), key.data());
  key_ref.SetPartialCompare(search.data(), true);
  // The search value is 3 bytes but 2 characters long; the count is in characters.
  EXPECT_EQ(key_ref.CompareLength(0), 2);
  struct Case {
    std::string stored;
    int expected;
  };
  // Examples: a stored value that starts with both search characters ties (0). One that has only
  // the first character, or a smaller second one, sorts below the search (1). A larger second
  // character sorts above it (-1).
  for (const Case& c : {Case{"\xC5\x91"
                             "bzz",
                             0},
                        Case{"\xC5\x91"
                             "a",
                             1},
                        Case{"\xC5\x91", 1},
                        Case{"\xC5\x91"
                             "c",
                             -1}}) {
    std::vector<uint8_t> stored = table.MakeRecord({int64_t{0}, c.stored});
    std::vector<uint8_t> stored_key = key_ref.AllocShortKeyBuffer();
    std::vector<uint8_t> saved = key;
    // A separate key ref builds the stored key, so key_ref still holds the search record.
    RecordKeyRef other;
    other.Assign(def, &table.Fields(), &table);
    other.MakeShortKeyFromRecordBuffer(stored.data(), stored_key.data());
    EXPECT_EQ(key_ref.CompareShortKeys(key.data(), stored_key.data(), false, 0, nullptr, nullptr),
              c.expected)
        << c.stored;
  }
  // Turning partial compare off gives -1, so no length limit applies.
  key_ref.SetPartialCompare(search.data(), false);
  EXPECT_EQ(key_ref.CompareLength(0), -1);
}

}  // namespace
}  // namespace vov
