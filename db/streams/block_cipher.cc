/*
 * Adapts Crypto++ block ciphers and RIPEMD hashes to the BlockCipher interface. CreateBlockCipher
 * picks an adapter for each algorithm. LibraryCipher holds one keyed encryptor and one keyed
 * decryptor of the library cipher and uses the library's batch routine for the xor variants.
 * TripleDES24 builds a 24-byte block out of three DES lanes and relies on the base-class xor
 * fallbacks. kInfo, indexed by the algorithm's ordinal, gives each algorithm's sizes.
 */
#include "db/streams/block_cipher.h"

#include <crypto++/aes.h>
#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/ripemd.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace vov {
namespace {

// Rows must follow the CryptoAlgorithm ordinals, because InfoOf indexes by ordinal. The two
// Rijndael rows differ only in digest size, as do the two Twofish rows, and each pair shares one
// library cipher in CreateBlockCipher.
constexpr std::array<CryptoAlgorithmInfo, kCryptoAlgorithmCount> kInfo = {{
    {16, 32, 16},  // Rijndael_128
    {16, 32, 32},  // Rijndael_256
    {8, 8, 16},    // DES_Single
    {24, 24, 16},  // DES_Triple
    {8, 56, 32},   // Blowfish
    {16, 32, 16},  // Twofish_128
    {16, 32, 32},  // Twofish_256
    {16, 16, 16},  // Square
}};

template <class Cipher>
class LibraryCipher : public BlockCipher {
 public:
  // Both directions are keyed once, here, and reused for every block.
  LibraryCipher(const uint8_t* key, size_t key_size)
      : encryption_(key, key_size), decryption_(key, key_size) {}
  size_t BlockSize() const override { return Cipher::BLOCKSIZE; }
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override {
    encryption_.ProcessBlock(in, out);
  }
  void DecryptBlock(const uint8_t* in, uint8_t* out) const override {
    decryption_.ProcessBlock(in, out);
  }
  void EncryptBlockXorInput(const uint8_t* in, const uint8_t* mask, uint8_t* out) const override {
    // BT_XorInput makes the library xor `mask` into the input before encrypting, which is what the
    // base-class fallback does by hand.
    encryption_.AdvancedProcessBlocks(in, mask, out, Cipher::BLOCKSIZE,
                                      CryptoPP::BlockTransformation::BT_XorInput);
  }
  void DecryptBlocksXorOutput(const uint8_t* in, const uint8_t* mask, uint8_t* out,
                              size_t size) const override {
    // With a mask and no BT_XorInput, the library xors the mask into each decrypted block.
    // BT_AllowParallel lets it decrypt several blocks at once, which fits because each block's
    // result depends only on its own input and mask.
    decryption_.AdvancedProcessBlocks(in, mask, out, size,
                                      CryptoPP::BlockTransformation::BT_AllowParallel);
  }

 private:
  typename Cipher::Encryption encryption_;
  typename Cipher::Decryption decryption_;
};

// Three 8-byte DES lanes; between the DES passes bytes 4-7 and 8-11 change places, which is
// the only mixing between lanes.
class TripleDES24 : public BlockCipher {
 public:
  // Key bytes 0-7, 8-15 and 16-23 drive the three passes. With a key shorter than 24 bytes the
  // third pass reuses the first key; CreateBlockCipher rejects keys shorter than 16 bytes.
  TripleDES24(const uint8_t* key, size_t key_size)
      : e1_(key, 8),
        d1_(key, 8),
        e2_(key + 8, 8),
        d2_(key + 8, 8),
        e3_(key_size >= 24 ? key + 16 : key, 8),
        d3_(key_size >= 24 ? key + 16 : key, 8) {}
  size_t BlockSize() const override { return 24; }
  // Encrypt, decrypt, encrypt across the three keys, with the lane exchange between passes.
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override {
    std::copy(in, in + 24, out);
    Lanes(e1_, out);
    Exchange(out);
    Lanes(d2_, out);
    Exchange(out);
    Lanes(e3_, out);
  }
  // Undoes EncryptBlock by running the inverse steps in reverse order. Exchange is its own
  // inverse, so it is simply repeated.
  void DecryptBlock(const uint8_t* in, uint8_t* out) const override {
    std::copy(in, in + 24, out);
    Lanes(d3_, out);
    Exchange(out);
    Lanes(e2_, out);
    Exchange(out);
    Lanes(d1_, out);
  }

 private:
  static void Lanes(const CryptoPP::BlockTransformation& t, uint8_t* block) {
    for (int lane = 0; lane < 3; ++lane) t.ProcessBlock(block + 8 * lane);
  }
  static void Exchange(uint8_t* block) { std::swap_ranges(block + 4, block + 8, block + 8); }

  CryptoPP::DES::Encryption e1_;
  CryptoPP::DES::Decryption d1_;
  CryptoPP::DES::Encryption e2_;
  CryptoPP::DES::Decryption d2_;
  CryptoPP::DES::Encryption e3_;
  CryptoPP::DES::Decryption d3_;
};

}  // namespace

void BlockCipher::EncryptBlockXorInput(const uint8_t* in, const uint8_t* mask, uint8_t* out) const {
  // In this file only TripleDES24 reaches this, since LibraryCipher overrides it. TripleDES24's
  // 24-byte block fits the 32-byte buffer.
  uint8_t block[32];
  const size_t b = BlockSize();
  for (size_t i = 0; i < b; ++i) block[i] = in[i] ^ mask[i];
  EncryptBlock(block, out);
}

void BlockCipher::DecryptBlocksXorOutput(const uint8_t* in, const uint8_t* mask, uint8_t* out,
                                         size_t size) const {
  const size_t b = BlockSize();
  // Only whole blocks are processed. When `size` is not a multiple of the block size, the trailing
  // bytes of `out` are not written.
  for (size_t at = 0; at + b <= size; at += b) {
    DecryptBlock(in + at, out + at);
    for (size_t i = 0; i < b; ++i) out[at + i] ^= mask[at + i];
  }
}

const CryptoAlgorithmInfo& InfoOf(CryptoAlgorithm algorithm) {
  auto ordinal = static_cast<size_t>(algorithm);
  if (ordinal >= kInfo.size()) throw std::invalid_argument("unknown crypto algorithm");
  return kInfo[ordinal];
}

std::unique_ptr<BlockCipher> CreateBlockCipher(CryptoAlgorithm algorithm, const uint8_t* key,
                                               size_t key_size) {
  switch (algorithm) {
    case CryptoAlgorithm::Rijndael_128:
    case CryptoAlgorithm::Rijndael_256:
      return std::make_unique<LibraryCipher<CryptoPP::AES>>(key, key_size);
    case CryptoAlgorithm::DES_Single:
      return std::make_unique<LibraryCipher<CryptoPP::DES>>(key, key_size);
    case CryptoAlgorithm::DES_Triple:
      if (key_size < 16) throw std::invalid_argument("triple DES needs 16 key bytes");
      return std::make_unique<TripleDES24>(key, key_size);
    case CryptoAlgorithm::Blowfish:
      return std::make_unique<LibraryCipher<CryptoPP::Blowfish>>(key, key_size);
    case CryptoAlgorithm::Twofish_128:
    case CryptoAlgorithm::Twofish_256:
      return std::make_unique<LibraryCipher<CryptoPP::Twofish>>(key, key_size);
    case CryptoAlgorithm::Square:
      return std::make_unique<LibraryCipher<CryptoPP::Square>>(key, key_size);
  }
  // Reached for a value outside the enumerators the switch lists.
  throw std::invalid_argument("unknown crypto algorithm");
}

// Hashes the raw bytes of `data`; the digest is 16 bytes here and 32 bytes for RipeMD256.
std::vector<uint8_t> RipeMD128(std::string_view data) {
  std::vector<uint8_t> digest(CryptoPP::RIPEMD128::DIGESTSIZE);
  CryptoPP::RIPEMD128().CalculateDigest(digest.data(),
                                        reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return digest;
}

std::vector<uint8_t> RipeMD256(std::string_view data) {
  std::vector<uint8_t> digest(CryptoPP::RIPEMD256::DIGESTSIZE);
  CryptoPP::RIPEMD256().CalculateDigest(digest.data(),
                                        reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return digest;
}

}  // namespace vov
