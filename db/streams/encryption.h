#pragma once
// Encryption of page data and password control blocks: one published block cipher per
// algorithm, a key derived from the password's hash, and our own chaining from a fixed
// initial vector, so the same bytes and password always give the same cipher text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vov {

// Stored as one byte in the file header and in every encrypted page header.
enum class CryptoAlgorithm : uint8_t {
  Rijndael_128 = 0,
  Rijndael_256 = 1,
  DES_Single = 2,
  DES_Triple = 3,
  Blowfish = 4,
  Twofish_128 = 5,
  Twofish_256 = 6,
  Square = 7,
};

inline constexpr int kCryptoAlgorithmCount = 8;

// The password's UTF-8 bytes (no terminator) are what is hashed into the key.
struct Password {
  std::string password;
  CryptoAlgorithm crypto_algorithm = CryptoAlgorithm::Rijndael_128;
};

// Encrypt / decrypt `size` bytes in place. Any size works: a trailing partial block is handled
// by the chaining. False when the algorithm is unknown, the arguments are invalid or the cipher
// failed; never throws. A wrong password is not detected here (callers keep a CRC of the plain
// bytes). Safe to call from several threads at once.
bool EncryptBuffer(CryptoAlgorithm algorithm, void* buffer, int64_t size,
                   std::string_view password);
bool DecryptBuffer(CryptoAlgorithm algorithm, void* buffer, int64_t size,
                   std::string_view password);

// MIME base64 text to bytes (MIMETOBIN): characters outside the alphabet and "=" are dropped,
// the rest is padded with "=" to whole groups of four.
std::vector<uint8_t> MIME64ToBytes(std::string_view text);

}  // namespace vov
