#include "db/streams/encryption.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "db/platform/crc32.h"
#include "db/streams/block_cipher.h"

namespace vov {
namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> Data(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 5));
  return v;
}

constexpr CryptoAlgorithm kAll[] = {CryptoAlgorithm::Rijndael_128, CryptoAlgorithm::Rijndael_256,
                                    CryptoAlgorithm::DES_Single,   CryptoAlgorithm::DES_Triple,
                                    CryptoAlgorithm::Blowfish,     CryptoAlgorithm::Twofish_128,
                                    CryptoAlgorithm::Twofish_256,  CryptoAlgorithm::Square};

struct CipherVector {
  CryptoAlgorithm algorithm;
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published single-block vectors (FIPS-197, the classic DES worked example, the Blowfish,
// Twofish and Square reference sets) through our own adapter.
TEST(BlockCipherTest, PublishedVectors) {
  const CipherVector vectors[] = {
      {CryptoAlgorithm::Rijndael_128, "000102030405060708090a0b0c0d0e0f",
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {CryptoAlgorithm::Rijndael_256,
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      {CryptoAlgorithm::DES_Single, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {CryptoAlgorithm::Blowfish, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {CryptoAlgorithm::Blowfish, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {CryptoAlgorithm::Twofish_128, "00000000000000000000000000000000",
       "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {CryptoAlgorithm::Twofish_256,
       "0000000000000000000000000000000000000000000000000000000000000000",
       "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
      {CryptoAlgorithm::Square, "80000000000000000000000000000000",
       "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "ffd90e8a92a1b025108168714f7923f7"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.cipher);
    auto key = Hex(v.key);
    auto cipher = CreateBlockCipher(v.algorithm, key.data(), key.size());
    auto plain = Hex(v.plain);
    std::vector<uint8_t> out(plain.size());
    ASSERT_EQ(cipher->BlockSize(), plain.size());
    cipher->EncryptBlock(plain.data(), out.data());
    EXPECT_EQ(out, Hex(v.cipher));
    cipher->DecryptBlock(out.data(), out.data());
    EXPECT_EQ(out, plain);
  }
}

TEST(BlockCipherTest, TripleDesBlockComposesSingleDesLanes) {
  // The 24-byte block built by hand from single-DES blocks: E(K1) per lane, exchange bytes
  // 4-7 with 8-11, D(K2) per lane, exchange again, E(K3 = K1) per lane.
  auto key = Hex("0123456789abcdeffedcba9876543210");
  auto k1 = CreateBlockCipher(CryptoAlgorithm::DES_Single, key.data(), 8);
  auto k2 = CreateBlockCipher(CryptoAlgorithm::DES_Single, key.data() + 8, 8);
  auto plain = Hex("00112233445566778899aabbccddeeff0123456789abcdef");
  std::vector<uint8_t> expected = plain;
  auto lanes = [&](const BlockCipher& c, bool encrypt) {
    for (int lane = 0; lane < 3; ++lane) {
      uint8_t* p = expected.data() + 8 * lane;
      encrypt ? c.EncryptBlock(p, p) : c.DecryptBlock(p, p);
    }
  };
  auto exchange = [&] {
    for (int i = 0; i < 4; ++i) std::swap(expected[4 + i], expected[8 + i]);
  };
  lanes(*k1, true);
  exchange();
  lanes(*k2, false);
  exchange();
  lanes(*k1, true);

  auto triple = CreateBlockCipher(CryptoAlgorithm::DES_Triple, key.data(), key.size());
  ASSERT_EQ(triple->BlockSize(), 24u);
  std::vector<uint8_t> out(24);
  triple->EncryptBlock(plain.data(), out.data());
  EXPECT_EQ(out, expected);
  triple->DecryptBlock(out.data(), out.data());
  EXPECT_EQ(out, plain);
}

TEST(HashTest, PublishedRipeMDVectors) {
  EXPECT_EQ(RipeMD128(""), Hex("cdf26213a150dc3ecb610f18f6b38b46"));
  EXPECT_EQ(RipeMD128("abc"), Hex("c14a12199c66e4ba84636b0f69144c77"));
  EXPECT_EQ(RipeMD256(""), Hex("02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"));
  EXPECT_EQ(RipeMD256("abc"),
            Hex("afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"));
}

// Page data (4056 bytes), the control block (256) and odd sizes around block boundaries.
TEST(EncryptionTest, RoundTripsDeterministicAndPasswordSensitive) {
  const size_t sizes[] = {0, 1, 7, 8, 15, 16, 17, 23, 24, 25, 256, 4056, 4096, 10001};
  for (CryptoAlgorithm a : kAll) {
    for (size_t n : sizes) {
      SCOPED_TRACE(testing::Message() << "algorithm " << int(a) << " size " << n);
      auto plain = Data(n, static_cast<uint8_t>(n));
      auto once = plain;
      ASSERT_TRUE(EncryptBuffer(a, once.data(), static_cast<int64_t>(n), "geheim"));
      if (n >= 8) {
        EXPECT_NE(once, plain);
      }
      auto twice = plain;
      ASSERT_TRUE(EncryptBuffer(a, twice.data(), static_cast<int64_t>(n), "geheim"));
      EXPECT_EQ(once, twice);  // fixed initial vector: deterministic
      auto other = plain;
      ASSERT_TRUE(EncryptBuffer(a, other.data(), static_cast<int64_t>(n), "geheim2"));
      if (n >= 8) {
        EXPECT_NE(other, once);
      }
      // A wrong password decrypts to other bytes without any failure being reported.
      auto wrong = once;
      EXPECT_TRUE(DecryptBuffer(a, wrong.data(), static_cast<int64_t>(n), "Geheim"));
      if (n > 0) {
        EXPECT_NE(CRC32(0, wrong.data(), n), CRC32(0, plain.data(), n));
      }
      ASSERT_TRUE(DecryptBuffer(a, once.data(), static_cast<int64_t>(n), "geheim"));
      EXPECT_EQ(once, plain);
    }
  }
}

// The whole construction rebuilt from the block ciphers: the key is the first
// min(digest, largest key) bytes of the password's RIPEMD-128 or RIPEMD-256 digest; whole
// blocks are Y = E(P xor F), F = Y xor F; a partial tail is P xor E(F). The initial vector is
// recovered from the first block and must be the same register for every algorithm of a
// block size and for every password.
TEST(EncryptionTest, MatchesChainingRebuiltFromTheBlockCipher) {
  struct Case {
    CryptoAlgorithm algorithm;
    bool ripemd256;
    size_t key_size;
  } cases[] = {
      {CryptoAlgorithm::Rijndael_128, false, 16}, {CryptoAlgorithm::Rijndael_256, true, 32},
      {CryptoAlgorithm::DES_Single, false, 8},    {CryptoAlgorithm::DES_Triple, false, 16},
      {CryptoAlgorithm::Blowfish, true, 32},      {CryptoAlgorithm::Twofish_128, false, 16},
      {CryptoAlgorithm::Twofish_256, true, 32},   {CryptoAlgorithm::Square, false, 16},
  };
  std::vector<uint8_t> vector_of_size[25];
  for (const auto& c : cases) {
    for (const char* password : {"bell", ""}) {
      SCOPED_TRACE(testing::Message() << int(c.algorithm) << " '" << password << "'");
      auto digest = c.ripemd256 ? RipeMD256(password) : RipeMD128(password);
      auto cipher = CreateBlockCipher(c.algorithm, digest.data(), c.key_size);
      const size_t b = cipher->BlockSize();
      const size_t size = 4 * b + b / 2 + 1;  // whole blocks and a partial tail
      auto plain = Data(size, 5);
      auto encrypted = plain;
      ASSERT_TRUE(
          EncryptBuffer(c.algorithm, encrypted.data(), static_cast<int64_t>(size), password));
      std::vector<uint8_t> f(b);
      cipher->DecryptBlock(encrypted.data(), f.data());
      for (size_t i = 0; i < b; ++i) f[i] ^= plain[i];
      if (vector_of_size[b].empty()) vector_of_size[b] = f;
      EXPECT_EQ(f, vector_of_size[b]) << "the initial vector is one fixed register";
      std::vector<uint8_t> expected = plain;
      size_t at = 0;
      for (; at + b <= size; at += b) {
        for (size_t i = 0; i < b; ++i) expected[at + i] ^= f[i];
        cipher->EncryptBlock(&expected[at], &expected[at]);
        for (size_t i = 0; i < b; ++i) f[i] ^= expected[at + i];
      }
      std::vector<uint8_t> k(b);
      cipher->EncryptBlock(f.data(), k.data());
      for (size_t i = 0; at + i < size; ++i) expected[at + i] ^= k[i];
      EXPECT_EQ(encrypted, expected);
    }
  }
  // One constant serves every block size: the shorter registers are its prefix.
  ASSERT_FALSE(vector_of_size[8].empty());
  EXPECT_TRUE(
      std::equal(vector_of_size[8].begin(), vector_of_size[8].end(), vector_of_size[16].begin()));
  EXPECT_TRUE(
      std::equal(vector_of_size[16].begin(), vector_of_size[16].end(), vector_of_size[24].begin()));
}

TEST(EncryptionTest, AlgorithmsDifferAndChainingSpreads) {
  auto plain = Data(4056, 3);
  std::vector<std::vector<uint8_t>> outs;
  for (CryptoAlgorithm a : kAll) {
    auto buf = plain;
    ASSERT_TRUE(EncryptBuffer(a, buf.data(), 4056, "pw"));
    for (const auto& o : outs) EXPECT_NE(o, buf);
    outs.push_back(buf);
  }
  // Equal plain blocks do not give equal cipher blocks (the register chains them).
  std::vector<uint8_t> zeros(64, 0);
  ASSERT_TRUE(EncryptBuffer(CryptoAlgorithm::Rijndael_128, zeros.data(), 64, "pw"));
  EXPECT_NE(std::vector<uint8_t>(zeros.begin(), zeros.begin() + 16),
            std::vector<uint8_t>(zeros.begin() + 16, zeros.begin() + 32));
  // An empty password still derives a key (the hash of no bytes) and round-trips.
  auto buf = plain;
  ASSERT_TRUE(EncryptBuffer(CryptoAlgorithm::Blowfish, buf.data(), 4056, ""));
  EXPECT_NE(buf, plain);
  ASSERT_TRUE(DecryptBuffer(CryptoAlgorithm::Blowfish, buf.data(), 4056, ""));
  EXPECT_EQ(buf, plain);
}

// Threads with their own passwords and algorithms at the same time get exactly what one
// thread alone gets (each thread keeps its own key schedule).
TEST(EncryptionTest, ConcurrentCallsMatchSerialResults) {
  auto plain = Data(4056, 9);
  std::vector<std::vector<uint8_t>> expected;
  for (int t = 0; t < 8; ++t) {
    auto buf = plain;
    EncryptBuffer(kAll[t], buf.data(), 4056, "pw" + std::to_string(t));
    expected.push_back(buf);
  }
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        auto buf = plain;
        // Alternate passwords so the per-thread key cache is replaced again and again.
        std::string pw = "pw" + std::to_string(round % 2 ? t : (t + 1) % 8);
        EncryptBuffer(kAll[t], buf.data(), 4056, pw);
        if (round % 2 && buf != expected[t]) ++mismatches[t];
        DecryptBuffer(kAll[t], buf.data(), 4056, pw);
        if (buf != plain) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

TEST(EncryptionTest, InvalidArgumentsReportFalse) {
  uint8_t buf[16] = {};
  EXPECT_FALSE(EncryptBuffer(static_cast<CryptoAlgorithm>(8), buf, 16, "pw"));
  EXPECT_FALSE(DecryptBuffer(static_cast<CryptoAlgorithm>(200), buf, 16, "pw"));
  EXPECT_FALSE(EncryptBuffer(CryptoAlgorithm::Square, buf, -1, "pw"));
  EXPECT_FALSE(EncryptBuffer(CryptoAlgorithm::Square, nullptr, 16, "pw"));
  EXPECT_TRUE(EncryptBuffer(CryptoAlgorithm::Square, nullptr, 0, "pw"));
}

TEST(MIME64Test, Decoding) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TWE", "Ma"},            // not a multiple of 4: treated as padded
      {"T W\r\nF u\t", "Man"},  // whitespace and line breaks are dropped
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"====", ""},  // padding only: no bytes, never a negative count
      {"T===", ""},  // one data character holds no whole byte
      {"*?!", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = MIME64ToBytes(c.text);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
  }
}

}  // namespace
}  // namespace vov
