#pragma once
// One block at a time through the published ciphers and hashes, behind one small interface,
// so that the chaining and key derivation above them are ours and testable on their own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "db/streams/encryption.h"

namespace vov {

class BlockCipher {
 public:
  virtual ~BlockCipher() = default;
  virtual size_t BlockSize() const = 0;
  // `in` and `out` are one block each and may be the same memory.
  virtual void EncryptBlock(const uint8_t* in, uint8_t* out) const = 0;
  virtual void DecryptBlock(const uint8_t* in, uint8_t* out) const = 0;
  // out = E(in xor mask), one block.
  virtual void EncryptBlockXorInput(const uint8_t* in, const uint8_t* mask, uint8_t* out) const;
  // For each of the `size` / BlockSize() independent blocks: out = D(in) xor mask. Blocks may
  // be processed together; `in` may equal `out`.
  virtual void DecryptBlocksXorOutput(const uint8_t* in, const uint8_t* mask, uint8_t* out,
                                      size_t size) const;
};

// What each algorithm is made of.
struct CryptoAlgorithmInfo {
  size_t block_size;    // bytes
  size_t max_key_size;  // largest key the cipher takes, bytes
  size_t digest_size;   // 16: RIPEMD-128, 32: RIPEMD-256
};

// Raises std::invalid_argument for an ordinal outside the eight algorithms.
const CryptoAlgorithmInfo& InfoOf(CryptoAlgorithm algorithm);

// The cipher of `algorithm` keyed with `key` (its size must suit the cipher; for DES_Triple
// 16 bytes, the third DES key being the first).
std::unique_ptr<BlockCipher> CreateBlockCipher(CryptoAlgorithm algorithm, const uint8_t* key,
                                               size_t key_size);

std::vector<uint8_t> RipeMD128(std::string_view data);
std::vector<uint8_t> RipeMD256(std::string_view data);

}  // namespace vov
