/*
 * Turns the three header-area records into their exact on-disk bytes and back, and renders the
 * signature as text for messages. Each Encode first zeroes the record's whole kSize bytes, so any
 * byte it does not set is written as zero. Each Decode reads only the fields' own offsets.
 */
#include "db/disk/db_header.h"

#include <algorithm>
#include <cstring>

#include "db/disk/disk_constants.h"
#include "db/platform/byte_io.h"

namespace vov {

// Copies the 16 signature bytes with no terminator; every other field keeps its member default.
DBHeader::DBHeader() { std::memcpy(signature.data(), kDatabaseSignature, signature.size()); }

std::string DBHeader::SignatureText() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (char c : signature) {
    auto b = static_cast<uint8_t>(c);
    if (b == '\\') {
      text += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      text += c;
    } else {
      // A byte such as 0x07 becomes the four characters \x07: the high nibble picks the first hex
      // digit from kHex, then the low nibble picks the second.
      text += {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
    }
  }
  return text;
}

void DBHeader::Encode(uint8_t* out) const {
  std::memset(out, 0, kSize);
  std::memcpy(out, signature.data(), 16);
  StoreLE<int16_t>(out + 16, header_size);
  StoreDoubleLE(out + 18, version);
  StoreLE<uint16_t>(out + 26, page_size);
  StoreLE<uint16_t>(out + 28, page_count_in_extent);
  StoreLE<int32_t>(out + 30, total_page_count);
  StoreLE<int32_t>(out + 34, last_used_page_no);
  StoreLE<int32_t>(out + 38, state);
  out[42] = write_changes_state;
  // Decode treats any nonzero byte as encrypted, so 0xFF is only the value this writer stores.
  out[43] = encrypted ? 0xFF : 0x00;
}

void DBHeader::Decode(const uint8_t* in) {
  std::memcpy(signature.data(), in, 16);
  header_size = LoadLE<int16_t>(in + 16);
  version = LoadDoubleLE(in + 18);
  page_size = LoadLE<uint16_t>(in + 26);
  page_count_in_extent = LoadLE<uint16_t>(in + 28);
  total_page_count = LoadLE<int32_t>(in + 30);
  last_used_page_no = LoadLE<int32_t>(in + 34);
  state = LoadLE<int32_t>(in + 38);
  write_changes_state = in[42];
  encrypted = in[43] != 0;
}

// The size goes at 0, the algorithm at 2 and the mode at 3. The 256-byte control block fills
// 4..259 and its CRC sits at 260; bytes 264..279 stay zero.
void CryptoHeader::Encode(uint8_t* out) const {
  std::memset(out, 0, kSize);
  StoreLE<int16_t>(out, crypto_header_size);
  out[2] = crypto_algorithm;
  out[3] = crypto_mode;
  std::copy(control_block.begin(), control_block.end(), out + 4);
  StoreLE<uint32_t>(out + 260, control_block_crc);
}

void CryptoHeader::Decode(const uint8_t* in) {
  crypto_header_size = LoadLE<int16_t>(in);
  crypto_algorithm = in[2];
  crypto_mode = in[3];
  std::copy(in + 4, in + 260, control_block.begin());
  control_block_crc = LoadLE<uint32_t>(in + 260);
}

void LockedBytes::Encode(uint8_t* out) const {
  std::memset(out, 0, kSize);
  StoreLE<int16_t>(out, locked_byte_size);
}

void LockedBytes::Decode(const uint8_t* in) { locked_byte_size = LoadLE<int16_t>(in); }

}  // namespace vov
