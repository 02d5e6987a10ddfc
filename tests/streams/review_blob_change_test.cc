// Cuts and writes of compressed BLOB values on a device that refuses to grow, at every cut point
// of values of several kinds, and writes that fail twice before they pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/platform/exception.h"
#include "db/streams/compressed_blob_stream.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

// Grows by at most `room` bytes; refuses the first `failures` writes that reach beyond
// `fail_after` bytes written.
class LimitedStream : public MemoryStream {
 public:
  explicit LimitedStream(const std::vector<uint8_t>& bytes) : MemoryStream(bytes) {}
  int64_t room = INT64_MAX / 2;
  int64_t fail_after = INT64_MAX / 2;
  int failures = 0;

  int64_t Write(const void* buffer, int64_t count) override {
    int64_t allowed = std::max<int64_t>(0, std::min(count, base_size_ + room - Position()));
    if (failures > 0 && written_ + count > fail_after) {
      --failures;
      allowed = std::min(allowed, std::max<int64_t>(0, fail_after - written_));
    }
    written_ += allowed;
    return allowed > 0 ? MemoryStream::Write(buffer, allowed) : 0;
  }
  void Rebase() {
    base_size_ = Size();
    written_ = 0;
  }

 private:
  int64_t base_size_ = 0;
  int64_t written_ = 0;
};

std::vector<uint8_t> Bytes(MemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

std::vector<uint8_t> ReadAll(Stream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out.data(), static_cast<int64_t>(out.size())), s.Size());
  return out;
}

// Values whose blocks compress very differently: a prefix of a block may well take more room
// than the whole of it did.
std::vector<uint8_t> Content(int kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0:  // noise then runs
        v[i] = i % 256 < 128 ? static_cast<uint8_t>(rng()) : 'a';
        break;
      case 1:  // runs then noise
        v[i] = i % 256 < 128 ? 'a' : static_cast<uint8_t>(rng());
        break;
      case 2:  // text
        v[i] = static_cast<uint8_t>("the quick brown fox "[rng() % 20]);
        break;
      default:  // noise
        v[i] = static_cast<uint8_t>(rng());
    }
  }
  return v;
}

const CompressionAlgorithm kCoders[] = {CompressionAlgorithm::ZLIB, CompressionAlgorithm::BZIP,
                                        CompressionAlgorithm::PPM};

BLOBDescriptor Stored(CompressionAlgorithm a, const std::vector<uint8_t>& value,
                      MemoryStream* store) {
  BLOBDescriptor d;
  d.compression_algorithm = a;
  d.compression_mode = 1;
  d.block_size = 256;
  CompressedBLOBStream blob(*store, d, true);
  EXPECT_EQ(blob.Write(value.data(), static_cast<int64_t>(value.size())),
            static_cast<int64_t>(value.size()));
  return blob.Descriptor();
}

// A cut on a device with no room left either is done in full or leaves everything as it was.
TEST(ReviewBLOBChangeTest, CutOnAFullDeviceAtEveryPoint) {
  int refused = 0, done = 0;
  for (auto a : kCoders) {
    for (int kind = 0; kind < 4; ++kind) {
      const auto value = Content(kind, 700, 11 + kind);
      MemoryStream pristine;
      const BLOBDescriptor d = Stored(a, value, &pristine);
      const auto stored = Bytes(pristine);
      for (int64_t cut = 0; cut <= 700; cut += (cut % 256 > 250 || cut % 256 < 5) ? 1 : 7) {
        SCOPED_TRACE("coder " + std::to_string(int(a)) + ", kind " + std::to_string(kind) +
                     ", cut to " + std::to_string(cut));
        LimitedStream store(stored);
        store.Rebase();
        store.room = 0;
        CompressedBLOBStream blob(store, d, false);
        const int32_t code = CodeOf([&] { blob.SetSize(cut); });
        store.room = INT64_MAX / 2;
        if (code == 0) {
          ++done;
          const std::vector<uint8_t> wanted(value.begin(), value.begin() + cut);
          ASSERT_EQ(ReadAll(blob), wanted);
          CompressedBLOBStream reopened(store, blob.Descriptor(), false);
          ASSERT_EQ(ReadAll(reopened), wanted);
        } else {
          ++refused;
          ASSERT_TRUE(Bytes(store) == stored) << "raised " << code;
          ASSERT_EQ(ReadAll(blob), value);
          blob.SetSize(cut);  // with room again it goes through
          ASSERT_EQ(blob.Size(), cut);
        }
      }
    }
  }
  // Some cuts need more room than the value had: a prefix may compress worse than its block.
  EXPECT_GT(done, 0);
  EXPECT_GT(refused, 0);
}

// An error that comes back on the retry: each failed attempt leaves the value as it was, and
// the attempt after the error passes does the whole change once. (Each attempt meets one failing
// write: an error that also refuses the write putting the old bytes back cannot be undone by
// the stream alone.)
TEST(ReviewBLOBChangeTest, AppendThatFailsOnTwoAttemptsThenPasses) {
  for (auto a : kCoders) {
    const auto value = Content(2, 700, 5);
    const auto added = Content(0, 600, 6);
    MemoryStream pristine;
    const BLOBDescriptor d = Stored(a, value, &pristine);
    const auto stored = Bytes(pristine);
    for (int64_t after = 0; after < 900; after += 13) {
      SCOPED_TRACE("coder " + std::to_string(int(a)) + ", fails after " + std::to_string(after));
      LimitedStream store(stored);
      store.Rebase();
      store.fail_after = after;
      CompressedBLOBStream blob(store, d, false);
      for (int attempt = 0; attempt < 2; ++attempt) {
        store.failures = 1;
        blob.Seek(0, SeekOrigin::End);
        const int32_t code = CodeOf([&] { blob.Write(added.data(), 600); });
        if (code == 0) break;
        ASSERT_TRUE(Bytes(store) == stored) << "attempt " << attempt << " raised " << code;
        ASSERT_EQ(blob.Size(), 700);
        ASSERT_EQ(ReadAll(blob), value);
        store.Rebase();
      }
      store.failures = 0;
      if (blob.Size() == 700) {
        blob.Seek(0, SeekOrigin::End);
        ASSERT_EQ(blob.Write(added.data(), 600), 600);
      }
      std::vector<uint8_t> wanted = value;
      wanted.insert(wanted.end(), added.begin(), added.end());
      ASSERT_EQ(ReadAll(blob), wanted);
      CompressedBLOBStream reopened(store, blob.Descriptor(), false);
      ASSERT_EQ(ReadAll(reopened), wanted);
    }
  }
}

}  // namespace
}  // namespace vov
