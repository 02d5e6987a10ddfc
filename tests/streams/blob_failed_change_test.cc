// A write or a cut of a compressed BLOB value that fails, wherever it fails, leaves the stored
// value as it was: the same underlying bytes, the same descriptor, the same content. Once the
// fault is gone, the same change goes through whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/platform/exception.h"
#include "db/platform/memory_manager.h"
#include "db/streams/compressed_blob_stream.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

// Half text, half noise, so that every coder's output has a size of its own per block.
std::vector<uint8_t> Content(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 97 < 50 ? 'a' + i % 5 : rng());
  return v;
}

std::vector<uint8_t> Bytes(MemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

std::vector<uint8_t> ReadAll(Stream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out.data(), static_cast<int64_t>(out.size())), s.Size());
  return out;
}

enum class Fault {
  None,
  // A device with room for `limit` bytes: a write reaching beyond stores what fits and reports
  // the short count, as does every later write that would grow the stream. Bytes already there
  // can still be overwritten.
  Full,
  // The write that reaches the `limit`-th byte written since arming stores up to it and reports
  // the short count; later writes succeed (an I/O error that passes).
  Transient,
  // The engine memory manager refuses to hold more than `limit` further bytes (30004).
  MemoryLimit,
};

const char* Name(Fault f) {
  switch (f) {
    case Fault::Full:
      return "full";
    case Fault::Transient:
      return "transient";
    case Fault::MemoryLimit:
      return "memory limit";
    default:
      return "none";
  }
}

class FaultyStream : public MemoryStream {
 public:
  explicit FaultyStream(const std::vector<uint8_t>& bytes) : MemoryStream(bytes) {}
  ~FaultyStream() override { MemoryManager::Instance().SetMaxMemorySize(0); }

  void Arm(Fault fault, int64_t limit) {
    fault_ = fault;
    written_ = 0;
    triggered_ = false;
    if (fault == Fault::Full) limit_ = Size() + limit;
    if (fault == Fault::Transient) limit_ = limit;
    if (fault == Fault::MemoryLimit) {
      MemoryManager& mm = MemoryManager::Instance();
      mm.SetMaxMemorySize(mm.TotalMemAllocated() + limit);
    }
  }
  void Disarm() {
    fault_ = Fault::None;
    MemoryManager::Instance().SetMaxMemorySize(0);
  }
  bool Triggered() const { return triggered_; }

  int64_t Write(const void* buffer, int64_t count) override {
    int64_t room = count;
    if (fault_ == Fault::Full) room = std::max<int64_t>(0, limit_ - Position());
    if (fault_ == Fault::Transient) room = std::max<int64_t>(0, limit_ - written_);
    if (count <= room) {
      written_ += count;
      return MemoryStream::Write(buffer, count);
    }
    triggered_ = true;
    if (fault_ == Fault::Transient) fault_ = Fault::None;
    written_ += room;
    return room > 0 ? MemoryStream::Write(buffer, room) : 0;
  }

 private:
  Fault fault_ = Fault::None;
  int64_t limit_ = 0;
  int64_t written_ = 0;
  bool triggered_ = false;
};

BLOBDescriptor Descriptor(CompressionAlgorithm a) {
  BLOBDescriptor d;
  d.compression_algorithm = a;
  d.compression_mode = 1;
  d.block_size = 256;
  return d;
}

struct Change {
  const char* name;
  int64_t old_size;  // of the value before the change
  std::function<void(CompressedBLOBStream&, const std::vector<uint8_t>& added)> run;
  std::function<std::vector<uint8_t>(std::vector<uint8_t> old, const std::vector<uint8_t>& added)>
      expect;
};

std::vector<uint8_t> Appended(std::vector<uint8_t> v, size_t zeros, const uint8_t* data, size_t n) {
  v.resize(v.size() + zeros, 0);
  v.insert(v.end(), data, data + n);
  return v;
}

// Old values of 700 bytes hold blocks of 256, 256 and 188 bytes.
const Change kChanges[] = {
    {"append across the partial block", 700,
     [](auto& blob, auto& added) {
       blob.Seek(0, SeekOrigin::End);
       blob.Write(added.data(), 600);
     },
     [](auto old, auto& added) { return Appended(old, 0, added.data(), 600); }},
    {"append inside the partial block", 700,
     [](auto& blob, auto& added) {
       blob.Seek(0, SeekOrigin::End);
       blob.Write(added.data(), 40);
     },
     [](auto old, auto& added) { return Appended(old, 0, added.data(), 40); }},
    {"append after full blocks", 512,
     [](auto& blob, auto& added) {
       blob.Seek(0, SeekOrigin::End);
       blob.Write(added.data(), 300);
     },
     [](auto old, auto& added) { return Appended(old, 0, added.data(), 300); }},
    {"write past the end", 700,
     [](auto& blob, auto& added) {
       blob.Seek(300, SeekOrigin::End);
       blob.Write(added.data(), 50);
     },
     [](auto old, auto& added) { return Appended(old, 300, added.data(), 50); }},
    {"extend by setting the size", 700, [](auto& blob, auto&) { blob.SetSize(1100); },
     [](auto old, auto&) { return Appended(old, 400, nullptr, 0); }},
    {"cut inside the last block", 700, [](auto& blob, auto&) { blob.SetSize(600); },
     [](auto old, auto&) { return std::vector<uint8_t>(old.begin(), old.begin() + 600); }},
    {"cut inside the first block", 700, [](auto& blob, auto&) { blob.SetSize(100); },
     [](auto old, auto&) { return std::vector<uint8_t>(old.begin(), old.begin() + 100); }},
};

// Runs `change` on a fresh copy of the stored value with the fault armed at every limit from 0
// up to the first one at which the change no longer fails.
void FailEverywhere(CompressionAlgorithm a, const Change& change, Fault fault, int64_t step) {
  const auto old = Content(static_cast<size_t>(change.old_size), 3);
  const auto added = Content(600, 4);
  const auto wanted = change.expect(old, added);
  MemoryStream pristine;
  BLOBDescriptor d;
  {
    CompressedBLOBStream blob(pristine, Descriptor(a), true);
    ASSERT_EQ(blob.Write(old.data(), change.old_size), change.old_size);
    d = blob.Descriptor();
  }
  const auto stored = Bytes(pristine);
  int failures = 0;
  bool grew = false;
  for (int64_t limit = 0;; limit += step) {
    SCOPED_TRACE(std::string(Name(fault)) + " at " + std::to_string(limit));
    FaultyStream store(stored);
    CompressedBLOBStream blob(store, d, false);
    store.Arm(fault, limit);
    int32_t code = CodeOf([&] { change.run(blob, added); });
    store.Disarm();
    if (code == 0) {
      // The first limit that lets the change through: it must have done the whole change.
      EXPECT_EQ(ReadAll(blob), wanted);
      CompressedBLOBStream reopened(store, blob.Descriptor(), false);
      EXPECT_EQ(ReadAll(reopened), wanted);
      grew = store.Size() > static_cast<int64_t>(stored.size());
      break;
    }
    ++failures;
    EXPECT_TRUE(store.Triggered() || fault == Fault::MemoryLimit) << code;
    EXPECT_TRUE(Bytes(store) == stored) << "underlying bytes changed; raised " << code;
    EXPECT_EQ(blob.Size(), change.old_size);
    EXPECT_EQ(blob.Descriptor().num_blocks, d.num_blocks);
    EXPECT_EQ(blob.Descriptor().uncompressed_size, d.uncompressed_size);
    EXPECT_EQ(CodeOf([&] { CompressedBLOBStream reopened(store, d, false); }), 0);
    // Decompressing everything again and retrying is the slow part: every eighth limit.
    if (limit / step % 8 == 0) {
      EXPECT_EQ(ReadAll(blob), old);
      CompressedBLOBStream reopened(store, d, false);
      EXPECT_EQ(ReadAll(reopened), old);
      // The value takes the same change once the fault is gone.
      blob.SetPosition(0);
      change.run(blob, added);
      EXPECT_EQ(ReadAll(blob), wanted);
    }
    if (::testing::Test::HasFailure()) break;  // one broken limit says enough
  }
  // Every change writes, but only one that grows the stream can meet a full device or the
  // memory limit; a fault that could have hit and never did would test nothing.
  if (grew || fault == Fault::Transient) {
    EXPECT_GT(failures, 0);
  }
}

const CompressionAlgorithm kCoders[] = {CompressionAlgorithm::ZLIB, CompressionAlgorithm::BZIP,
                                        CompressionAlgorithm::PPM};

TEST(BLOBFailedChangeTest, FullDeviceAtEveryByteLeavesTheValueAsItWas) {
  for (auto a : kCoders) {
    for (const auto& change : kChanges) {
      SCOPED_TRACE(std::string(change.name) + ", coder " + std::to_string(int(a)));
      // A cut needs no more room than the value had: it cannot hit a full device.
      if (std::string(change.name).rfind("cut", 0) == 0) continue;
      FailEverywhere(a, change, Fault::Full, 1);
    }
  }
}

TEST(BLOBFailedChangeTest, PassingWriteErrorAtEveryByteLeavesTheValueAsItWas) {
  for (auto a : kCoders) {
    for (const auto& change : kChanges) {
      SCOPED_TRACE(std::string(change.name) + ", coder " + std::to_string(int(a)));
      FailEverywhere(a, change, Fault::Transient, 1);
    }
  }
}

TEST(BLOBFailedChangeTest, MemoryLimitLeavesTheValueAsItWas) {
  for (auto a : kCoders) {
    for (const auto& change : kChanges) {
      SCOPED_TRACE(std::string(change.name) + ", coder " + std::to_string(int(a)));
      if (std::string(change.name).rfind("cut", 0) == 0) continue;  // a cut allocates nothing
      FailEverywhere(a, change, Fault::MemoryLimit, 64);
    }
  }
}

// Values whose blocks compress very differently: a prefix of a block may well take more room
// than the whole of it did.
std::vector<uint8_t> ContentOfKind(int kind, size_t n, uint32_t seed) {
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

// `value` written as a new compressed value into `store`; answers its descriptor.
BLOBDescriptor Stored(CompressionAlgorithm a, const std::vector<uint8_t>& value,
                      MemoryStream* store) {
  CompressedBLOBStream blob(*store, Descriptor(a), true);
  EXPECT_EQ(blob.Write(value.data(), static_cast<int64_t>(value.size())),
            static_cast<int64_t>(value.size()));
  return blob.Descriptor();
}

// A cut on a device with no room left either is done in full or leaves everything as it was.
TEST(BLOBFailedChangeTest, CutOnAFullDeviceAtEveryPoint) {
  int refused = 0, done = 0;
  for (auto a : kCoders) {
    for (int kind = 0; kind < 4; ++kind) {
      const auto value = ContentOfKind(kind, 700, 11 + kind);
      MemoryStream pristine;
      const BLOBDescriptor d = Stored(a, value, &pristine);
      const auto stored = Bytes(pristine);
      for (int64_t cut = 0; cut <= 700; cut += (cut % 256 > 250 || cut % 256 < 5) ? 1 : 7) {
        SCOPED_TRACE("coder " + std::to_string(int(a)) + ", kind " + std::to_string(kind) +
                     ", cut to " + std::to_string(cut));
        FaultyStream store(stored);
        store.Arm(Fault::Full, 0);
        CompressedBLOBStream blob(store, d, false);
        const int32_t code = CodeOf([&] { blob.SetSize(cut); });
        store.Disarm();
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
TEST(BLOBFailedChangeTest, AppendThatFailsOnTwoAttemptsThenPasses) {
  for (auto a : kCoders) {
    const auto value = ContentOfKind(2, 700, 5);
    const auto added = ContentOfKind(0, 600, 6);
    MemoryStream pristine;
    const BLOBDescriptor d = Stored(a, value, &pristine);
    const auto stored = Bytes(pristine);
    for (int64_t after = 0; after < 900; after += 13) {
      SCOPED_TRACE("coder " + std::to_string(int(a)) + ", fails after " + std::to_string(after));
      FaultyStream store(stored);
      CompressedBLOBStream blob(store, d, false);
      for (int attempt = 0; attempt < 2; ++attempt) {
        store.Arm(Fault::Transient, after);
        blob.Seek(0, SeekOrigin::End);
        const int32_t code = CodeOf([&] { blob.Write(added.data(), 600); });
        if (code == 0) break;
        ASSERT_TRUE(Bytes(store) == stored) << "attempt " << attempt << " raised " << code;
        ASSERT_EQ(blob.Size(), 700);
        ASSERT_EQ(ReadAll(blob), value);
      }
      store.Disarm();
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
