/*
 * Checks BitsArray against a plain std::vector<bool> model. ExpectMatchesModel compares the size,
 * each bit, the rank (GetBitPositionByBitNo), the select (GetBitNoByBitPosition), the set count
 * and Find walks in both directions. Each test first drives the array through resizes, fills,
 * single-bit writes, out-of-range calls or a stream round trip, then checks it. The stream tests
 * also pin the saved byte layout and check that a refused load leaves the array as it was.
 */
#include "db/engine/bits_array.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "db/streams/stream.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

// Every query of the array checked against a plain vector<bool>.
void ExpectMatchesModel(const BitsArray& bits, const std::vector<bool>& model) {
  ASSERT_EQ(bits.BitCount(), static_cast<int64_t>(model.size()));
  int64_t set = 0;
  std::vector<int64_t> set_bits;
  for (size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(bits.GetBit(static_cast<int64_t>(i)), model[i]) << "bit " << i;
    if (model[i]) {
      // The rank of a set bit is the number of set bits before it, so the running count `set` is
      // the expected value; for set bits {0, 5, 9}, bit 9 has rank 2.
      ASSERT_EQ(bits.GetBitPositionByBitNo(static_cast<int64_t>(i)), set) << "rank of " << i;
      set_bits.push_back(static_cast<int64_t>(i));
      ++set;
    }
  }
  ASSERT_EQ(bits.NonZeroBitCount(), set);
  for (size_t r = 0; r < set_bits.size(); ++r)
    ASSERT_EQ(bits.GetBitNoByBitPosition(static_cast<int64_t>(r)), set_bits[r]) << "select " << r;
  // Select with a position outside 0..count-1, above or below, yields -1 rather than raising.
  EXPECT_EQ(bits.GetBitNoByBitPosition(set), -1);
  EXPECT_EQ(bits.GetBitNoByBitPosition(-1), -1);

  // Walking with Find visits exactly the set bits, in both directions.
  std::vector<int64_t> forward;
  // With the first argument true the walk starts at the first set bit; with it false Find returns
  // the next set bit after b, and -1 ends the loop.
  for (int64_t b = bits.Find(true, true, 0); b >= 0; b = bits.Find(false, true, b))
    forward.push_back(b);
  EXPECT_EQ(forward, set_bits);
  std::vector<int64_t> backward;
  // Backward walks start at the last set bit and step down, so each found bit is inserted at the
  // front to rebuild ascending order for the comparison.
  for (int64_t b = bits.Find(true, false, 0); b >= 0; b = bits.Find(false, false, b))
    backward.insert(backward.begin(), b);
  EXPECT_EQ(backward, set_bits);
}

TEST(BitsArrayTest, RandomChangesAgreeWithModel) {
  // A fixed seed keeps the sequence of operations reproducible.
  std::mt19937 rng(7);
  BitsArray bits;
  std::vector<bool> model;
  for (int round = 0; round < 300; ++round) {
    // About one round in ten resizes. Op 1 fills all bits only on rounds divisible by 7 and
    // otherwise falls through to a single-bit write, which writes true two times in three.
    const int op = rng() % 10;
    if (op == 0) {
      const size_t size = rng() % 300;
      bits.SetBitCount(static_cast<int64_t>(size));
      // Resizing the model with false mirrors the rule that bits added by growing start cleared.
      model.resize(size, false);
    } else if (op == 1 && round % 7 == 0) {
      bits.SetAllBits();
      model.assign(model.size(), true);
    } else if (!model.empty()) {
      const size_t i = rng() % model.size();
      const bool v = rng() % 3 != 0;
      bits.SetBit(static_cast<int64_t>(i), v);
      model[i] = v;
    }
    ExpectMatchesModel(bits, model);
  }
}

TEST(BitsArrayTest, GrowingKeepsBitsAndClearsTheNewOnes) {
  BitsArray bits;
  bits.SetBitCount(70);
  bits.SetAllBits();
  bits.SetBitCount(65);  // shrinking recounts
  EXPECT_EQ(bits.NonZeroBitCount(), 65);
  bits.SetBitCount(200);  // the cut bits 65..69 must not come back
  std::vector<bool> model(200, false);
  for (int i = 0; i < 65; ++i) model[i] = true;
  ExpectMatchesModel(bits, model);
  bits.SetBitCount(0);
  EXPECT_EQ(bits.NonZeroBitCount(), 0);
  EXPECT_EQ(bits.Find(true, true, 0), -1);
}

TEST(BitsArrayTest, FindFromOutsideTheArray) {
  BitsArray bits;
  bits.SetBitCount(10);
  bits.SetBit(3, true);
  // Starting before the array or past its end still finds bit 3 as the next or previous set bit;
  // starting at the last index going forward, or at 0 going backward, leaves nothing to find.
  EXPECT_EQ(bits.Find(false, true, -5), 3);
  EXPECT_EQ(bits.Find(false, false, 100), 3);
  EXPECT_EQ(bits.Find(false, true, 9), -1);
  EXPECT_EQ(bits.Find(false, false, 0), -1);
}

TEST(BitsArrayTest, OutOfRangeBitsRaise) {
  BitsArray bits;
  bits.SetBitCount(8);
  struct Case {
    std::function<void()> f;
    int32_t code;
  } cases[] = {
      {[&] { bits.GetBit(8); }, 10394},
      {[&] { bits.GetBit(-1); }, 10394},
      {[&] { bits.SetBit(8, true); }, 10395},
      {[&] { bits.SetBit(-1, false); }, 10395},
      {[&] { bits.GetBitPositionByBitNo(9); }, 10394},
  };
  // Each call must raise: the reads and the rank query use code 10394 and the writes use 10395,
  // for indices 8 and -1 just outside 0..7.
  for (auto& c : cases) EXPECT_EQ(CodeOf(c.f), c.code);
  try {
    bits.GetBit(8);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Text(), "Invalid bit no = 8, number of bits = 8");
  }
}

TEST(BitsArrayTest, StreamRoundTripAndLayout) {
  BitsArray bits;
  bits.SetBitCount(12);
  for (int b : {0, 5, 9, 11}) bits.SetBit(b, true);
  MemoryStream stream;
  bits.SaveToStream(stream);
  // Bit count 12 and set count 4 come first as 4-byte little-endian integers, then the bits packed
  // low bit first: bits 0 and 5 give 0x01 + 0x20 = 0x21, and bits 9 and 11 are bits 1 and 3 of the
  // second byte, 0x02 + 0x08 = 0x0A.
  const std::vector<uint8_t> expected = {12, 0, 0, 0, 4, 0, 0, 0, 0x21, 0x0A};
  ASSERT_EQ(stream.Size(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), expected);

  BitsArray loaded;
  // The stream is rewound to its first byte so the load starts at the saved header.
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  std::vector<bool> model(12, false);
  for (int b : {0, 5, 9, 11}) model[b] = true;
  ExpectMatchesModel(loaded, model);
}

TEST(BitsArrayTest, DamagedStreamIsRefusedAndChangesNothing) {
  // Set count 5 against four set bits; set count 13 above the 12 bits; a bit count of 0x7FFFFFFF
  // with no bit bytes after the header; and 0xFFFFFFF4, which read as a signed 32-bit count is
  // -12.
  const std::vector<std::vector<uint8_t>> damaged = {
      {12, 0, 0, 0, 5, 0, 0, 0, 0x21, 0x0A},   // set count disagrees with the bits
      {12, 0, 0, 0, 13, 0, 0, 0, 0xFF, 0x0F},  // more set than bits
      {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0},    // bits the stream does not hold
      {0xF4, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},    // negative count
  };
  for (const auto& bytes : damaged) {
    // Each case gets a fresh array in a known state (3 bits, bit 1 set), so the checks below prove
    // the failed load changed nothing.
    BitsArray bits;
    bits.SetBitCount(3);
    bits.SetBit(1, true);
    MemoryStream stream(bytes);
    EXPECT_EQ(CodeOf([&] { bits.LoadFromStream(stream); }), 10398);
    EXPECT_EQ(bits.BitCount(), 3);
    EXPECT_TRUE(bits.GetBit(1));
    EXPECT_EQ(bits.NonZeroBitCount(), 1);
  }
}

}  // namespace
}  // namespace vov
