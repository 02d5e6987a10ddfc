#include "db/streams/encryption.h"

#include <array>
#include <cstring>
#include <memory>

#include "db/streams/block_cipher.h"

namespace vov {
namespace {

// Every chaining starts from this register (the first block-size bytes of it), so equal plain
// bytes under one password always encrypt alike and pages can be re-encrypted independently.
constexpr std::array<uint8_t, 24> kInitialVector = {0x3A, 0x91, 0x5C, 0xE7, 0x08, 0xB4, 0x6F, 0x22,
                                                    0xD9, 0x4E, 0x17, 0xA3, 0x70, 0xC5, 0x2B, 0x86,
                                                    0xF1, 0x5D, 0x94, 0x0E, 0x63, 0xBA, 0x27, 0xCC};

constexpr size_t kMaxBlock = 24;

// Deriving the key and building the schedule costs more than encrypting a page with the fast
// ciphers, so each thread keeps the schedule of the last (algorithm, password) it used.
struct KeyCache {
  bool valid = false;
  CryptoAlgorithm algorithm{};
  std::string password;
  std::unique_ptr<BlockCipher> cipher;
};

const BlockCipher& CipherFor(CryptoAlgorithm algorithm, std::string_view password) {
  thread_local KeyCache cache;
  if (cache.valid && cache.algorithm == algorithm && cache.password == password) {
    return *cache.cipher;
  }
  cache.valid = false;
  const CryptoAlgorithmInfo& info = InfoOf(algorithm);
  std::vector<uint8_t> digest = info.digest_size == 32 ? RipeMD256(password) : RipeMD128(password);
  size_t key_size = std::min(digest.size(), info.max_key_size);
  cache.cipher = CreateBlockCipher(algorithm, digest.data(), key_size);
  std::memset(digest.data(), 0, digest.size());
  cache.algorithm = algorithm;
  cache.password.assign(password);
  cache.valid = true;
  return *cache.cipher;
}

void Xor(uint8_t* target, const uint8_t* with, size_t n) {
  for (size_t i = 0; i < n; ++i) target[i] ^= with[i];
}

// Whole blocks: Y = E(P xor F), then F = Y xor F. A trailing partial block is XORed with the
// encrypted register, the same in both directions.
void Chain(const BlockCipher& cipher, uint8_t* data, size_t size, bool encrypt) {
  const size_t b = cipher.BlockSize();
  const size_t whole = size / b * b;
  uint8_t feedback[kMaxBlock];
  uint8_t block[kMaxBlock];
  std::memcpy(feedback, kInitialVector.data(), b);
  if (encrypt) {
    for (size_t at = 0; at < whole; at += b) {
      cipher.EncryptBlockXorInput(data + at, feedback, data + at);
      Xor(feedback, data + at, b);
    }
  } else if (whole > 0) {
    // Every register value follows from the cipher text alone, so all blocks can be
    // decrypted at once: P = D(Y) xor F.
    thread_local std::vector<uint8_t> registers;
    registers.resize(whole);
    for (size_t at = 0; at < whole; at += b) {
      std::memcpy(registers.data() + at, feedback, b);
      Xor(feedback, data + at, b);
    }
    cipher.DecryptBlocksXorOutput(data, registers.data(), data, whole);
  }
  if (whole < size) {
    cipher.EncryptBlock(feedback, block);
    Xor(data + whole, block, size - whole);
  }
  std::memset(block, 0, sizeof block);
  std::memset(feedback, 0, sizeof feedback);
}

bool Process(CryptoAlgorithm algorithm, void* buffer, int64_t size, std::string_view password,
             bool encrypt) {
  if (size < 0 || (size > 0 && buffer == nullptr)) return false;
  if (static_cast<size_t>(algorithm) >= kCryptoAlgorithmCount) return false;
  try {
    const BlockCipher& cipher = CipherFor(algorithm, password);
    Chain(cipher, static_cast<uint8_t*>(buffer), static_cast<size_t>(size), encrypt);
    return true;
  } catch (...) {
    return false;
  }
}

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 64;
  return -1;
}

}  // namespace

bool EncryptBuffer(CryptoAlgorithm algorithm, void* buffer, int64_t size,
                   std::string_view password) {
  return Process(algorithm, buffer, size, password, true);
}

bool DecryptBuffer(CryptoAlgorithm algorithm, void* buffer, int64_t size,
                   std::string_view password) {
  return Process(algorithm, buffer, size, password, false);
}

std::vector<uint8_t> MIME64ToBytes(std::string_view text) {
  std::vector<int> kept;
  for (char c : text) {
    int v = Sextet(c);
    if (v >= 0) kept.push_back(v);
  }
  while (kept.size() % 4 != 0) kept.push_back(64);
  std::vector<uint8_t> out;
  out.reserve(kept.size() / 4 * 3);
  for (size_t g = 0; g < kept.size(); g += 4) {
    // A group yields floor(6 x data characters / 8) bytes; "=" never takes bytes away that
    // were not there, wherever it stands.
    uint32_t bits = 0;
    int data = 0;
    for (size_t i = 0; i < 4; ++i) {
      if (kept[g + i] == 64) continue;
      bits |= static_cast<uint32_t>(kept[g + i]) << (18 - 6 * data);
      ++data;
    }
    int bytes = 6 * data / 8;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(bits >> (16 - 8 * i)));
  }
  return out;
}

}  // namespace vov
