#pragma once
// The header area at the start of a database file: database header, crypto header, lock-byte
// area. Each record converts to and from its exact bytes on disk.

#include <array>
#include <cstdint>
#include <string>

namespace vov {

struct DBHeader {
  static constexpr int kSize = 76;

  std::array<char, 16> signature{};
  int16_t header_size = 76;
  double version = 6.06;
  uint16_t page_size = 0;
  uint16_t page_count_in_extent = 0;
  int32_t total_page_count = 0;
  int32_t last_used_page_no = -1;
  int32_t state = 0;                // commit counter
  uint8_t write_changes_state = 2;  // 1 while a commit writes pages
  bool encrypted = false;

  DBHeader();  // the values of a new file
  // The 16 signature bytes as text fit for a message or a terminal: printable ASCII as it
  // stands, a backslash doubled, every other byte as \xHH. Only the true signature reads as the
  // signature text.
  std::string SignatureText() const;
  void Encode(uint8_t* out) const;  // kSize bytes; reserved bytes zero
  void Decode(const uint8_t* in);
};

struct CryptoHeader {
  static constexpr int kSize = 280;

  int16_t crypto_header_size = 280;
  uint8_t crypto_algorithm = 0;
  uint8_t crypto_mode = 0;
  std::array<uint8_t, 256> control_block{};
  uint32_t control_block_crc = 0;

  void Encode(uint8_t* out) const;
  void Decode(const uint8_t* in);
};

struct LockedBytes {
  static constexpr int kSize = 20;
  static constexpr int kFSMByte = 2;  // offsets of the lock bytes inside the area
  static constexpr int kTablesByte = 3;
  static constexpr int kDBHeaderByte = 4;

  int16_t locked_byte_size = 20;

  void Encode(uint8_t* out) const;  // the whole area: size, then zeros
  void Decode(const uint8_t* in);   // reads only the size: the lock bytes may be held
};

}  // namespace vov
